// What the participants' app and the cockpit render by the same rules: the two
// rewrites of the source before parsing, formula and gap masking, the gap markers,
// and one factory for the configured Markdown renderer. Each app builds its own
// renderer from it (render.ts for the app, renderMarkdown.ts for the cockpit),
// because their rules for images, links and the typesetter differ.
import MarkdownIt from 'markdown-it'
import { escapeHtml } from './escape'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import type Token from 'markdown-it/lib/token.mjs'

// ---- image size keywords -------------------------------------------------------

export const sizeKeywords: Readonly<Record<string, string>> = {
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

const normTitle = (t: string) => t.trim().toLowerCase().replace(/\s+/g, ' ')

// The class suffix of an image title that is a size keyword, else null.
export function sizeSuffix(title: string): string | null {
  return sizeKeywords[normTitle(title)] ?? null
}

// ---- code regions ---------------------------------------------------------------

// Fenced blocks, indented blocks and code spans of a normalised source, as sorted,
// disjoint [start, end) ranges. The rewrites below must leave code samples alone.
export function codeRanges(src: string): Array<[number, number]> {
  const out: Array<[number, number]> = []
  const lines: Array<[number, number]> = []
  for (let s = 0; s <= src.length; ) {
    let e = src.indexOf('\n', s)
    if (e < 0) e = src.length
    lines.push([s, e])
    s = e + 1
  }
  const text = (i: number) => src.slice(lines[i][0], lines[i][1])
  const blank = (i: number) => /^[ \t]*$/.test(text(i))
  const spanFrom: Array<[number, number]> = [] // non-block stretches to scan for spans
  let runStart = -1
  const flush = (endLine: number) => {
    if (runStart >= 0) spanFrom.push([lines[runStart][0], lines[endLine - 1][1]])
    runStart = -1
  }
  for (let i = 0; i < lines.length; i++) {
    const fence = /^ {0,3}(`{3,}|~{3,})/.exec(text(i))
    if (fence && !(fence[1][0] === '`' && text(i).slice(fence[0].length).includes('`'))) {
      flush(i)
      const ch = fence[1][0]
      const close = new RegExp(`^ {0,3}\\${ch}{${fence[1].length},}[ \\t]*$`)
      let j = i + 1
      while (j < lines.length && !close.test(text(j))) j++
      const last = Math.min(j, lines.length - 1)
      out.push([lines[i][0], lines[last][1]])
      i = last
      continue
    }
    const indented = /^( {4}|\t| {0,3}\t)/.test(text(i)) && !blank(i)
    if (indented && (i === 0 || blank(i - 1) || out.at(-1)?.[1] === lines[i - 1][1])) {
      flush(i)
      out.push([lines[i][0], lines[i][1]])
      continue
    }
    if (runStart < 0) runStart = i
  }
  flush(lines.length)
  const spans: Array<[number, number]> = []
  for (const [s, e] of spanFrom) {
    for (let i = s; i < e; i++) {
      const c = src[i]
      if (c === '\\') {
        i++
        continue
      }
      if (c !== '`') continue
      let n = 1
      while (src[i + n] === '`') n++
      let j = i + n
      let found = -1
      while (j < e) {
        const k = src.indexOf('`', j)
        if (k < 0 || k >= e) break
        if (/\n[ \t]*\n/.test(src.slice(i + n, k))) break
        let m = 1
        while (src[k + m] === '`') m++
        if (m === n) {
          found = k
          break
        }
        j = k + m
      }
      if (found < 0) {
        i += n - 1
        continue
      }
      spans.push([i, found + n])
      i = found + n - 1
    }
  }
  return [...out, ...spans].sort((a, b) => a[0] - b[0])
}

// Runs `fn` on the source with every code region replaced by a sentinel, then puts
// the code back. The sentinel holds no line break, so line starts outside code stay.
export function outsideCode(src: string, fn: (s: string) => string): string {
  const ranges = codeRanges(src)
  if (!ranges.length) return fn(src)
  const kept: string[] = []
  let masked = ''
  let at = 0
  for (const [s, e] of ranges) {
    masked += src.slice(at, s) + '\u0000' + kept.length + '\u0000'
    kept.push(src.slice(s, e))
    at = e
  }
  masked += src.slice(at)
  return fn(masked).replace(/\u0000(\d+)\u0000/g, (_m, i) => kept[Number(i)])
}

// ---- the two rewrites before parsing ---------------------------------------------

const TITLE_QUOTES = /\]\(([^\s)]+)[ \t]+[\u201E\u201C\u201D"]([^\u201E\u201C\u201D")\n]*)[\u201C\u201D"]\)/g
const BARE_KEYWORD =
  /\]\(([^\s)]+)[ \t]+(sehr[ \t]+groß|sehr[ \t]+gross|extra[ \t]+large|original|klein|small|mittel|medium|groß|gross|large)\)/giu

