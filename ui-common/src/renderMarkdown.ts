/// <reference path="./katex.d.ts" />
// The cockpit's Markdown with formulas, pictures and cloze gaps, for every cockpit
// screen, the beamer and printed sheets. Unlike the participants' app (render.ts)
// the cockpit typesets at once (its pages render inside computed values and never
// wait), takes images straight from the shell's media route, allows the four raster
// data images only, keeps the renderer's own link attributes and knows the picture
// of an answer option; links go to the web, to mail or to an anchor of the page only.
// Texts typed by participants go through the restricted
// profile (renderUserMarkdown): no remote pictures, links to web and mail only.
import katex from 'katex'
import 'katex/dist/katex.min.css'
import './render.css'
import type MarkdownIt from 'markdown-it'
import {
  createMarkdown,
  escapeHtml,
  maskFormulas,
  maskGapMarkers,
  maskGaps,
  renderMasked,
  standardLink,
  unmaskFormulas,
  unmaskGapMarkers,
  type Formel,
  type RenderEnv,
} from './renderCore'

export { escapeHtml, gapMarkerPattern, maskFormulas, maskGaps, sizeKeywords } from './renderCore'

// The shell serves media files on the page's own origin.
export const mediaBase = '/media/'

export function mediaUrl(ref: string | null | undefined): string {
  return ref && ref.startsWith('media/') ? mediaBase + ref.slice('media/'.length) : ''
}

const WEB_OR_MAIL = /^(https?:|mailto:)/i

// Texts come from files of other people too: a link is one only to the web, to mail or to
// an anchor of the page. Any other address (media:, a path of the app) would take the
// cockpit's own window there; its text stays. Pictures keep their addresses.
const md: MarkdownIt = createMarkdown({
  imageAddress: (src) => (src.startsWith('media/') ? mediaBase + src.slice('media/'.length) : src),
  validateLink: standardLink,
  linkHref: (href) => WEB_OR_MAIL.test(href.trim()) || href.trim().startsWith('#'),
  optionTitle: 'hw-option',
})
const DATA_IMAGE = /^data:image\/(gif|png|jpeg|webp);/i

const mdUser: MarkdownIt = createMarkdown({
  imageAddress: (src) =>
    src.startsWith('media/') ? mediaBase + src.slice('media/'.length) : DATA_IMAGE.test(src) ? src : null,
  validateLink: (url) => {
    const s = url.trim()
    return WEB_OR_MAIL.test(s) || s.startsWith('media/') || DATA_IMAGE.test(s)
  },
  linkHref: (href) => WEB_OR_MAIL.test(href.trim()),
  linkAttrs: { target: '_blank', rel: 'noopener noreferrer' },
})

// ---- formulas ------------------------------------------------------------------

// Redraws every 150 ms show the same formulas again: keep their markup.
const texCache = new Map<string, string>()
const TEX_CACHE_SIZE = 2000

function typeset(f: Formel): string {
  const key = (f.display ? 'D' : 'I') + f.tex
  const hit = texCache.get(key)
  if (hit !== undefined) return hit
  let html: string
  try {
    // A parse error comes back as the source in #cc0000 with the message as tooltip.
    html = katex.renderToString(f.tex, { displayMode: f.display, throwOnError: false, trust: false, strict: 'ignore' })
  } catch {
    html = escapeHtml(f.tex)
  }
  if (texCache.size >= TEX_CACHE_SIZE) texCache.delete(texCache.keys().next().value as string)
  texCache.set(key, html)
  return html
}

function originalsOf(formeln: Formel[], into = new Map<string, string>()): Map<string, string> {
  formeln.forEach((f, i) => into.set(`@@HWMATH${i}@@`, f.display ? `$$${f.tex}$$` : `$${f.tex}$`))
  return into
}

function renderFull(m: MarkdownIt, src: string, mode: 'block' | 'inline', env: RenderEnv = {}): string {
  const { maskiert, formeln } = maskFormulas(src)
  if (formeln.length) env.originals = originalsOf(formeln, env.originals)
  return unmaskFormulas(renderMasked(m, maskiert, mode, env), formeln, typeset)
}

export function renderMarkdown(src: string | null | undefined): string {
  return renderFull(md, src ?? '', 'block')
}

export function renderMarkdownInline(src: string | null | undefined): string {
  return renderFull(md, src ?? '', 'inline')
}

// Answers, wall posts and names as participants typed them.
export function renderUserMarkdown(src: string | null | undefined): string {
  return renderFull(mdUser, src ?? '', 'block')
}

// Words of letters and digits between single spaces read the same as Markdown and need no
// escaping: a burst of answers brings hundreds of them to the live page's feed.
const PLAIN_WORDS = /^[\p{L}\p{N}]+(?: [\p{L}\p{N}]+)*$/u

export function renderUserMarkdownInline(src: string | null | undefined): string {
  const text = src ?? ''
  return PLAIN_WORDS.test(text) ? text : renderFull(mdUser, text, 'inline')
}

// ---- cloze gaps ------------------------------------------------------------------

