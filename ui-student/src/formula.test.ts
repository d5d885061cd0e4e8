import { describe, expect, test } from 'vitest'
import { evaluate, normalise, parse, tex } from './formula'
// The same table is read by the session's grader test: both readers must agree.
import table from '../../tests/fixtures/formula_cases.json'

describe('formula terms', () => {
  test.each(table.cases.map((c: any) => [c.term, c] as [string, any]))('%j', (_term: string, c: any) => {
    const r = parse(c.term, c.vars)
    if (c.error !== undefined) {
      expect(r).toEqual({ ok: false, error: c.error })
      return
    }
    if (!r.ok) throw new Error(r.error)
    expect(evaluate(r.node, c.at)).toBeCloseTo(c.value, 9)
    expect(tex(r.node)).toBe(c.tex)
  })

  test('normalisation finds one own term among differently typed ones', () => {
    expect(normalise(' 2 · x − 1 ')).toBe('2*x-1')
    expect(normalise('3,5 ÷ x ** 2')).toBe('3.5/x^2')
    expect(normalise('a × b : c – d ⋅ e')).toBe('a*b/c-d*e')
  })
})
