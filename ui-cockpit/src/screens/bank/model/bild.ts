// Pictures in Markdown texts and target areas on pictures: the text edits and the area
// rules, apart from the components that drive them.
import { escapeAlt } from '@hallwerk/ui-common/renderMarkdown'
import type { Region } from './options'

export const SIZE_WORDS: Record<'de' | 'en', Record<'orig' | 'sm' | 'md' | 'lg' | 'xl', string>> = {
  de: { orig: 'original', sm: 'klein', md: 'mittel', lg: 'groß', xl: 'sehr groß' },
  en: { orig: 'original', sm: 'small', md: 'medium', lg: 'large', xl: 'extra large' },
}
export const sizeWord = (size: keyof (typeof SIZE_WORDS)['de'], uiLang: string): string => SIZE_WORDS[uiLang === 'de' ? 'de' : 'en'][size]

export const imageLine = (alt: string, name: string): string => `![${escapeAlt(alt)}](media/${name})`

// The text with the collected picture lines put at the selection, each picture on a line of
// its own; `caret` is where the cursor goes afterwards.
export function insertLines(text: string, start: number, end: number, lines: string[]): { text: string; caret: number } {
  const s = Math.min(Math.max(0, start), text.length)
  const e = Math.min(Math.max(s, end), text.length)
  const before = text.slice(0, s)
  const after = text.slice(e)
  let block = lines.map((l) => l + '\n').join('')
  if (after.startsWith('\n')) block = block.slice(0, -1)
  const lead = before !== '' && !before.endsWith('\n') ? '\n' : ''
  const out = before + lead + block + after
  return { text: out, caret: before.length + lead.length + block.length }
}

// A picture reference of the media store, with an optional title or size word after it.
const REF = /!\[((?:\\.|[^\]\\])*)\]\((media\/[^\s)]+)(?:\s+[^)]*)?\)/g

export interface RefAt {
  start: number
  end: number
  alt: string
  src: string
}

// The picture on the cursor's line: the first that ends at or after the cursor's column,
// else the last one of the line.
export function imageAt(text: string, caret: number): RefAt | null {
  const lineStart = text.lastIndexOf('\n', caret - 1) + 1
  const nl = text.indexOf('\n', caret)
  const lineEnd = nl < 0 ? text.length : nl
  const line = text.slice(lineStart, lineEnd)
  const refs: RefAt[] = []
  for (const m of line.matchAll(REF)) refs.push({ start: lineStart + m.index!, end: lineStart + m.index! + m[0].length, alt: m[1], src: m[2] })
  if (!refs.length) return null
  return refs.find((r) => r.end >= caret) ?? refs[refs.length - 1]
}

export function withSize(text: string, caret: number, word: string): { text: string; caret: number } | null {
  const r = imageAt(text, caret)
  if (!r) return null
  const ref = `![${r.alt}](${r.src} ${word})`
  return { text: text.slice(0, r.start) + ref + text.slice(r.end), caret: r.start + ref.length }
}

// ---- target areas -----------------------------------------------------------------------------

export const clamp01 = (v: number) => Math.min(1, Math.max(0, v))
const r3 = (v: number) => Math.round(v * 1000) / 1000

// The area a drag from one point to another leaves, or null when it is too small to keep.
export function finishArea(x0: number, y0: number, x1: number, y1: number): Region | null {
  const [ax, bx] = [clamp01(Math.min(x0, x1)), clamp01(Math.max(x0, x1))]
  const [ay, by] = [clamp01(Math.min(y0, y1)), clamp01(Math.max(y0, y1))]
  if (bx - ax < 0.02 || by - ay < 0.02) return null
  const x = r3(ax)
  const y = r3(ay)
  return { x, y, w: Math.min(r3(bx - ax), r3(1 - x)), h: Math.min(r3(by - ay), r3(1 - y)) }
}
