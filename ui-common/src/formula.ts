// Formula terms as participants type them (decimal comma, superscript digits,
// × · ÷ −, implicit multiplication), read into a tree and written as TeX for
// display. Grading is the session's; this reader follows the session's grammar
// to the letter (the shared table of cases checks both), including its notion of
// letters and white space (Unicode Alphabetic and White_Space) and its limits.

export type FormulaNode =
  | { k: 'zahl'; wert: number; roh: string }
  | { k: 'pi' }
  | { k: 'var'; name: string }
  | { k: 'klammer'; a: FormulaNode }
  | { k: 'neg'; a: FormulaNode }
  | { k: 'fun'; f: string; a: FormulaNode }
  | { k: 'op'; o: '+' | '-' | '*' | '/' | '^'; a: FormulaNode; b: FormulaNode; still?: boolean }

export type FormulaToken =
  | { k: 'zahl'; wert: number; roh: string }
  | { k: 'name'; name: string; fertig?: boolean }
  | { k: 'op'; o: '+' | '-' | '*' | '/' | '^' }
  | { k: 'auf' }
  | { k: 'zu' }

// The parse error; its message is the session's German text.
export class FormulaError extends Error {}

export const functionNames: readonly string[] = [
  'sin', 'cos', 'tan', 'asin', 'acos', 'atan', 'sinh', 'cosh', 'tanh', 'exp', 'ln', 'log', 'sqrt', 'abs',
]
export const greekNames: readonly string[] = [
  'alpha', 'beta', 'gamma', 'delta', 'epsilon', 'lambda', 'mu', 'omega', 'phi', 'rho', 'sigma', 'tau', 'theta',
]
const GREEK = new Set(greekNames)
const FUNCTIONS = new Set(functionNames)
const FUNCTIONS_LONGEST_FIRST = [...functionNames].sort((a, b) => b.length - a.length)

// The session refuses longer or deeper terms as unreadable.
export const MAX_CHARS = 1000
export const MAX_DEPTH = 100

const SUPERSCRIPTS: Record<string, number> = { '⁰': 0, '¹': 1, '²': 2, '³': 3, '⁴': 4, '⁵': 5, '⁶': 6, '⁷': 7, '⁸': 8, '⁹': 9 }
const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9'
const isSpace = (c: string) => /\p{White_Space}/u.test(c)
const isLetter = (c: string) => /[A-Za-z]/.test(c) || (c >= '\u0080' && c !== 'π' && /\p{Alphabetic}/u.test(c))

export function tokenizeFormula(text: string): FormulaToken[] {
  const cs = Array.from(text)
  const out: FormulaToken[] = []
  for (let i = 0; i < cs.length; ) {
    const c = cs[i]
    if (isSpace(c)) {
      i++
      continue
    }
    if (isDigit(c) || ((c === '.' || c === ',') && isDigit(cs[i + 1]))) {
      let roh = ''
      let mark = false
      for (; i < cs.length; i++) {
        if (isDigit(cs[i])) roh += cs[i]
        else if ((cs[i] === '.' || cs[i] === ',') && !mark) {
          mark = true
          roh += '.'
        } else break
      }
      out.push({ k: 'zahl', wert: Number((roh.startsWith('.') ? '0' : '') + roh + (roh.endsWith('.') ? '0' : '')), roh })
      continue
    }
    if (c in SUPERSCRIPTS) {
      out.push({ k: 'op', o: '^' }, { k: 'zahl', wert: SUPERSCRIPTS[c], roh: String(SUPERSCRIPTS[c]) })
      i++
      continue
    }
    if (c === 'π' || c === '√') {
      out.push({ k: 'name', name: c === 'π' ? 'pi' : 'sqrt', fertig: true })
      i++
      continue
    }
    if (isLetter(c)) {
      let name = ''
      while (i < cs.length && (isLetter(cs[i]) || cs[i] === '_')) name += cs[i++]
      out.push({ k: 'name', name })
      continue
    }
    i++
    if (c === '+') out.push({ k: 'op', o: '+' })
    else if (c === '-' || c === '−' || c === '–') out.push({ k: 'op', o: '-' })
    else if (c === '*' && cs[i] === '*') {
      i++
      out.push({ k: 'op', o: '^' })
    } else if ('*·×⋅'.includes(c)) out.push({ k: 'op', o: '*' })
    else if ('/÷:'.includes(c)) out.push({ k: 'op', o: '/' })
    else if (c === '^') out.push({ k: 'op', o: '^' })
    else if ('([{'.includes(c)) out.push({ k: 'auf' })
    else if (')]}'.includes(c)) out.push({ k: 'zu' })
    else throw new FormulaError(`Zeichen „${c}“`)
  }
  return out
}

