/// <reference path="./katex.d.ts" />
// The participants' app's Markdown with TeX formulas for question texts, reveals
// and handouts. The rules it shares with the cockpit are in renderCore.ts; the
// app's own: images come through the media cache (relay downloads), data images
// may also be SVG, and the typesetter is loaded on first need so that the first
// page stays small. Texts reach the phones from any source a lecturer imported,
// so links keep the restricted form of participants' texts: web and mail only,
// each in a new tab without opener. Texts typed by participants are never
// rendered as Markdown at all.
import type MarkdownIt from 'markdown-it'
import {
  createMarkdown,
  maskFormulas,
  maskGapMarkers,
  renderMasked,
  standardLink,
  unmaskFormulas,
  unmaskGapMarkers,
  type Formel,
  type GapMarker,
  type RenderEnv,
} from './renderCore'
import { media } from './media'

export { sizeSuffix } from './renderCore'
export type { GapMarker } from './renderCore'

const DATA_IMAGE = /^data:image\/(gif|png|jpeg|webp|svg\+xml)[;,]/i
const WEB_OR_MAIL = /^(https?:|mailto:)/i

const md: MarkdownIt = createMarkdown({
  imageAddress: (src) => media.address(src),
  validateLink: (url, m) => DATA_IMAGE.test(url.trim()) || standardLink(url, m),
  linkHref: (href) => WEB_OR_MAIL.test(href.trim()),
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

function renderWith(src: string, inline: boolean, env: RenderEnv = {}): string {
  const mode = inline ? 'strip' : 'block'
  if (!needsTex(src)) return renderMasked(md, src, mode, env)
  if (!katex) {
    void loadTex()
    return renderMasked(md, src, mode, env)
  }
  const { maskiert, formeln } = maskFormulas(src)
  const originals = new Map(env.originals)
  formeln.forEach((f, i) => originals.set(`@@HWMATH${i}@@`, f.display ? `$$${f.tex}$$` : `$${f.tex}$`))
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

// A cloze body: the markers are set aside before the Markdown is read, and each one
// then becomes the HTML that `gap` gives for it (a field, a choice, a marked answer).
export function renderGaps(src: string | null | undefined, gap: (m: GapMarker) => string): string {
  const { maskiert, markers, originals } = maskGapMarkers(src ?? '')
  return unmaskGapMarkers(renderWith(maskiert, false, { originals }), markers, gap)
}
