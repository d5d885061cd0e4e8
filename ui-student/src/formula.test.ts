import { describe, expect, test } from 'vitest'
import { normalise, termTex } from './formula'

describe('formula terms', () => {
  test('normalisation finds one own term among differently typed ones', () => {
    expect(normalise(' 2 · x − 1 ')).toBe('2*x-1')
    expect(normalise('3,5 ÷ x ** 2')).toBe('3.5/x^2')
    expect(normalise('a × b : c – d ⋅ e')).toBe('a*b/c-d*e')
  })

  test('the preview is TeX, or nothing for a term that does not read', () => {
    expect(termTex('2x²', ['x'])).toBe('2{x}^{2}')
    expect(termTex('2x +', ['x'])).toBeNull()
  })
})
