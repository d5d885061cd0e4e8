// Uniform dialog buttons and dense select lists across the cockpit.
import { Dialog, QSelect, type QDialogOptions } from 'quasar'
import type { BootContext } from './run'

type BtnOpts = Record<string, unknown>

// OK: primary unless the caller names a colour, always raised and filled; cancel: flat in
// the dark colour. Both in capitals, whatever the caller asked for.
export function uniformButtons(opts: QDialogOptions): QDialogOptions {
  if ((opts as { component?: unknown }).component) return opts
  const out: QDialogOptions = { ...opts }
  const asObj = (v: unknown): BtnOpts => (typeof v === 'string' ? { label: v } : typeof v === 'object' && v ? (v as BtnOpts) : {})
  if (opts.ok !== false) {
    const caller = asObj(opts.ok)
    out.ok = { color: 'primary', ...caller, flat: false, outline: false, unelevated: false, push: false, noCaps: false }
  }
  if (opts.cancel) {
    const caller = asObj(opts.cancel)
    out.cancel = { ...caller, flat: true, color: 'dark', noCaps: false }
  }
  return out
}

export default function kitDefaults({ app }: BootContext): void {
  const props = QSelect.props as Record<string, unknown>
  props.optionsDense = { type: Boolean, default: true }
  const create = Dialog.create
  const wrapped = (opts: QDialogOptions) => create(uniformButtons(opts))
  Dialog.create = wrapped
  const $q = app.config.globalProperties.$q as { dialog?: unknown } | undefined
  if ($q) $q.dialog = wrapped
}
