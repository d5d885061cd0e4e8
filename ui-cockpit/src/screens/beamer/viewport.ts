// The wall's viewport figures: how far long content shrinks, how many pages it has and
// which one is at the top. Pure so that the beamer and its tests compute the same.

export interface BeamerView {
  part: number
  parts: number
  top: number
  left: number
  zoom: number
  focus: number | null
  fitNeeded: boolean
  cornerQr: boolean
  wlanQr: boolean
  w: number
  h: number
}

const round3 = (x: number) => Math.round(x * 1000) / 1000

// Shrinking stops at 70 %: below that the back rows cannot read it, so the rest scrolls.
export function fitFactor(fitOn: boolean, zoom: number, naturalHeight: number, windowHeight: number): number {
  if (!fitOn || zoom !== 1 || !(naturalHeight > 0)) return 1
  return round3(Math.max(0.7, Math.min(1, windowHeight / naturalHeight)))
}

export function effectiveScale(zoom: number, fit: number): number {
  return zoom > 1 ? zoom : fit
}

export interface Pages {
  part: number
  parts: number
  more: boolean
}

// One page is 85 % of the visible height, so that a line stays in view across a step.
export function pages(scrollHeight: number, visible: number, scrollTop: number): Pages {
  const range = Math.max(0, scrollHeight - visible)
  const page = 0.85 * visible
  const parts = range > 2 && page > 0 ? Math.ceil(range / page) + 1 : 1
  let part: number
  if (parts === 1) part = 1
  else if (scrollTop >= range - 2) part = parts
  else part = Math.min(parts - 1, Math.round(scrollTop / page) + 1)
  return { part, parts, more: scrollTop < range - 2 }
}

export function fraction(pos: number, range: number): number {
  return range > 0 ? round3(Math.min(1, Math.max(0, pos / range))) : 0
}

// Where a zoom lands: the content point under the anchor before, put back under it after.
export function anchorPoint(scroll: number, visible: number, anchor: number, size: number): number {
  return size > 0 ? (scroll + visible * anchor) / size : 0
}
export function scrollForAnchor(point: number, size: number, visible: number, anchor: number): number {
  return point * size - visible * anchor
}

const clamp01 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.5)
export function zoomAnchor(p: { ax?: unknown; ay?: unknown } | null | undefined): { ax: number; ay: number } {
  return { ax: clamp01(p?.ax), ay: clamp01(p?.ay) }
}

export const numberOr0 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

// The focus copy fills most of the wall but is never blown up beyond four times.
export function focusScale(windowW: number, windowH: number, copyW: number, copyH: number): number {
  return Math.min(4, (0.92 * windowW) / Math.max(1, copyW), (0.88 * windowH) / Math.max(1, copyH))
}
