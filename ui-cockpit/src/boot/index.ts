import type { BootLoader, BootName } from './run'

// One chunk per step, fetched in parallel.
export const bootModules: Record<BootName, BootLoader> = {
  spiegel: () => import('./spiegel'),
  stub: () => import('./stub'),
  darstellung: () => import('./darstellung'),
  modus: () => import('./modus'),
  i18n: () => import('./i18n'),
  'draggable-dialogs': () => import('./draggable-dialogs'),
  'kit-defaults': () => import('./kit-defaults'),
  'notify-log': () => import('./notify-log'),
  druckprobe: () => import('./druckprobe'),
  'drop-guard': () => import('./drop-guard'),
  links: () => import('./links'),
  kuerzung: () => import('./kuerzung'),
  'dialog-fokus': () => import('./dialog-fokus'),
}
