// Formula terms as typed on a phone: read into a tree for the typeset preview and
// the reveal. Grading happens in the session; this reader has to agree with it on
// what a term means, which the shared table of cases checks on both sides.

export type Node =
  | { k: 'num'; v: number; digits: string }
  | { k: 'pi' }
  | { k: 'var'; name: string }
  | { k: 'br'; inner: Node }
  | { k: 'neg'; inner: Node }
  | { k: 'fn'; name: string; arg: Node }
  | { k: 'op'; op: '+' | '-' | '*' | '/' | '^'; l: Node; r: Node; implicit?: boolean }

type Tok =
  | { k: 'num'; v: number; digits: string }
  | { k: 'op'; op: '+' | '-' | '*' | '/' | '^' }
  | { k: 'name'; s: string }
  | { k: 'open' }
  | { k: 'close' }

export const FUNCTIONS = ['sin', 'cos', 'tan', 'asin', 'acos', 'atan', 'sinh', 'cosh', 'tanh', 'exp', 'ln', 'log', 'sqrt', 'abs']
const GREEK = new Set(['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'lambda', 'mu', 'omega', 'phi', 'rho', 'sigma', 'tau', 'theta'])
const SUPER = '⁰¹²³⁴⁵⁶⁷⁸⁹'

class ParseError extends Error {}

const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9'
const isLetter = (c: string) => c !== 'π' && /\p{L}/u.test(c)

function tokenize(text: string): Tok[] {
  const cs = Array.from(text)
  const out: Tok[] = []
  let i = 0
  while (i < cs.length) {
    const c = cs[i]
    if (/\s/u.test(c)) {
      i++
      continue
    }
    if (isDigit(c) || ((c === '.' || c === ',') && isDigit(cs[i + 1]))) {
      let digits = ''
      let sep = false
      while (i < cs.length && (isDigit(cs[i]) || (!sep && (cs[i] === '.' || cs[i] === ',')))) {
        if (cs[i] === '.' || cs[i] === ',') {
          sep = true
          digits += '.'
        } else digits += cs[i]
        i++
      }
      out.push({ k: 'num', v: Number(digits.startsWith('.') ? '0' + digits : digits), digits })
      continue
    }
    const sup = SUPER.indexOf(c)
    if (sup >= 0) {
      out.push({ k: 'op', op: '^' }, { k: 'num', v: sup, digits: String(sup) })
      i++
      continue
    }
    if (c === 'π') {
      out.push({ k: 'name', s: 'pi' })
      i++
      continue
    }
    if (c === '√') {
      out.push({ k: 'name', s: 'sqrt' })
      i++
      continue
    }
    if (isLetter(c)) {
      let s = ''
      while (i < cs.length && (isLetter(cs[i]) || cs[i] === '_')) s += cs[i++]
      out.push({ k: 'name', s })
      continue
    }
    i++
    if (c === '+') out.push({ k: 'op', op: '+' })
    else if (c === '-' || c === '−' || c === '–') out.push({ k: 'op', op: '-' })
    else if (c === '*' && cs[i] === '*') {
      i++
      out.push({ k: 'op', op: '^' })
    } else if ('*·×⋅'.includes(c)) out.push({ k: 'op', op: '*' })
    else if ('/÷:'.includes(c)) out.push({ k: 'op', op: '/' })
    else if (c === '^') out.push({ k: 'op', op: '^' })
    else if ('([{'.includes(c)) out.push({ k: 'open' })
    else if (')]}'.includes(c)) out.push({ k: 'close' })
    else throw new ParseError(`Zeichen „${c}“`)
  }
  return out
}

// A run of letters may be a product: declared names first, then functions, pi, single letters.
function splitName(name: string, vars: string[]): string[] {
  const parts: string[] = []
  let rest = name
  const byLength = [...vars].sort((a, b) => Array.from(b).length - Array.from(a).length)
  const fnFirst = (r: string) => [...FUNCTIONS].sort((a, b) => b.length - a.length).find((f) => r.startsWith(f))
  while (rest) {
    const v = byLength.find((d) => d && rest.startsWith(d))
    const f = fnFirst(rest)
    let take: string
    if (v && (Array.from(v).length > 1 || !f)) take = v
    else if (f) take = f
    else if (rest.startsWith('pi')) take = 'pi'
    else take = Array.from(rest)[0]
    parts.push(take)
    rest = rest.slice(take.length)
  }
  return parts
}

class Parser {
  private i = 0
  constructor(private toks: Tok[]) {}
  peek(): Tok | undefined {
    return this.toks[this.i]
  }
  next(): Tok {
    const t = this.toks[this.i++]
    if (!t) throw new ParseError('Term endet zu früh')
    return t
  }
  isOp(op?: string): boolean {
    const t = this.peek()
    return !!t && t.k === 'op' && (op === undefined || t.op === op)
  }
  sum(): Node {
    let l = this.product()
    while (this.isOp('+') || this.isOp('-')) {
      const op = (this.next() as { op: '+' | '-' }).op
      l = { k: 'op', op, l, r: this.product() }
    }
    return l
  }
  product(): Node {
    let l = this.signed()
    for (;;) {
      const t = this.peek()
      if (!t) return l
      if (t.k === 'op' && (t.op === '*' || t.op === '/')) {
        this.i++
        l = { k: 'op', op: t.op, l, r: this.signed() }
      } else if (t.k === 'num' || t.k === 'name' || t.k === 'open') {
        l = { k: 'op', op: '*', l, r: this.power(), implicit: true }
      } else return l
    }
  }
  signed(): Node {
    if (this.isOp('-')) {
      this.i++
      return { k: 'neg', inner: this.signed() }
    }
    if (this.isOp('+')) {
      this.i++
      return this.signed()
    }
    return this.power()
  }
  power(): Node {
    const base = this.primary()
    if (this.isOp('^')) {
      this.i++
      return { k: 'op', op: '^', l: base, r: this.signed() }
    }
    return base
  }
  primary(): Node {
    const t = this.next()
    if (t.k === 'num') return { k: 'num', v: t.v, digits: t.digits }
    if (t.k === 'open') {
      const inner = this.sum()
      const c = this.peek()
      if (!c || c.k !== 'close') throw new ParseError('Klammer fehlt')
      this.i++
      return { k: 'br', inner }
    }
    if (t.k === 'close') throw new ParseError('Klammer zu viel')
    if (t.k === 'op') throw new ParseError(`„${t.op}“ an dieser Stelle`)
    if (FUNCTIONS.includes(t.s)) {
      const n = this.peek()
      const arg = n && n.k === 'open' ? this.primary() : this.power()
      return { k: 'fn', name: t.s, arg }
    }
    if (t.s === 'pi') return { k: 'pi' }
    return { k: 'var', name: t.s }
  }
}

export type ParseResult = { ok: true; node: Node } | { ok: false; error: string }

export function parse(text: string, vars: string[] = []): ParseResult {
  try {
    const raw = tokenize(text)
    const toks: Tok[] = []
    for (const t of raw) {
      if (t.k === 'name') for (const s of splitName(t.s, vars)) toks.push({ k: 'name', s })
      else toks.push(t)
    }
    if (!toks.length) return { ok: false, error: 'leer' }
    const p = new Parser(toks)
    const node = p.sum()
    if (p.peek()) return { ok: false, error: 'Rest nach dem Term' }
    return { ok: true, node }
  } catch (e) {
    if (e instanceof ParseError) return { ok: false, error: e.message }
    throw e
  }
}

const unwrap = (n: Node) => (n.k === 'br' ? n.inner : n)

export function tex(n: Node): string {
  switch (n.k) {
    case 'num':
      return n.digits.replace('.', '{,}')
    case 'pi':
      return '\\pi'
    case 'var':
      if (GREEK.has(n.name)) return '\\' + n.name
      return Array.from(n.name).length > 1 ? `\\mathit{${n.name}}` : n.name
    case 'br':
      return `\\left(${tex(n.inner)}\\right)`
    case 'neg':
      return '-' + tex(n.inner)
    case 'fn': {
      if (n.name === 'sqrt') return `\\sqrt{${tex(unwrap(n.arg))}}`
      if (n.name === 'abs') return `\\left|${tex(unwrap(n.arg))}\\right|`
      const name = ({ asin: '\\arcsin', acos: '\\arccos', atan: '\\arctan' } as Record<string, string>)[n.name] ?? '\\' + n.name
      return n.arg.k === 'br' ? name + tex(n.arg) : name + '\\,' + tex(n.arg)
    }
    case 'op': {
      if (n.op === '/') return `\\frac{${tex(unwrap(n.l))}}{${tex(unwrap(n.r))}}`
      if (n.op === '^') {
        const left = n.l.k === 'op' || n.l.k === 'neg' ? `\\left(${tex(n.l)}\\right)` : tex(n.l)
        return `{${left}}^{${tex(unwrap(n.r))}}`
      }
      if (n.op === '*') {
        const numberLike = n.r.k === 'num' || (n.r.k === 'op' && n.r.op === '^' && n.r.l.k === 'num')
        if (!n.implicit || numberLike) return `${tex(n.l)} \\cdot ${tex(n.r)}`
        const l = tex(n.l)
        const r = tex(n.r)
        // \pi followed by r must not become the unknown command \pir.
        return /\\[A-Za-z]+$/.test(l) && /^[A-Za-z]/.test(r) ? l + ' ' + r : l + r
      }
      return `${tex(n.l)} ${n.op} ${tex(n.r)}`
    }
  }
}

// Value of a tree, for checking that this reader and the session read a term alike.
export function evaluate(n: Node, at: Record<string, number>): number {
  switch (n.k) {
    case 'num':
      return n.v
    case 'pi':
      return Math.PI
    case 'var':
      return n.name in at ? at[n.name] : n.name === 'e' ? Math.E : NaN
    case 'br':
      return evaluate(n.inner, at)
    case 'neg':
      return -evaluate(n.inner, at)
    case 'fn': {
      const a = evaluate(n.arg, at)
      const f: Record<string, (x: number) => number> = {
        sin: Math.sin, cos: Math.cos, tan: Math.tan, asin: Math.asin, acos: Math.acos, atan: Math.atan,
        sinh: Math.sinh, cosh: Math.cosh, tanh: Math.tanh, exp: Math.exp, ln: Math.log, log: Math.log10,
        sqrt: Math.sqrt, abs: Math.abs,
      }
      return f[n.name](a)
    }
    case 'op': {
      const l = evaluate(n.l, at)
      const r = evaluate(n.r, at)
      return n.op === '+' ? l + r : n.op === '-' ? l - r : n.op === '*' ? l * r : n.op === '/' ? l / r : Math.pow(l, r)
    }
  }
}

export function normalise(text: string): string {
  return text
    .replace(/\s+/gu, '')
    .replace(/,/g, '.')
    .replace(/[·×⋅]/g, '*')
    .replace(/[−–]/g, '-')
    .replace(/[÷:]/g, '/')
    .replace(/\*\*/g, '^')
}

export function termTex(text: string, vars: string[] = []): string | null {
  const r = parse(text, vars)
  return r.ok ? tex(r.node) : null
}