// Titles in typographic quotes become plain titles; a bare size keyword after an
// address becomes its title. Links are touched too; a link title does no harm.
export function hwImgSize(src: string): string {
  return src.replace(TITLE_QUOTES, ']($1 "$2")').replace(BARE_KEYWORD, ']($1 "$2")')
}

const NUMBERED_LINE = /^( {0,3}\d{1,9})([.)])(?=[ \t]|$)/gm

// A single numbered line ("1. Lernziel", a year) stays text instead of a
// one-item list; two or more such lines form a list as usual.
export function einzelliste(src: string): string {
  const hits = src.match(NUMBERED_LINE)
  if (!hits || hits.length !== 1) return src
  return src.replace(NUMBERED_LINE, '$1\\$2')
}

// ---- formulas -------------------------------------------------------------------

export interface Formel {
  tex: string
  display: boolean
}

const INLINE_FORMULA =
  /(?<![\p{L}\p{Nd}\\$])\$([^\s$](?:(?:(?!\n[ \t]*\n)[^$])*?[^\s$])?)\$(?!\p{Nd})/gu

// Formulas out, placeholders in. Dollar signs inside code are never formulas;
// display formulas take the lower indexes.
export function maskFormulas(src: string): { maskiert: string; formeln: Formel[] } {
  const formeln: Formel[] = []
  const code: string[] = []
  let text = src
  const ranges = codeRanges(text)
  if (ranges.length) {
    let masked = ''
    let at = 0
    for (const [s, e] of ranges) {
      masked += text.slice(at, s) + `@@HWCODE${code.length}@@`
      code.push(text.slice(s, e))
      at = e
    }
    text = masked + text.slice(at)
  }
  if (!text.includes('$')) return { maskiert: src, formeln }
  const hold = (tex: string, display: boolean) => {
    formeln.push({ tex, display })
    return `@@HWMATH${formeln.length - 1}@@`
  }
  text = text.replace(/\$\$([\s\S]+?)\$\$/g, (_m, tex: string) => hold(tex, true))
  text = text.replace(INLINE_FORMULA, (_m, tex: string) => hold(tex, false))
  if (code.length) text = text.replace(/@@HWCODE(\d+)@@/g, (_m, i) => code[Number(i)])
  return { maskiert: text, formeln }
}

const MATH_PLACEHOLDER = /@@HWMATH(\d+)@@/g

// Puts the typeset formulas into the rendered HTML.
export function unmaskFormulas(html: string, formeln: Formel[], typeset: (f: Formel) => string): string {
  if (!formeln.length) return html
  return html.replace(MATH_PLACEHOLDER, (m, i) => {
    const f = formeln[Number(i)]
    return f ? typeset(f) : m
  })
}

// ---- cloze gaps -------------------------------------------------------------------

export interface Luecken {
  maskiert: string
  luecken: string[][]
  falsch: string[][]
}

const clean = (parts: string[]) => parts.map((p) => p.replace(/\\~/g, '~').trim()).filter((p) => p !== '')

// "{{Wien|Vienna~Graz~Linz}}": accepted answers before the first "~", one wrong
// choice per further part; "\~" is a literal tilde.
export function splitGap(content: string): { answers: string[]; wrong: string[] } {
  const parts = content.split(/(?<!\\)~/)
  return { answers: clean(parts[0].split('|')), wrong: clean(parts.slice(1)) }
}