const startsWith = (rest: string[], name: string[]) => name.length > 0 && name.every((c, i) => rest[i] === c)

// A run of letters as names: a known variable first (a one-letter one only where
// no function name begins), then the longest function name, pi, a single letter.
export function splitNames(name: string, variables: readonly string[]): string[] {
  const vars = variables.map((v) => Array.from(v))
  const fns = FUNCTIONS_LONGEST_FIRST.map((f) => Array.from(f))
  const cs = Array.from(name)
  const parts: string[] = []
  for (let at = 0; at < cs.length; ) {
    const rest = cs.slice(at)
    const v = vars.reduce((best, d) => (d.length > best && startsWith(rest, d) ? d.length : best), 0)
    const f = fns.find((fn) => startsWith(rest, fn))?.length ?? 0
    const take = v > 1 || (v === 1 && f === 0) ? v : f || (rest[0] === 'p' && rest[1] === 'i' ? 2 : 1)
    parts.push(rest.slice(0, take).join(''))
    at += take
  }
  return parts
}

class Parser {
  private i = 0
  private depth = 0
  constructor(private readonly t: FormulaToken[]) {}

  atEnd(): boolean {
    return this.i >= this.t.length
  }
  private isOp(o: string): boolean {
    const t = this.t[this.i]
    return t !== undefined && t.k === 'op' && t.o === o
  }
  private nest<T>(fn: () => T): T {
    if (++this.depth > MAX_DEPTH) throw new FormulaError('Term zu tief verschachtelt (höchstens 100 Ebenen)')
    try {
      return fn()
    } finally {
      this.depth--
    }
  }

  sum(): FormulaNode {
    let a = this.product()
    while (this.isOp('+') || this.isOp('-')) {
      const o = (this.t[this.i++] as { o: '+' | '-' }).o
      a = { k: 'op', o, a, b: this.product() }
    }
    return a
  }
  private product(): FormulaNode {
    let a = this.signed()
    for (;;) {
      const t = this.t[this.i]
      if (t === undefined) return a
      if (t.k === 'op' && (t.o === '*' || t.o === '/')) {
        this.i++
        a = { k: 'op', o: t.o, a, b: this.signed() }
      } else if (t.k === 'zahl' || t.k === 'name' || t.k === 'auf') {
        // Implicit multiplication binds a power only: 2-x stays a difference.
        a = { k: 'op', o: '*', a, b: this.power(), still: true }
      } else return a
    }
  }
  private signed(): FormulaNode {
    if (this.isOp('-')) {
      this.i++
      return { k: 'neg', a: this.signed() }
    }
    if (this.isOp('+')) {
      this.i++
      return this.signed()
    }
    return this.power()
  }
  private power(): FormulaNode {
    const base = this.primary()
    if (!this.isOp('^')) return base
    this.i++
    return { k: 'op', o: '^', a: base, b: this.nest(() => this.signed()) }
  }
  private primary(): FormulaNode {
    const t = this.t[this.i]
    if (t === undefined) throw new FormulaError('Term endet zu früh')
    if (t.k === 'zu') throw new FormulaError('Klammer zu viel')
    if (t.k === 'op') throw new FormulaError(`„${t.o}“ an dieser Stelle`)
    this.i++
    if (t.k === 'zahl') return { k: 'zahl', wert: t.wert, roh: t.roh }
    if (t.k === 'auf') {
      const a = this.nest(() => this.sum())
      if (this.t[this.i]?.k !== 'zu') throw new FormulaError('Klammer fehlt')
      this.i++
      return { k: 'klammer', a }
    }
    if (FUNCTIONS.has(t.name)) {
      const a = this.nest(() => (this.t[this.i]?.k === 'auf' ? this.primary() : this.power()))
      return { k: 'fun', f: t.name, a }
    }
    if (t.name === 'pi') return { k: 'pi' }
    return { k: 'var', name: t.name }
  }
}

