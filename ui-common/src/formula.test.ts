import { describe, expect, test } from 'vitest'
import { collectVariables, formulaMarkdown, formulaToTeX, parseFormula, FormulaError, type FormulaNode } from './formula'
// The same table is read by the session's grader test: both readers must agree.
import table from '../../tests/fixtures/formula_cases.json'

interface Case {
  term: string
  vars: string[]
  at?: Record<string, number>
  value?: number
  tex?: string
  error?: string
}

const FN: Record<string, (x: number) => number> = {
  sin: Math.sin, cos: Math.cos, tan: Math.tan, asin: Math.asin, acos: Math.acos, atan: Math.atan,
  sinh: Math.sinh, cosh: Math.cosh, tanh: Math.tanh, exp: Math.exp, ln: Math.log, log: Math.log10,
  sqrt: Math.sqrt, abs: Math.abs,
}

// The value of a tree as the session computes it ("e" is Euler's number unless given).
function value(n: FormulaNode, at: Record<string, number>): number {
  switch (n.k) {
    case 'zahl': return n.wert
    case 'pi': return Math.PI
    case 'var': return n.name in at ? at[n.name] : n.name === 'e' ? Math.E : NaN
    case 'klammer': return value(n.a, at)
    case 'neg': return -value(n.a, at)
    case 'fun': return FN[n.f](value(n.a, at))
    case 'op': {
      const a = value(n.a, at)
      const b = value(n.b, at)
      return n.o === '+' ? a + b : n.o === '-' ? a - b : n.o === '*' ? a * b : n.o === '/' ? a / b : Math.pow(a, b)
    }
  }
}

const errorOf = (text: string, vars: string[] = []) => {
  try {
    parseFormula(text, vars)
    return null
  } catch (e) {
    expect(e).toBeInstanceOf(FormulaError)
    return (e as Error).message
  }
}

describe('the table shared with the session', () => {
  test.each((table.cases as Case[]).map((c) => [c.term, c] as const))('%j', (_t, c) => {
    if (c.error !== undefined) {
      expect(errorOf(c.term, c.vars)).toBe(c.error)
      return
    }
    const tree = parseFormula(c.term, c.vars)
    expect(value(tree, c.at ?? {})).toBeCloseTo(c.value as number, 9)
    expect(formulaToTeX(tree)).toBe(c.tex)
  })
})

describe('formula display', () => {
  test('superscripts are exponents of their own', () => {
    expect(parseFormula('x²', ['x'])).toEqual(parseFormula('x^2', ['x']))
    expect(parseFormula('x²³', ['x'])).toEqual({
      k: 'op', o: '^', a: { k: 'var', name: 'x' },
      b: { k: 'op', o: '^', a: { k: 'zahl', wert: 2, roh: '2' }, b: { k: 'zahl', wert: 3, roh: '3' } },
    })
  })

  test.each([
    ['2·3', [], '2 \\cdot 3'],
    ['x2', ['x'], 'x \\cdot 2'],
    ['2·x²', ['x'], '2 \\cdot {x}^{2}'],
    ['2 3²', [], '2 \\cdot {3}^{2}'],
    ['(a+b)^2', ['a', 'b'], '{\\left(a + b\\right)}^{2}'],
    ['-x^2', ['x'], '-{x}^{2}'],
    ['(-x)^2', ['x'], '{\\left(-x\\right)}^{2}'],
    ['sin(x)^2', ['x'], '{\\sin\\left(x\\right)}^{2}'],
    ['2πr', ['r'], '2\\pi r'],
    ['acos x', ['x'], '\\arccos\\,x'],
    ['abs(x-1)', ['x'], '\\left|x - 1\\right|'],
    ['Geschwindigkeit', ['Geschwindigkeit'], '\\mathit{Geschwindigkeit}'],
    ['θ + lambda', ['θ', 'lambda'], 'θ + \\lambda'],
  ])('%s', (text, vars, tex) => {
    expect(formulaToTeX(parseFormula(text, vars))).toBe(tex)
  })

  test.each([
    ['', 'leer'],
    ['(x+1', 'Klammer fehlt'],
    ['x+1)', 'Rest nach dem Term'],
    ['x+', 'Term endet zu früh'],
    [')x', 'Klammer zu viel'],
    ['*x', '„*“ an dieser Stelle'],
    ['x$', 'Zeichen „$“'],
    ['x'.repeat(1001), 'Term zu lang (höchstens 1000 Zeichen)'],
    ['('.repeat(101) + 'x' + ')'.repeat(101), 'Term zu tief verschachtelt (höchstens 100 Ebenen)'],
    ['2^'.repeat(101) + '2', 'Term zu tief verschachtelt (höchstens 100 Ebenen)'],
  ])('error %#: %s', (text, message) => {
    expect(errorOf(text, ['x'])).toBe(message)
  })

  test('a hundred levels still read', () => {
    expect(errorOf('('.repeat(100) + 'x' + ')'.repeat(100), ['x'])).toBeNull()
  })

  test('variables are collected from function arguments too', () => {
    expect([...collectVariables(parseFormula('sin(ab) + c·π', ['ab', 'c']))].sort()).toEqual(['ab', 'c'])
  })

  test('the Markdown form falls back to nothing when a term does not read', () => {
    expect(formulaMarkdown('2x', ['x'])).toBe('$2x$')
    expect(formulaMarkdown('2x +', ['x'])).toBeNull()
  })
})
