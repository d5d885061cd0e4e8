// Sizes of the wall's mirrors: a mirror lays the page out at the real beamer's size and
// scales it down, so both show the same section of a long page.

export interface Size {
  w: number
  h: number
}

export function beamerSize(view: { w?: unknown; h?: unknown } | null | undefined): Size {
  const ok = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && v > 0
  return ok(view?.w) && ok(view?.h) ? { w: view!.w as number, h: view!.h as number } : { w: 1920, h: 1080 }
}

export function mirrorBox(breite: number, size: Size): { scale: number; width: number; height: number } {
  const scale = breite / size.w
  return { scale, width: breite, height: size.h * scale }
}

// The direction dialog's mirror: as wide as the window allows at the wall's aspect ratio.
export function dialogMirrorWidth(windowW: number, windowH: number, size: Size): number {
  return Math.round(Math.min(0.9 * windowW, ((0.78 * windowH) * size.w) / size.h))
}

// One correction step when the dialog still scrolls by `overflow` px.
export function shrinkForOverflow(width: number, overflow: number, size: Size): number {
  if (overflow <= 0) return width
  return Math.max(320, width - Math.ceil((overflow * size.w) / size.h))
}

export const OVERLAY_LAYOUT = { w: 1280, h: 720, inset: 16 }

export function overlayMirrorScale(windowW: number): number {
  return Math.max(0.1, (windowW - 2 * OVERLAY_LAYOUT.inset) / OVERLAY_LAYOUT.w)
}