// Gaps out, placeholders in; done before code and formulas, so gap answers are
// never Markdown or TeX.
export function maskGaps(src: string): Luecken {
  const luecken: string[][] = []
  const falsch: string[][] = []
  const maskiert = src.replace(/\{\{([\s\S]+?)\}\}/g, (_m, content: string) => {
    const { answers, wrong } = splitGap(content)
    luecken.push(answers)
    falsch.push(wrong)
    return `@@HWGAP${luecken.length - 1}@@`
  })
  return { maskiert, luecken, falsch }
}

// A gap marker of a participant text: number, input width, optional choices.
export const gapMarkerPattern = /⟦g(\d+):(\d+)(?::c:([^⟧]*))?⟧/g

export interface GapMarker {
  n: number
  width: number
  // null for a typing gap
  choices: string[] | null
}

// Markers out, placeholders in, before the Markdown is parsed: a choice with "*" or
// "_" in it must not turn into emphasis and break its marker apart. `originals`
// gives attributes the marker's text back.
export function maskGapMarkers(src: string): { maskiert: string; markers: GapMarker[]; originals: Map<string, string> } {
  const markers: GapMarker[] = []
  const originals = new Map<string, string>()
  const maskiert = src.replace(gapMarkerPattern, (m, n: string, w: string, list: string | undefined) => {
    const ph = `@@HWGAP${markers.length}@@`
    markers.push({ n: Number(n), width: Number(w), choices: list === undefined ? null : decodeChoices(list) })
    originals.set(ph, m)
    return ph
  })
  return { maskiert, markers, originals }
}

// Puts the HTML of each marker into the rendered text.
export function unmaskGapMarkers(html: string, markers: GapMarker[], gap: (m: GapMarker) => string): string {
  if (!markers.length) return html
  return html.replace(/@@HWGAP(\d+)@@/g, (m, i) => {
    const marker = markers[Number(i)]
    return marker === undefined ? m : gap(marker)
  })
}

// The choices of a gap marker; an item that is not valid URI encoding stays as it is.
export function decodeChoices(list: string): string[] {
  return list.split(',').map((e) => {
    try {
      return decodeURIComponent(e)
    } catch {
      return e
    }
  })
}

export { escapeHtml }

// ---- the renderer factory ---------------------------------------------------------

// What the caller put aside before parsing, by placeholder, so that attributes
// (addresses, titles, alternative texts) get the source text back instead of markup.
export interface RenderEnv {
  originals?: Map<string, string>
}

export interface Profile {
  // The address to show for an image's `src`, or null to show its description as text.
  imageAddress(src: string): string | null
  // Whether a link or image address passes; called after the renderer's normalisation.
  validateLink(url: string, md: MarkdownIt): boolean
  // Whether a link stays a link once parsed (else only its text is shown).
  linkHref?(href: string): boolean
  // Link attributes added to every link.
  linkAttrs?: Record<string, string>
  // The title that marks an answer option's picture (class hw-img-opt), if any.
  optionTitle?: string
  // What stands in place of an image without an address (default: its description).
  withoutImage?(alt: string): string
  // Extra attributes of an image (the app's lazy loading and media name).
  imageAttrs?(token: Token, src: string): void
}

const PLACEHOLDER = /@@HW(?:MATH|GAP|CODE)\d+@@/g

function restore(s: string, env: RenderEnv): string {
  const o = env.originals
  return o && o.size ? s.replace(PLACEHOLDER, (m) => o.get(m) ?? m) : s
}

