// Chapter titles of the built-in manual, for the manual buttons' tooltips. The manual's
// texts are large and loaded on first demand, once per language and window.
import { reactive } from 'vue'
import { filterReleased } from '../shared/freigabe'

export type ManualSource = (lang: string) => Promise<string | null | undefined>

// The manual page provides its texts here; without one there are no titles.
let source: ManualSource = async () => null
export function setManualSource(s: ManualSource): void {
  source = s
}

const HEADING = /^#{2,3} (\d+(?:\.\d+)*[a-z]?)\.? (.+)$/

// number → title of every level-2 and level-3 heading that starts with a chapter number.
export function chapterTitles(markdown: string): Map<string, string> {
  const out = new Map<string, string>()
  for (const line of filterReleased(markdown).split('\n')) {
    const m = HEADING.exec(line)
    if (!m) continue
    const title = m[2].replace(/<!--[\s\S]*?-->/g, '').trim()
    if (title && !out.has(m[1])) out.set(m[1], title)
  }
  return out
}

const loaded = reactive(new Map<string, Map<string, string>>())
const started = new Set<string>()

async function load(lang: string): Promise<void> {
  let text: string | null | undefined
  try {
    text = (await source(lang)) ?? (lang === 'en' ? null : await source('en'))
  } catch {
    text = null
  }
  loaded.set(lang, text ? chapterTitles(text) : new Map())
}

// The title, or "" until the language's manual is loaded (the caller's view then updates).
export function chapterTitle(nr: string, lang: string): string {
  if (!started.has(lang)) {
    started.add(lang)
    void load(lang)
  }
  return loaded.get(lang)?.get(nr) ?? ''
}
