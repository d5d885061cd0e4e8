// The built-in manual's texts by language, for the manual page and the chapter titles of the
// manual buttons elsewhere.
import { setManualSource } from '../../lists/handbuchKapitel'

const TEXTS: Record<string, () => Promise<{ default: string }>> = {
  de: () => import('./handbuch.de.md?raw'),
  en: () => import('./handbuch.en.md?raw'),
}

export async function manualText(lang: string): Promise<string> {
  return (await (TEXTS[lang] ?? TEXTS.en)()).default
}

setManualSource(manualText)

// The number a heading's text begins with, followed by a blank or a full stop.
export function headingMatches(text: string, nr: string): boolean {
  const t = text.trim()
  return t.startsWith(nr) && (t.length === nr.length || t[nr.length] === ' ' || t[nr.length] === '.')
}