// The tree of a term; `variables` are the known names that runs of letters split
// into. Throws FormulaError with the session's message.
export function parseFormula(text: string, variables: readonly string[] = []): FormulaNode {
  if (Array.from(text).length > MAX_CHARS) throw new FormulaError('Term zu lang (höchstens 1000 Zeichen)')
  const toks: FormulaToken[] = []
  for (const t of tokenizeFormula(text)) {
    if (t.k === 'name' && !t.fertig) for (const name of splitNames(t.name, variables)) toks.push({ k: 'name', name })
    else toks.push(t)
  }
  if (!toks.length) throw new FormulaError('leer')
  const p = new Parser(toks)
  const tree = p.sum()
  if (!p.atEnd()) throw new FormulaError('Rest nach dem Term')
  return tree
}

export function collectVariables(n: FormulaNode, into: Set<string> = new Set()): Set<string> {
  switch (n.k) {
    case 'var':
      into.add(n.name)
      break
    case 'klammer':
    case 'neg':
    case 'fun':
      collectVariables(n.a, into)
      break
    case 'op':
      collectVariables(n.a, into)
      collectVariables(n.b, into)
      break
    default:
      break
  }
  return into
}

const unwrap = (n: FormulaNode) => (n.k === 'klammer' ? n.a : n)
const ARC: Record<string, string> = { asin: '\\arcsin', acos: '\\arccos', atan: '\\arctan' }

export function formulaToTeX(n: FormulaNode): string {
  switch (n.k) {
    case 'zahl':
      return n.roh.replace('.', '{,}')
    case 'pi':
      return '\\pi'
    case 'var':
      if (GREEK.has(n.name)) return '\\' + n.name
      return Array.from(n.name).length > 1 ? `\\mathit{${n.name}}` : n.name
    case 'klammer':
      return `\\left(${formulaToTeX(n.a)}\\right)`
    case 'neg':
      return '-' + formulaToTeX(n.a)
    case 'fun': {
      if (n.f === 'sqrt') return `\\sqrt{${formulaToTeX(unwrap(n.a))}}`
      if (n.f === 'abs') return `\\left|${formulaToTeX(unwrap(n.a))}\\right|`
      const name = ARC[n.f] ?? '\\' + n.f
      return n.a.k === 'klammer' ? name + formulaToTeX(n.a) : name + '\\,' + formulaToTeX(n.a)
    }
    case 'op': {
      if (n.o === '/') return `\\frac{${formulaToTeX(unwrap(n.a))}}{${formulaToTeX(unwrap(n.b))}}`
      if (n.o === '^') {
        const base = n.a.k === 'op' || n.a.k === 'neg' ? `\\left(${formulaToTeX(n.a)}\\right)` : formulaToTeX(n.a)
        return `{${base}}^{${formulaToTeX(unwrap(n.b))}}`
      }
      if (n.o === '*') {
        const numeric = n.b.k === 'zahl' || (n.b.k === 'op' && n.b.o === '^' && n.b.a.k === 'zahl')
        const a = formulaToTeX(n.a)
        const b = formulaToTeX(n.b)
        if (!n.still || numeric) return `${a} \\cdot ${b}`
        // \pi before r must not become the unknown command \pir.
        return /\\[A-Za-z]+$/.test(a) && /^[A-Za-z]/.test(b) ? a + ' ' + b : a + b
      }
      return `${formulaToTeX(n.a)} ${n.o} ${formulaToTeX(n.b)}`
    }
  }
}

// The Markdown of a typed term: a formula when it parses, else null.
export function formulaMarkdown(text: string, variables: readonly string[] = []): string | null {
  try {
    return '$' + formulaToTeX(parseFormula(text, variables)) + '$'
  } catch (e) {
    if (e instanceof FormulaError) return null
    throw e
  }
}