export function createMarkdown(profile: Profile): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: false })
  md.validateLink = (url: string) => profile.validateLink(url, md)
  // Each is inserted directly after normalisation: the last inserted runs first.
  md.core.ruler.after('normalize', 'einzelliste', (state: StateCore) => {
    state.src = outsideCode(state.src, einzelliste)
  })
  md.core.ruler.after('normalize', 'hw_img_size', (state: StateCore) => {
    state.src = outsideCode(state.src, hwImgSize)
  })
  // Placeholders that ended up in an address or title get their source back;
  // links the profile refuses lose their tags (links do not nest).
  md.core.ruler.push('hw_attrs', (state: StateCore) => {
    const env = (state.env ?? {}) as RenderEnv
    const restoring = !!env.originals?.size
    if (!restoring && !profile.linkHref) return
    for (const block of state.tokens) {
      let dropping = false
      for (const t of block.children ?? []) {
        if (t.type === 'link_open' && profile.linkHref && !profile.linkHref(t.attrGet('href') ?? '')) {
          t.meta = { ...(t.meta ?? {}), hwDrop: true }
          dropping = true
        } else if (t.type === 'link_close' && dropping) {
          t.meta = { ...(t.meta ?? {}), hwDrop: true }
          dropping = false
        }
        if (restoring && t.attrs) for (const a of t.attrs) if (a[0] !== 'class') a[1] = restore(a[1], env)
      }
    }
  })
  md.renderer.rules.link_close = (tokens, idx, options, _env, self) =>
    tokens[idx].meta?.hwDrop ? '' : self.renderToken(tokens, idx, options)
  const defaultLinkOpen = md.renderer.rules.link_open
  md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    const token = tokens[idx]
    if (token.meta?.hwDrop) return ''
    // data: addresses are for images only, never link targets.
    if (/^\s*data:/i.test(token.attrGet('href') ?? '')) token.attrSet('href', '#')
    for (const [k, v] of Object.entries(profile.linkAttrs ?? {})) token.attrSet(k, v)
    return defaultLinkOpen ? defaultLinkOpen(tokens, idx, options, env, self) : self.renderToken(tokens, idx, options)
  }
  // Escaped characters and entities count as text; line breaks become blanks.
  md.renderer.renderInlineAsText = function (tokens: Token[], options, env): string {
    let out = ''
    for (const t of tokens) {
      if (t.type === 'text' || t.type === 'text_special') out += t.content
      else if (t.type === 'image') out += this.renderInlineAsText(t.children ?? [], options, env)
      else if (t.type === 'softbreak' || t.type === 'hardbreak') out += ' '
    }
    return out
  }
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx]
    const src = token.attrGet('src') ?? ''
    const alt = restore(self.renderInlineAsText(token.children ?? [], options, env), env as RenderEnv)
    const address = profile.imageAddress(src)
    if (address === null) return profile.withoutImage ? profile.withoutImage(alt) : escapeHtml(alt)
    token.attrSet('src', address)
    const title = token.attrGet('title')
    let suffix: string | null = null
    if (title !== null) {
      const t = normTitle(title)
      suffix = profile.optionTitle !== undefined && t === profile.optionTitle ? 'opt' : sizeKeywords[t] ?? null
      if (suffix !== null) token.attrs?.splice(token.attrIndex('title'), 1)
    }
    token.attrJoin('class', 'hw-img-' + (suffix ?? 'lg'))
    profile.imageAttrs?.(token, src)
    token.attrSet('alt', alt)
    // renderToken writes the attributes escaped and takes no children.
    return self.renderToken(tokens, idx, options)
  }
  return md
}

// The standard check of the renderer for links and images (javascript:, vbscript:,
// file: and data: refused, data images of four raster types allowed).
export function standardLink(url: string, md: MarkdownIt): boolean {
  const s = url.trim().toLowerCase()
  void md
  return /^(vbscript|javascript|file|data):/.test(s) ? /^data:image\/(gif|png|jpeg|webp);/.test(s) : true
}

// Renders masked text as blocks, as inline content only, or as blocks with one
// surrounding paragraph dropped (the participants' app's inline form).
export function renderMasked(md: MarkdownIt, text: string, mode: 'block' | 'inline' | 'strip', env: RenderEnv): string {
  if (mode === 'inline') return md.renderInline(text, env)
  const html = md.render(text, env)
  return mode === 'block' ? html : html.replace(/^<p>/, '').replace(/<\/p>\n?$/, '')
}
