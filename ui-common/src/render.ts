/// <reference path="./katex.d.ts" />
// The participants' app's Markdown with TeX formulas for question texts, reveals
// and handouts. The rules it shares with the cockpit are in renderCore.ts; the
// app's own: images come through the media cache (relay downloads), data images
// may also be SVG, every link opens in a new tab, and the typesetter is loaded
// on first need so that the first page stays small. Texts typed by participants
// never come through here.
import type MarkdownIt from 'markdown-it'
import { createMarkdown, maskFormulas, renderMasked, standardLink, unmaskFormulas, type Formel } from './renderCore'
import { media } from './media'

export { sizeSuffix } from './renderCore'

const DATA_IMAGE = /^data:image\/(gif|png|jpeg|webp|svg\+xml)[;,]/i

const md: MarkdownIt = createMarkdown({
  imageAddress: (src) => media.address(src),
  validateLink: (url, m) => DATA_IMAGE.test(url.trim()) || standardLink(url, m),
  linkAttrs: { target: '_blank', rel: 'noopener noreferrer' },
  withoutImage: () => '',
  imageAttrs(token, src) {
    if (src.startsWith('media/')) token.attrSet('data-media', src)
    token.attrSet('loading', 'lazy')
  },
})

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

function typeset(f: Formel): string {
  if (!katex) return md.utils.escapeHtml(f.tex)
  try {
    return katex.renderToString(f.tex, { displayMode: f.display, throwOnError: false, trust: false, strict: 'ignore' })
  } catch {
    return md.utils.escapeHtml(f.tex)
  }
}

function renderWith(src: string, inline: boolean): string {
  const mode = inline ? 'strip' : 'block'
  if (!needsTex(src)) return renderMasked(md, src, mode, {})
  if (!katex) {
    void loadTex()
    return renderMasked(md, src, mode, {})
  }
  const { maskiert, formeln } = maskFormulas(src)
  const originals = new Map(formeln.map((f, i) => [`@@HWMATH${i}@@`, f.display ? `$$${f.tex}$$` : `$${f.tex}$`]))
  return unmaskFormulas(renderMasked(md, maskiert, mode, { originals }), formeln, typeset)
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
