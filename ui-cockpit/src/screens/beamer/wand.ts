// Zoom arithmetic and the focusable elements of the wall, shared by the beamer and the
// cockpit's direction controls.

// 1..20 on a grid of 0.05, so that steps up and down meet the same values.
export function clampZoom(z: number): number {
  const n = typeof z === 'number' && Number.isFinite(z) ? z : 1
  const r = Math.round(Math.round(n / 0.05) * 0.05 * 100) / 100
  return Math.min(20, Math.max(1, r))
}

// Finer steps near 1, where a quarter is already a lot on the wall.
export function zoomStep(z: number, dir: number): number {
  const from = typeof z === 'number' && Number.isFinite(z) && z !== 0 ? z : 1
  if (!dir) return clampZoom(from)
  const up = dir > 0
  const step = up ? (from < 2 ? 0.25 : from < 4 ? 0.5 : 1) : from <= 2 ? 0.25 : from <= 4 ? 0.5 : 1
  return clampZoom(up ? from + step : from - step)
}

// Pictures, the model solution, display formulas and tables, in document order.
export const focusSelector = '.hw-stage img, .hw-stage .hw-b-solution, .hw-stage .katex-display, .hw-stage table'
