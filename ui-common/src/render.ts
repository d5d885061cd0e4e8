/// <reference path="./katex.d.ts" />
// Markdown with TeX formulas for question texts, reveals and handouts. Raw HTML
// is off; only images may use data: addresses; links open in a new tab without
// opener or referrer. Texts typed by participants never come through here.
import MarkdownIt from 'markdown-it'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import { media } from './media'

const SIZE_WORDS: Record<string, string> = {
  original: 'orig',
  klein: 'sm',
  small: 'sm',
  mittel: 'md',
  medium: 'md',
  'groß': 'lg',
  gross: 'lg',
  large: 'lg',
  'sehr groß': 'xl',
  'sehr gross': 'xl',
  'extra large': 'xl',
}

export function sizeCode(title: string): string | null {
  return SIZE_WORDS[title.trim().toLowerCase().replace(/\s+/g, ' ')] ?? null
}

const DATA_IMAGE = /^data:image\/(gif|png|jpeg|webp|svg\+xml)[;,]/i
const ORDERED_LINE = /^ {0,3}\d{1,9}[.)]( |\t|$)/

// A single numbered line stays text: "1. Semester" is no list.
export function escapeSingleListLine(src: string): string {
  const lines = src.split('\n')
  const hits = lines.map((l, i) => (ORDERED_LINE.test(l) ? i : -1)).filter((i) => i >= 0)
  if (hits.length !== 1) return src
  const i = hits[0]
  lines[i] = lines[i].replace(/^( {0,3}\d{1,9})([.)])/, '$1\\$2')
  return lines.join('\n')
}

// ![alt](addr „title“) → ![alt](addr "title"); ![alt](addr klein) → ![alt](addr "klein").
export function normaliseImageTitles(src: string): string {
  const typographic = src.replace(/(!\[[^\]]*\]\(\s*\S+)\s+(?:„([^“”]*)[“”]|“([^”]*)”)\s*\)/g, (_m, head, a, b) =>
    `${head} "${a ?? b}")`,
  )
  return typographic.replace(/(!\[[^\]]*\]\(\s*[^\s)]+)\s+([A-Za-zßäöü]+(?:\s+[A-Za-zßäöü]+)?)\s*\)/g, (m, head, word) =>
    sizeCode(word) ? `${head} "${word}")` : m,
  )
}

function build(): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: true, breaks: true })
  const defaultValidate = md.validateLink.bind(md)
  md.validateLink = (url: string) => DATA_IMAGE.test(url.trim()) || defaultValidate(url)
  md.core.ruler.after('normalize', 'einzelliste', (state: StateCore) => {
    state.src = escapeSingleListLine(state.src)
  })
  md.core.ruler.after('einzelliste', 'hw_img_size', (state: StateCore) => {
    state.src = normaliseImageTitles(state.src)
  })
  md.renderer.rules.link_open = (tokens, idx, options, _env, self) => {
    const token = tokens[idx]
    const href = token.attrGet('href') ?? ''
    // data: addresses are for images only, never as link targets.
    if (/^\s*data:/i.test(href)) token.attrSet('href', '#')
    token.attrSet('target', '_blank')
    token.attrSet('rel', 'noopener noreferrer')
    return self.renderToken(tokens, idx, options)
  }
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx]
    const src = token.attrGet('src') ?? ''
    const address = media.address(src)
    if (address === null) return ''
    token.attrSet('src', address)
    if (src.startsWith('media/')) token.attrSet('data-media', src)
    const title = token.attrGet('title')
    const size = title !== null ? sizeCode(title) : null
    if (size !== null) {
      const i = token.attrIndex('title')
      token.attrs?.splice(i, 1)
    }
    token.attrJoin('class', 'hw-img-' + (size ?? 'lg'))
    token.attrSet('loading', 'lazy')
    // The alternative text as plain text.
    token.attrSet('alt', self.renderInlineAsText(token.children ?? [], options, env))
    return self.renderToken(tokens, idx, options)
  }
  return md
}

const md = build()

// ---- formulas ---------------------------------------------------------------

export function needsTex(src: string): boolean {
  return /\$[\s\S]*\$/.test(src)
}

type Katex = typeof import('katex').default
let katex: Katex | null = null
let loading: Promise<Katex> | null = null
const waiters = new Set<() => void>()

export function loadTex(): Promise<Katex> {
  if (!loading) {
    loading = Promise.all([import('katex'), import('katex/dist/katex.min.css')]).then(([m]) => {
      katex = m.default
      for (const w of waiters) w()
      waiters.clear()
      return katex
    })
  }
  return loading
}

// Called again when the typesetter has arrived.
export function onTexLoaded(fn: () => void): () => void {
  waiters.add(fn)
  return () => waiters.delete(fn)
}

interface Formula {
  tex: string
  display: boolean
}

// Takes the formulas out of `src` (code kept as it is) and puts placeholders in.
export function extractFormulas(src: string): { text: string; formulas: Formula[] } {
  const code: string[] = []
  let text = src.replace(/```[\s\S]*?```|(`+)[\s\S]*?\1/g, (m) => {
    code.push(m)
    return `\u0000C${code.length - 1}\u0000`
  })
  const formulas: Formula[] = []
  const hold = (tex: string, display: boolean) => {
    formulas.push({ tex, display })
    return `HWTEX${formulas.length - 1}X`
  }
  text = text.replace(/\$\$([\s\S]+?)\$\$/g, (_m, tex) => hold(tex, true))
  text = text.replace(
    /(^|[^A-Za-z0-9\\$\u00C0-\u024F])\$([^\s$](?:(?!\n[ \t]*\n)[^$])*?[^\s$]|[^\s$])\$(?!\d)/g,
    (_m, before, tex) => before + hold(tex, false),
  )
  text = text.replace(/\u0000C(\d+)\u0000/g, (_m, i) => code[Number(i)])
  return { text, formulas }
}

function typeset(f: Formula): string {
  if (!katex) return f.tex
  try {
    return katex.renderToString(f.tex, { displayMode: f.display, throwOnError: false, trust: false, strict: 'ignore' })
  } catch {
    return md.utils.escapeHtml(f.tex)
  }
}

function renderWith(src: string, inline: boolean): string {
  const out = (s: string) => {
    const html = md.render(s)
    return inline ? html.replace(/^<p>/, '').replace(/<\/p>\n?$/, '') : html
  }
  if (!needsTex(src)) return out(src)
  if (!katex) {
    void loadTex()
    return out(src)
  }
  const { text, formulas } = extractFormulas(src)
  return out(text).replace(/HWTEX(\d+)X/g, (_m, i) => typeset(formulas[Number(i)]))
}

export function render(src: string): string {
  return renderWith(src ?? '', false)
}

export function renderInline(src: string): string {
  return renderWith(src ?? '', true)
}

export async function renderAsync(src: string): Promise<string> {
  if (needsTex(src ?? '')) await loadTex()
  return render(src)
}
