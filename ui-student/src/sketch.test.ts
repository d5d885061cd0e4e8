import { describe, expect, test } from 'vitest'
import { addStroke, isValid, MAX_STROKES, pushHistory, simplify, toSvg, touches, type Stroke } from './sketch'

const rec = (s: unknown[]) => ({ v: 1, w: 1000, h: 700, s })

describe('sketch records', () => {
  test.each([
    ['a plain stroke', rec([{ p: [1, 2, 3, 4] }]), true],
    ['pen 2', rec([{ c: 2, p: [0, 0] }]), true],
    ['no strokes', rec([]), true],
    ['width 1001', { v: 1, w: 1001, h: 700, s: [] }, false],
    ['a fractional coordinate', rec([{ p: [10, 700.5] }]), false],
    ['y beyond the canvas', rec([{ p: [10, 701] }]), false],
    ['odd length', rec([{ p: [1, 2, 3] }]), false],
    ['no point', rec([{ p: [] }]), false],
    ['pen 3', rec([{ c: 3, p: [1, 1] }]), false],
    ['601 strokes', rec(Array.from({ length: 601 }, () => ({ p: [1, 1] }))), false],
  ])('%s', (_n, r, ok) => expect(isValid(r)).toBe(ok))
})

describe('simplification', () => {
  test('keeps the corners of a bent line and drops points on straight runs', () => {
    const p = [0, 0, 10, 0, 20, 0, 30, 1, 40, 0, 40, 10, 40, 20, 40, 30]
    expect(simplify(p, 1.5)).toEqual([0, 0, 40, 0, 40, 30])
    // a tolerance below the bump keeps it
    expect(simplify(p, 0.5)).toEqual([0, 0, 20, 0, 30, 1, 40, 0, 40, 30])
  })
  test('one or two points stay; coinciding ends measure the plain distance', () => {
    expect(simplify([5, 5], 1.5)).toEqual([5, 5])
    expect(simplify([5, 5, 6, 6], 1.5)).toEqual([5, 5, 6, 6])
    expect(simplify([0, 0, 50, 0, 0, 0], 1.5)).toEqual([0, 0, 50, 0, 0, 0])
  })
  test('a long wobbly drawing is simplified harder until it fits, else refused', () => {
    const wobble = (y0: number): Stroke => ({ p: Array.from({ length: 400 }, (_, i) => [i * 2, y0 + (i % 2) * 2]).flat() })
    let s: Stroke[] = []
    for (let k = 0; k < 12; k++) s = addStroke(s, wobble(k * 50)) ?? s
    expect(JSON.stringify(rec(s)).length).toBeLessThanOrEqual(22_000)
    expect(s.length).toBe(12)
    const full = Array.from({ length: MAX_STROKES }, () => ({ p: [1, 1] }))
    expect(addStroke(full, { p: [2, 2] })).toBeNull()
  })
})

test('the eraser reaches 14 units from a segment, a dot counts', () => {
  expect(touches({ p: [0, 0, 100, 0] }, 50, 13)).toBe(true)
  expect(touches({ p: [0, 0, 100, 0] }, 50, 14)).toBe(false)
  expect(touches({ p: [10, 10] }, 20, 10)).toBe(true)
})

test('undo keeps the last 40 steps', () => {
  let h: Stroke[][] = []
  for (let i = 0; i < 41; i++) h = pushHistory(h, [{ p: [i, i] }])
  expect(h.length).toBe(40)
  expect(h[0][0].p).toEqual([1, 1])
})

test('SVG: a dot is listed twice, the title loses markup characters', () => {
  const svg = toSvg(rec([{ p: [3, 4] }, { c: 1, p: [0, 0, 10, 10] }]), 'a <b> & "c"')
  expect(svg).toContain('points="3,4 3,4"')
  expect(svg).toContain('stroke="#2f80ed" points="0,0 10,10"')
  expect(svg).toContain('aria-label="a b  c"')
  expect(toSvg(rec([]))).toBe('')
  expect(toSvg({ v: 1, w: 1001, h: 700, s: [{ p: [1, 1] }] })).toBe('')
})
