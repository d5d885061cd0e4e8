// Sketch records: strokes of three pens on a 1000 × 700 canvas, kept small by
// stroke simplification so that a drawing fits into one answer.

import { isValidSketch, sketchSvg, H, MAX_STROKES, PENS, W, type Sketch, type Stroke } from '@hallwerk/ui-common/renderSketch'

export { H, MAX_STROKES, PENS, W, type Sketch, type Stroke }
export const MAX_JSON = 22_000
export const HISTORY = 40
export const ERASER_REACH = 14

export const isValid = isValidSketch

// The strokes of a record, none for an invalid one.
export function strokesOf(r: unknown): Stroke[] {
  return isValid(r) ? r.s : []
}

export function record(s: Stroke[]): Sketch | null {
  return s.length ? { v: 1, w: W, h: H, s } : null
}

// Iterative end-point fit: keeps the points that stray more than `tol` from the chord.
export function simplify(p: number[], tol: number): number[] {
  const n = p.length / 2
  if (n <= 2) return p.slice()
  const keep = new Uint8Array(n)
  keep[0] = keep[n - 1] = 1
  const stack: [number, number][] = [[0, n - 1]]
  while (stack.length) {
    const [a, b] = stack.pop() as [number, number]
    const x1 = p[2 * a], y1 = p[2 * a + 1]
    const dx = p[2 * b] - x1, dy = p[2 * b + 1] - y1
    const len = Math.hypot(dx, dy)
    let far = -1
    let best = 0
    for (let i = a + 1; i < b; i++) {
      const x = p[2 * i], y = p[2 * i + 1]
      const d = len === 0 ? Math.hypot(x - x1, y - y1) : Math.abs(dy * (x - x1) - dx * (y - y1)) / len
      if (d > best) {
        best = d
        far = i
      }
    }
    if (far >= 0 && best > tol) {
      keep[far] = 1
      stack.push([a, far], [far, b])
    }
  }
  const out: number[] = []
  for (let i = 0; i < n; i++) if (keep[i]) out.push(p[2 * i], p[2 * i + 1])
  return out
}

const size = (s: Stroke[]) => JSON.stringify(record(s) ?? {}).length

// Adds a finished stroke: simplified at 1.5, then everything again at 3 and 5 while
// the record is too long. Null when it still does not fit (the stroke is refused).
export function addStroke(strokes: Stroke[], stroke: Stroke): Stroke[] | null {
  if (strokes.length >= MAX_STROKES) return null
  const st: Stroke = { ...stroke, p: simplify(stroke.p, 1.5) }
  if (!st.c) delete st.c
  let next = [...strokes, st]
  for (const tol of [3, 5]) {
    if (size(next) <= MAX_JSON) break
    next = next.map((s) => ({ ...s, p: simplify(s.p, tol) }))
  }
  return size(next) <= MAX_JSON && next.length <= MAX_STROKES ? next : null
}

function segDist(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax, dy = by - ay
  const l2 = dx * dx + dy * dy
  const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / l2))
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy))
}

export function touches(st: Stroke, x: number, y: number, reach = ERASER_REACH): boolean {
  const p = st.p
  if (p.length === 2) return Math.hypot(x - p[0], y - p[1]) < reach
  for (let i = 0; i + 3 < p.length; i += 2) if (segDist(x, y, p[i], p[i + 1], p[i + 2], p[i + 3]) < reach) return true
  return false
}

// A bounded undo history: the oldest step goes once 40 are kept.
export function pushHistory(h: Stroke[][], s: Stroke[]): Stroke[][] {
  const next = [...h, s]
  return next.length > HISTORY ? next.slice(next.length - HISTORY) : next
}

export function toSvg(r: unknown, title?: string): string {
  return sketchSvg(r, { title })
}
