// The content language of the cockpit (the language questions, scenarios and playlists are
// shown and played in, apart from the interface language) and the choice of a record's
// texts in it. Every loc… function returns a new object; a field keeps its own text where the
// language has no non-empty translation.
import { computed } from 'vue'
import { usePref } from '../prefs/usePrefs'
import { localiseQuestionRow } from '../live/qlang'
import { ADDABLE_LANGUAGES } from './languages'
import { sortByLabel } from './sortierung'
import { uiLocale } from './uiLocale'
import { courseList } from '@hallwerk/client/courses'

type Rec = Record<string, unknown>
export interface LangOption {
  value: string
  label: string
}

const namers = new Map<string, Intl.DisplayNames>()

function displayName(code: string, inLocale: string): string | undefined {
  try {
    let namer = namers.get(inLocale)
    if (!namer) namers.set(inLocale, (namer = new Intl.DisplayNames([inLocale], { type: 'language', fallback: 'none' })))
    const name = namer.of(code)
    return name && name.toLowerCase() !== code.toLowerCase() ? name : undefined
  } catch {
    return undefined
  }
}

// The name of a language in the interface language, or nothing when the platform has none.
export const languageName = (code: string): string | undefined => displayName(code, uiLocale())

export function languageChoices(exclude: readonly string[] = []): LangOption[] {
  const seen = new Set<string>()
  const out: LangOption[] = []
  for (const code of ADDABLE_LANGUAGES) {
    if (exclude.includes(code)) continue
    const name = languageName(code)
    if (!name) continue
    const own = displayName(code, code)
    const label = own && own !== name ? `${name} — ${own}` : name
    if (seen.has(label)) continue
    seen.add(label)
    out.push({ value: code, label })
  }
  return sortByLabel(out)
}

// A record's own fields, to be read by name.
const fieldsOf = (v: object): Rec => ({ ...v })
const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)

function parseRec(v: unknown): Rec {
  if (isRec(v)) return v
  if (typeof v !== 'string' || v === '') return {}
  try {
    const p: unknown = JSON.parse(v)
    return isRec(p) ? p : {}
  } catch {
    return {}
  }
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

// One entry of a texts object: an object of fields, or (in the titles of list rows) the text.
function fieldOf(entry: unknown, field: string): unknown {
  if (typeof entry === 'string') return field === 'title' ? entry : undefined
  return entry !== null && typeof entry === 'object' ? (entry as Rec)[field] : undefined
}

const langsPref = () => usePref<'content.langs', LangOption[]>('content.langs')

// The maintained languages in fallback order; German alone when the list is empty.
const maintained = computed<LangOption[]>(() => {
  const stored = langsPref().value
  return Array.isArray(stored) && stored.length ? stored : [{ value: 'de', label: 'Deutsch' }]
})
export const contentLangs = computed<LangOption[]>(() =>
  maintained.value.map((l) => ({ value: l.value, label: languageName(l.value) ?? (l.label || l.value.toUpperCase()) })),
)

// The codes alone: they need no language names, whose first look-up loads the platform's
// tables (some 30 ms while the first page is drawn).
const codes = computed(() => maintained.value.map((l) => l.value))
export const contentLangCodes = (): string[] => [...codes.value]

// A field the record does not have stays absent unless a translation brings it.
function put(out: Rec, key: string, value: unknown): void {
  if (value !== undefined) out[key] = value
}

const courseTexts = new Map<number, string>()

export async function loadCourseNames(): Promise<void> {
  try {
    for (const c of await courseList()) courseTexts.set(c.id, c.i18n_json)
  } catch {
    /* names stay as stored */
  }
}

export function useContentLang() {
  const contentLang = usePref('content.lang')
  const questionLang = usePref('playlists.questionLang')
  const lang = () => contentLang.value || 'de'

  // The field's text in the language, else the fallback as it is.
  function locField<T>(fallback: T, json: unknown, field: string, code: string = lang()): T | string {
    const v = fieldOf(parseRec(json)[code], field)
    return nonEmpty(v) ? v : fallback
  }

  // Lays the fields of one texts object over the record's own.
  function over(row: Rec, json: unknown, fields: [string, string][]): Rec {
    const out: Rec = { ...row }
    for (const [target, field] of fields) put(out, target, locField(row[target], json, field))
    return out
  }
  // Each loc… function keeps the record's type: only texts change (locMeta adds `langs`).
  function locMeta<T extends object>(record: T): T & { langs: string[] }
  function locMeta(record: object): object {
    const row = fieldsOf(record)
    const titles = parseRec(row.titles_json ?? row.i18n_json)
    const out: Rec = { ...row, langs: contentLangCodes().filter((c) => nonEmpty(fieldOf(titles[c], 'title'))) }
    put(out, 'title', locField(row.title, titles, 'title'))
    put(out, 'scenario_title', locField(row.scenario_title, row.scenario_titles_json, 'title'))
    return out
  }
  function locQuestion<T extends object>(question: T): T
  function locQuestion(question: object): object {
    const own = fieldsOf(question)
    const q: Rec = localiseQuestionRow({ ...own }, lang())
    put(q, 'scenario_title', locField(own.scenario_title, own.scenario_titles_json, 'title'))
    return q
  }
  function locScenario<T extends object>(scenario: T): T
  function locScenario(scenario: object): object {
    const s = fieldsOf(scenario)
    return over(s, s.i18n_json, [['title', 'title'], ['body_md', 'body_md']])
  }
  function locNode<T extends object>(node: T): T
  function locNode(record: object): object {
    const node = fieldsOf(record)
    const out = over(node, node.i18n_json, [['name', 'name'], ['preamble_md', 'preamble_md']])
    put(out, 'scenario_title', locField(node.scenario_title, node.scenario_i18n, 'title'))
    put(out, 'scenario_md', locField(node.scenario_md, node.scenario_i18n, 'body_md'))
    return out
  }
  function locRoot<T extends object>(root: T): T
  function locRoot(record: object): object {
    const root = fieldsOf(record)
    const out = over(root, root.i18n_json, [['name', 'name']])
    put(out, 'topic_name', locField(root.topic_name, root.topic_i18n_json, 'name'))
    put(out, 'course_name', locField(root.course_name, root.course_i18n_json, 'name'))
    return out
  }
  function locCourse<T extends object>(course: T): T
  function locCourse(course: object): object {
    const c = fieldsOf(course)
    return over(c, c.i18n_json, [['name', 'name'], ['description', 'description']])
  }

  return {
    contentLang,
    // The next session start proposes the same question language.
    setContentLang(code: string) {
      contentLang.value = code
      questionLang.value = code
    },
    locField,
    locMeta,
    locQuestion,
    locScenario,
    locNode,
    locRoot,
    locCourse,
    locCourseName: (courseId: number | null | undefined, name: string): string =>
      courseId === null || courseId === undefined ? name : locField(name, courseTexts.get(courseId), 'name'),
  }
}
