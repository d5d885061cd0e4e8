// Uniform dialog buttons and dense select lists across the cockpit.
import { getCurrentInstance, onMounted, watchEffect, type SetupContext } from 'vue'
import { Dialog, QScrollArea, QSelect, QTooltip, type QDialogOptions } from 'quasar'
import { nameByTip, tipAnchor, vnodeText } from './tipName'
import type { BootContext } from './run'

type BtnOpts = Record<string, unknown>

// OK: primary unless the caller names a colour, always raised and filled; cancel: flat in
// the dark colour. Both in capitals, whatever the caller asked for.
export function uniformButtons(opts: QDialogOptions): QDialogOptions {
  if ((opts as { component?: unknown }).component) return opts
  const out: QDialogOptions = { ...opts }
  // The dialog's name for assistive technology is its title: the kit gives it none.
  const named = out as Record<string, unknown>
  if (typeof opts.title === 'string' && opts.title && named['aria-label'] === undefined) named['aria-label'] = opts.title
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

type Setup = (props: Record<string, unknown>, ctx: SetupContext) => unknown

// Every tooltip names the icon-only control it belongs to (see tipName.ts).
function tooltipsName(): void {
  const tip = QTooltip as unknown as { setup: Setup; __hwNames?: boolean }
  if (tip.__hwNames) return
  tip.__hwNames = true
  const setup = tip.setup
  tip.setup = (props, ctx) => {
    const render = setup(props, ctx)
    const vm = getCurrentInstance()
    if (props.target === true || props.target === undefined)
      watchEffect(() => nameByTip(tipAnchor(vm?.proxy?.$el as Node | undefined), vnodeText(ctx.slots.default?.())), { flush: 'post' })
    return render
  }
}

// A scroll area is reached by the keyboard, so that its content can be scrolled without a mouse.
function scrollAreasFocusable(): void {
  const area = QScrollArea as unknown as { setup: Setup; __hwFocus?: boolean }
  if (area.__hwFocus) return
  area.__hwFocus = true
  const setup = area.setup
  area.setup = (props, ctx) => {
    const render = setup(props, ctx)
    const vm = getCurrentInstance()
    onMounted(() => {
      const el = vm?.proxy?.$el as HTMLElement | undefined
      el?.querySelector?.(':scope > .q-scrollarea__container')?.setAttribute('tabindex', '0')
    })
    return render
  }
}

export default function kitDefaults({ app }: BootContext): void {
  const props = QSelect.props as Record<string, unknown>
  props.optionsDense = { type: Boolean, default: true }
  tooltipsName()
  scrollAreasFocusable()
  const create = Dialog.create
  const wrapped = (opts: QDialogOptions) => create(uniformButtons(opts))
  Dialog.create = wrapped
  const $q = app.config.globalProperties.$q as { dialog?: unknown } | undefined
  if ($q) $q.dialog = wrapped
}
