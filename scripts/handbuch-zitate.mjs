// The manual's chapter numbers that the program's own texts cite: the help buttons'
// `kapitel`, the quick guide's chapters and every "Handbuch … Abschnitt 2.5" / "manual,
// section 2.5" in the sources; and the chapter numbers the manual's headings carry.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'

const ROOT = new URL('..', import.meta.url).pathname
const FOLDERS = ['ui-cockpit/src', 'ui-common/src', 'ui-student/src', 'src']
const FILES = /\.(vue|ts|json|cpp|hpp)$/
const SKIP = /\.test\.ts$|node_modules/

const NR = String.raw`\d+(?:\.\d+)*`
const PATTERNS = [
  // <HandbuchKnopf kapitel="2.5" />, { kapitel: '2.5' }
  new RegExp(String.raw`kapitel\s*[=:]\s*["'](${NR})["']`, 'g'),
  // the quick guide's weitere('peer', '12.1')
  new RegExp(String.raw`weitere\(\s*'[^']+'\s*,\s*'(${NR})'\s*\)`, 'g'),
]
// "Handbuch, Abschnitt 2.5", "HallWerk-Handbuch Abschnitt 8.12 und 10.9", "manual, section 2.5"
const TEXT = new RegExp(String.raw`(?:Handbuch|manual)[^"'\n]{0,12}?\b(?:Abschnitt|Abschnitte|Kapitel|section|sections|chapter)\s+(${NR}(?:\s*(?:,|und|and)\s*${NR})*)`, 'gi')

function* walk(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (SKIP.test(path)) continue
    if (statSync(path).isDirectory()) yield* walk(path)
    else if (FILES.test(name)) yield path
  }
}

// [{ nr, where }] for every citation in the program's sources.
export function citations(root = ROOT) {
  const out = []
  for (const folder of FOLDERS)
    for (const file of walk(join(root, folder))) {
      const text = readFileSync(file, 'utf8')
      const where = relative(root, file)
      for (const re of PATTERNS) for (const m of text.matchAll(re)) out.push({ nr: m[1], where })
      for (const m of text.matchAll(TEXT)) for (const nr of m[1].split(/\s*(?:,|und|and)\s*/i)) out.push({ nr, where })
    }
  return out
}

// The manual's references to itself: "(Abschnitt 6.3)", "(section 8.4)", "Kapitel 11", "(8.5)".
export function selfReferences(markdown) {
  const out = []
  const re = new RegExp(String.raw`\b(?:Abschnitt|Abschnitten|Kapitel|section|sections|chapter)\s+(${NR}(?:\s*(?:,|und|and)\s*${NR})*)`, 'g')
  for (const m of markdown.matchAll(re)) for (const nr of m[1].split(/\s*(?:,|und|and)\s*/)) out.push(nr)
  return out
}

// The numbers of the level-2 and level-3 headings, in order.
export function headings(markdown) {
  return [...markdown.matchAll(/^#{2,3} (\d+(?:\.\d+)*)\.? (.+)$/gm)].map((m) => ({ nr: m[1], title: m[2].trim() }))
}

export const manual = (lang, root = ROOT) => readFileSync(join(root, `ui-cockpit/src/screens/manual/handbuch.${lang}.md`), 'utf8')