function renderGaps(src: string | null | undefined, gap: (answers: string[], wrong: string[]) => string): string {
  const { maskiert, luecken, falsch } = maskGaps(src ?? '')
  const originals = new Map<string, string>()
  luecken.forEach((a, i) => originals.set(`@@HWGAP${i}@@`, a.join(' | ')))
  const html = renderFull(md, maskiert, 'block', { originals })
  if (!luecken.length) return html
  return html.replace(/@@HWGAP(\d+)@@/g, (m, i) => {
    const n = Number(i)
    return n < luecken.length ? gap(luecken[n], falsch[n]) : m
  })
}

export function renderClozeSolved(src: string | null | undefined): string {
  return renderGaps(src, (answers, wrong) => {
    let html = answers.map(escapeHtml).join('<span class="hw-gap-alt">|</span>')
    for (const w of wrong) html += `<span class="hw-gap-alt">~</span><s class="hw-gap-wrong">${escapeHtml(w)}</s>`
    return `<span class="hw-gap-solved">${html}</span>`
  })
}

const collator = new Intl.Collator()
const chars = (s: string) => Array.from(s).length

export function renderClozeBlank(src: string | null | undefined): string {
  return renderGaps(src, (answers, wrong) => {
    const longest = answers.reduce((m, a) => Math.max(m, chars(a)), 0)
    const w = Math.min(16, Math.max(3, longest)) + 1
    let html = `<span class="hw-gap-box" style="min-width: ${w}ch">&nbsp;</span>`
    if (wrong.length) {
      const list = [answers[0] ?? '', ...wrong].sort((a, b) => collator.compare(a.toLowerCase(), b.toLowerCase()))
      html += ` <span class="hw-gap-choices">(${list.map(escapeHtml).join(' / ')})</span>`
    }
    return html
  })
}

// The participant text with its markers, as on the wall: empty numbered boxes.
export function renderClozeMarkers(src: string | null | undefined): string {
  const { maskiert, markers, originals } = maskGapMarkers(src ?? '')
  const html = renderFull(md, maskiert, 'block', { originals })
  return unmaskGapMarkers(html, markers, ({ n, width, choices }) => {
    let out = `<span class="hw-gap-box" data-gap="${n}" style="min-width: ${width + 1}ch"></span>`
    if (choices !== null) out += ` <span class="hw-gap-choices">(${choices.map(escapeHtml).join(' / ')})</span>`
    return out
  })
}

// ---- options and pictures ------------------------------------------------------------

export interface OptionRecord {
  text_md?: string | null
  image?: string | null
  alt?: string | null
  region?: unknown
}

export function escapeAlt(text: string | null | undefined): string {
  return (text ?? '').replace(/\s+/g, ' ').trim().replace(/[\\[\]]/g, '\\$&')
}

export function altOrDefault(text: string | null | undefined): string {
  return escapeAlt(text) || 'Bild'
}

export function optionMarkdown(o: OptionRecord): string {
  if (o.image) return `![${altOrDefault(o.alt)}](${o.image} "hw-option") ${o.text_md ?? ''}`.trim()
  return o.text_md ?? ''
}

// The number matches the one the picture views draw on the option's region.
export function numberedOptionMarkdown(o: OptionRecord, index: number): string {
  return o.region ? `**${index + 1}** ${optionMarkdown(o)}`.trim() : optionMarkdown(o)
}

export interface RegionPicture<R> {
  image: string
  alt: string
  points: never[]
  regions: R[]
}

export function regionPicture<R>(
  image: string | null | undefined,
  entries: ReadonlyArray<{ region?: R | null }>,
  alt = '',
): RegionPicture<R> | null {
  if (!image) return null
  const regions: R[] = []
  for (const e of entries) if (e.region) regions.push(e.region)
  return { image, alt, points: [], regions }
}

// One line of plain text (the digests of scenario and preamble texts).
export function markdownToPlain(src: string | null | undefined, opts: { imageLabel?: string } = {}): string {
  const label = opts.imageLabel ?? 'Bild'
  let s = (src ?? '').replace(/`{3,}/g, ' ')
  s = s.replace(/!\[((?:\\.|[^\]\\])*)\]\([^)]*\)/g, (_m, d: string) => {
    const desc = d.replace(/\\(.)/g, '$1').trim()
    return desc ? `[${label}: ${desc}]` : `[${label}]`
  })
  s = s.replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
  s = s.replace(/`([^`]*)`/g, '$1')
  s = s.replace(/\*\*([^*]+)\*\*/g, '$1')
  s = s.replace(/\*([^*]+)\*/g, '$1')
  s = s.replace(/^[ \t:|-]*\|[ \t:|-]*$/gm, ' ')
  s = s.replace(/\s*\|\s*/g, ' · ')
  s = s.replace(/^[ \t]{0,3}#{1,6}[ \t]*/gm, '')
  s = s.replace(/^[ \t]{0,3}>[ \t]?/gm, '')
  s = s.replace(/^[ \t]*[-*+][ \t]+/gm, '· ')
  s = s.replace(/\s+/g, ' ')
  for (let prev = ''; prev !== s; ) {
    prev = s
    s = s.replace(/(^| )·\s+·(?=\s)/g, '$1·')
  }
  s = s.replace(/^[\s·]+/, '').replace(/[\s·]+$/, '')
  return s.trim()
}
