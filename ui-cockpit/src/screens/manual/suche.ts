// The manual's chapters as plain text, and the search over them: every word of the query
// must occur in a chapter's title or text, ignoring case and accents.
export interface Kapitel {
  nr: string
  title: string
  level: 2 | 3
  text: string
}
export interface Treffer {
  nr: string
  title: string
  snippet: string
}

const HEADING = /^(#{2,3}) (\d+(?:\.\d+)*)\.? (.+)$/

// Markdown's marks taken out, so that the search sees what the reader sees.
export const plain = (md: string): string =>
  md
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/[*_`>|]+/g, ' ')
    .replace(/^\s*(?:-|\d+\.)\s+/gm, '')
    .replace(/^[\s:-]+$/gm, '')
    .replace(/\s+/g, ' ')
    .trim()

export function kapitelListe(markdown: string): Kapitel[] {
  const out: Kapitel[] = []
  let body: string[] = []
  const close = () => {
    const last = out[out.length - 1]
    if (last) last.text = plain(body.join('\n'))
    body = []
  }
  for (const line of markdown.split('\n')) {
    const m = HEADING.exec(line)
    if (m) {
      close()
      out.push({ nr: m[2], title: m[3].trim(), level: m[1].length as 2 | 3, text: '' })
    } else if (out.length) body.push(line)
  }
  close()
  return out
}

const fold = (s: string): string => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase()

export function suchen(kapitel: readonly Kapitel[], query: string, around = 60): Treffer[] {
  const words = fold(query).split(/\s+/).filter(Boolean)
  if (!words.length) return []
  const out: Treffer[] = []
  for (const k of kapitel) {
    const hay = fold(`${k.title} ${k.text}`)
    if (!words.every((w) => hay.includes(w))) continue
    // Folding keeps the length of these texts' letters, so a place found folded is the
    // same place in the text.
    const folded = fold(k.text)
    const at = folded.indexOf(words[0])
    const from = at >= 0 && folded.length === k.text.length ? Math.max(0, at - around) : 0
    const to = from > 0 || at >= 0 ? Math.max(at + words[0].length + around, from + 2 * around) : 2 * around
    const snippet = (from > 0 ? '… ' : '') + k.text.slice(from, to).trim() + (to < k.text.length ? ' …' : '')
    out.push({ nr: k.nr, title: k.title, snippet })
  }
  return out
}
