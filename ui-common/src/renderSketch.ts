// Sketch answers (strokes of three pens on a 1000 × 700 canvas): the check that
// a value is one, and its drawing as SVG, alike on the phone and in the cockpit.

export interface Stroke {
  c?: number
  p: number[]
}
export interface Sketch {
  v: 1
  w: 1000
  h: 700
  s: Stroke[]
}

export const W = 1000
export const H = 700
export const MAX_STROKES = 600
export const PENS = ['currentColor', '#2f80ed', '#e5484d']

const whole = (n: unknown, max: number) => typeof n === 'number' && Number.isInteger(n) && n >= 0 && n <= max

export function isValidSketch(r: unknown): r is Sketch {
  if (!r || typeof r !== 'object') return false
  const o = r as Record<string, unknown>
  if (o.v !== 1 || o.w !== W || o.h !== H || !Array.isArray(o.s) || o.s.length > MAX_STROKES) return false
  return o.s.every((st: unknown) => {
    if (!st || typeof st !== 'object') return false
    const { c, p } = st as { c?: unknown; p?: unknown }
    if (!Array.isArray(p)) return false
    if (c !== undefined && c !== 0 && c !== 1 && c !== 2) return false
    if (p.length < 2 || p.length % 2) return false
    return p.every((n, i) => whole(n, i % 2 ? H : W))
  })
}

// Empty for an invalid sketch or one without strokes. With a title the drawing is
// an image labelled by it; without one it is hidden from assistive technology.
export function sketchSvg(r: unknown, opts: { title?: string } = {}): string {
  if (!isValidSketch(r) || !r.s.length) return ''
  const title = opts.title
  const label = title ? ` role="img" aria-label="${title.replace(/[&<>"]/g, '')}"` : ' aria-hidden="true"'
  const lines = r.s
    .map((st) => {
      const pts: string[] = []
      for (let i = 0; i < st.p.length; i += 2) pts.push(st.p[i] + ',' + st.p[i + 1])
      // A single point is written twice so that it draws as a dot.
      if (pts.length === 1) pts.push(pts[0])
      return `<polyline stroke="${PENS[st.c ?? 0]}" points="${pts.join(' ')}"/>`
    })
    .join('')
  return `<svg xmlns="http://www.w3.org/2000/svg" class="hw-sketch" viewBox="0 0 ${W} ${H}" fill="none" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"${label}>${lines}</svg>`
}
