// The boot sequence of a window: every module is fetched at once, then their start
// functions run one after another in a fixed order. A module that cannot be loaded is
// skipped; a start function that throws stops the window before it mounts.
import type { App } from 'vue'
import type { Router } from 'vue-router'

export interface BootContext {
  app: App
  router: Router
}
export type BootStart = (ctx: BootContext) => void | Promise<void>
export type BootLoader = () => Promise<{ default: BootStart }>

export const BOOT_ORDER = [
  'spiegel',
  'stub',
  'darstellung',
  'modus',
  'i18n',
  'draggable-dialogs',
  'kit-defaults',
  'notify-log',
  'druckprobe',
  'drop-guard',
  'links',
  'kuerzung',
  'dialog-fokus',
] as const
export type BootName = (typeof BOOT_ORDER)[number]

// Resolves true when every loaded step has started, false when one threw.
export async function runBoot(
  loaders: Record<BootName, BootLoader>,
  ctx: BootContext,
  log: (...a: unknown[]) => void = console.error,
): Promise<boolean> {
  const loaded = await Promise.allSettled(BOOT_ORDER.map((n) => loaders[n]()))
  for (let i = 0; i < BOOT_ORDER.length; i++) {
    const r = loaded[i]
    if (r.status === 'rejected') {
      log(`boot ${BOOT_ORDER[i]}: not loaded`, r.reason)
      continue
    }
    try {
      await r.value.default(ctx)
    } catch (e) {
      log(`boot ${BOOT_ORDER[i]}: failed, the window is not mounted`, e)
      return false
    }
  }
  return true
}
