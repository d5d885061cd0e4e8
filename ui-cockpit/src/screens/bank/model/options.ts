// The editor's form state of a question and the two ways between it and the stored
// `options_json`: every type's object is written from one table keyed by the question type,
// so a type without its entry fails the type check.
import type { QuestionRow, QuestionType } from '@hallwerk/bridge'
import { collectVariables, FormulaError, greekNames, parseFormula } from '@hallwerk/ui-common/formula'

export interface Region {
  x: number
  y: number
  w: number
  h: number
}

export interface Entry {
  id: string
  text_md: string
  image: string
  alt: string
  explain: string
  category: string
  free_text?: boolean
  region?: Region | null
}

// A number field as typed: a number, or the empty/unreadable text of the field.
export type NumField = number | string | null

export interface EditorModel {
  qtype: QuestionType
  title: string
  body_md: string
  solution_md: string
  difficulty: number | null
  time_budget_s: number | null
  scenario_id: number | null
  tags: string
  choices: Entry[]
  categories: Entry[]
  correct: string[]
  max_len: NumField
  number_only: boolean
  accept_text: string
  sketch: boolean
  upload: boolean
  upload_types: string[]
  upload_max_mb: number
  upload_max_files: number
  shuffle: boolean
  all_or_nothing: boolean
  answer: NumField
  tolerance: NumField
  unit: string
  reference: NumField
  url: string
  url_label: string
  ack_yes: string
  ack_no: string
  scale_min: NumField
  scale_max: NumField
  label_min: string
  label_max: string
  max_words: NumField
  word_len: NumField
  max_terms: NumField
  live_result: boolean
  confidence: boolean
  segment: boolean
  hs_image: string
  hs_alt: string
  hs_regions: Region[]
  match_image: string
  match_alt: string
  budget_total: NumField
  ideas_max: NumField
  ideas_len: NumField
  formula_answers: string
  formula_vars: string
  x_min: string
  x_max: string
  y_min: string
  y_max: string
  q_tl: string
  q_tr: string
  q_bl: string
  q_br: string
}

export const UPLOAD_TYPES = ['jpg', 'png', 'webp', 'gif', 'heic', 'pdf', 'docx', 'xlsx', 'pptx', 'odt', 'ods', 'odp', 'txt', 'csv', 'md', 'zip'] as const
export const UPLOAD_DEFAULTS = ['jpg', 'png', 'webp', 'gif', 'heic', 'pdf'] as const
export const UPLOAD_SIZES = [5, 10, 20, 50] as const
export const CHOICE_TYPES: readonly QuestionType[] = ['mc_single', 'mc_multi', 'poll', 'poll_multi']
export const MC_TYPES: readonly QuestionType[] = ['mc_single', 'mc_multi']

// Where the editor offers each switch.
export const LIVE_RESULT_TYPES: readonly QuestionType[] = ['poll', 'poll_multi', 'scale', 'wordcloud', 'ranking', 'budget', 'grid']
export const SEGMENT_TYPES: readonly QuestionType[] = ['poll']
const CONFIDENCE_TYPES: readonly QuestionType[] = ['mc_single', 'mc_multi', 'numeric', 'order', 'matching', 'cloze', 'formula']
export const offersConfidence = (m: Pick<EditorModel, 'qtype' | 'hs_regions'>): boolean =>
  CONFIDENCE_TYPES.includes(m.qtype) || (m.qtype === 'hotspot' && m.hs_regions.length > 0)

// ---- entry ids --------------------------------------------------------------------

// New entries are c1, c2, …; after loading, the counter goes past every id of that form, so
// that an added entry never takes an id answers of earlier sessions point to.
export class IdCounter {
  next = 1
  take(): string {
    return 'c' + this.next++
  }
  pastIds(ids: Iterable<string>): void {
    let max = 0
    for (const id of ids) {
      const m = /^c(\d+)$/.exec(id)
      if (m) max = Math.max(max, Number(m[1]))
    }
    this.next = max + 1
  }
}

export const emptyEntry = (id: string): Entry => ({ id, text_md: '', image: '', alt: '', explain: '', category: '' })

export function newModel(ids: IdCounter, scenarioId: number | null = null): EditorModel {
  return {
    qtype: 'mc_single',
    title: '',
    body_md: '',
    solution_md: '',
    difficulty: null,
    time_budget_s: null,
    scenario_id: scenarioId,
    tags: '',
    choices: [emptyEntry(ids.take()), emptyEntry(ids.take())],
    categories: [emptyEntry(ids.take()), emptyEntry(ids.take())],
    correct: [],
    max_len: 500,
    number_only: false,
    accept_text: '',
    sketch: false,
    upload: false,
    upload_types: [...UPLOAD_DEFAULTS],
    upload_max_mb: 20,
    upload_max_files: 1,
    shuffle: false,
    all_or_nothing: false,
    answer: null,
    tolerance: 0,
    unit: '',
    reference: null,
    url: '',
    url_label: '',
    ack_yes: '',
    ack_no: '',
    scale_min: 1,
    scale_max: 5,
    label_min: '',
    label_max: '',
    max_words: 3,
    word_len: 30,
    max_terms: null,
    live_result: false,
    confidence: false,
    segment: false,
    hs_image: '',
    hs_alt: '',
    hs_regions: [],
    match_image: '',
    match_alt: '',
    budget_total: 100,
    ideas_max: 3,
    ideas_len: 140,
    formula_answers: '',
    formula_vars: '',
    x_min: '',
    x_max: '',
    y_min: '',
    y_max: '',
    q_tl: '',
    q_tr: '',
    q_bl: '',
    q_br: '',
  }
}

// ---- stored options → form --------------------------------------------------------

// Stored options as read: the contract carries `options_json` as text, so every field is
// checked where the form takes it.
type JsonObject = Record<string, unknown>
const isRec = (v: unknown): v is JsonObject => v !== null && typeof v === 'object' && !Array.isArray(v)
const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '')
const num = (v: unknown, dflt: NumField): NumField => (typeof v === 'number' && Number.isFinite(v) ? v : dflt)
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])

export function parseOptions(json: unknown): JsonObject {
  if (isRec(json)) return json
  if (typeof json !== 'string' || !json) return {}
  try {
    const v = JSON.parse(json)
    return isRec(v) ? v : {}
  } catch {
    return {}
  }
}

function toRegion(v: unknown): Region | null {
  if (!isRec(v)) return null
  const { x, y, w, h } = v
  const fin = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n)
  return fin(x) && fin(y) && fin(w) && fin(h) ? { x, y, w, h } : null
}

function toEntry(v: unknown, ids: IdCounter): Entry {
  const r = isRec(v) ? v : {}
  const e: Entry = {
    id: str(r.id) || ids.take(),
    text_md: str(r.text_md),
    image: str(r.image),
    alt: str(r.alt),
    explain: str(r.explain),
    category: str(r.category),
  }
  if (r.free_text === true) e.free_text = true
  const region = toRegion(r.region)
  if (region) e.region = region
  return e
}

function entryList(list: unknown, ids: IdCounter): Entry[] | null {
  return Array.isArray(list) ? list.map((v) => toEntry(v, ids)) : null
}

// The list of the form for a type: choices for the choice types and as the fallback,
// items (order: in the correct order), statements for scale.
function storedList(qtype: QuestionType, o: JsonObject, ids: IdCounter): Entry[] | null {
  if (qtype === 'order') {
    const items = entryList(o.items, ids)
    if (!items) return entryList(o.choices, ids)
    if (!Array.isArray(o.correct_order)) return items
    const byId = new Map(items.map((e) => [e.id, e]))
    return o.correct_order.map((id: unknown) => byId.get(str(id))).filter((e): e is Entry => !!e)
  }
  if (qtype === 'scale') return entryList(o.statements, ids) ?? []
  if (['ranking', 'budget', 'grid', 'matching'].includes(qtype)) return entryList(o.items, ids) ?? entryList(o.choices, ids)
  return entryList(o.choices, ids)
}

export interface UiTexts {
  yes: string
  no: string
}

// The form of a stored question's options. `ui` gives the button labels that a stored
// yes/no notice without labels shows.
export function optionsToModel(qtype: QuestionType, optionsJson: QuestionRow['options_json'] | null, ids: IdCounter, ui: UiTexts): Partial<EditorModel> {
  const o = parseOptions(optionsJson)
  const m: Partial<EditorModel> = {}
  m.choices = storedList(qtype, o, ids) ?? [emptyEntry(ids.take()), emptyEntry(ids.take())]
  m.categories = entryList(o.categories, ids) ?? [emptyEntry(ids.take()), emptyEntry(ids.take())]
  m.correct = list(o.correct).map(str)
  m.max_len = num(o.max_len, 500)
  m.number_only = o.number_only === true
  m.sketch = o.sketch === true
  m.upload = o.upload === true
  m.shuffle = o.shuffle === true
  m.all_or_nothing = o.all_or_nothing === true
  m.answer = num(o.answer, null)
  m.tolerance = num(o.tolerance, 0)
  m.unit = str(o.unit)
  m.reference = num(o.reference, null)
  m.url = str(o.url)
  m.url_label = str(o.url_label)
  m.label_min = str(o.label_min)
  m.label_max = str(o.label_max)
  m.x_min = str(o.x_min)
  m.x_max = str(o.x_max)
  m.y_min = str(o.y_min)
  m.y_max = str(o.y_max)
  m.max_words = num(o.max_words, 3)
  m.live_result = o.live_result === true
  m.confidence = o.confidence === true
  m.segment = o.segment === true
  m.accept_text = qtype === 'open' ? list(o.accept).map(str).join('\n') : ''
  m.upload_types = list(o.upload_types).length ? list(o.upload_types).map(str) : [...UPLOAD_DEFAULTS]
  const mb = o.upload_max_mb
  m.upload_max_mb = typeof mb === 'number' && (UPLOAD_SIZES as readonly number[]).includes(mb) ? mb : 20
  const files = o.upload_max_files
  m.upload_max_files = typeof files === 'number' && Number.isInteger(files) && files >= 1 && files <= 5 ? files : 1
  m.scale_min = num(o.min, 1)
  m.scale_max = num(o.max, 5)
  m.word_len = qtype === 'wordcloud' ? num(o.max_len, 30) : 30
  m.max_terms = qtype === 'wordcloud' ? num(o.max_terms, null) : null
  m.budget_total = qtype === 'budget' ? num(o.total, 100) : 100
  m.ideas_max = qtype === 'ideas' ? num(o.max_ideas, 3) : 3
  m.ideas_len = qtype === 'ideas' ? num(o.max_len, 140) : 140
  m.formula_answers = qtype === 'formula' ? list(o.answers).map(str).join('\n') : ''
  m.formula_vars = qtype === 'formula' ? list(o.variables).map(str).join(', ') : ''
  const q = list(o.quadrants)
  ;[m.q_tl, m.q_tr, m.q_bl, m.q_br] = [str(q[0]), str(q[1]), str(q[2]), str(q[3])]
  m.match_image = qtype === 'matching' ? str(o.image) : ''
  m.match_alt = qtype === 'matching' ? str(o.alt) : ''
  m.hs_image = qtype === 'hotspot' ? str(o.image) : ''
  m.hs_alt = qtype === 'hotspot' ? str(o.alt) : ''
  m.hs_regions = qtype === 'hotspot' ? list(o.regions).map(toRegion).filter((r): r is Region => !!r) : []
  const ack = str(o.ack)
  m.ack_yes = typeof o.ack_yes === 'string' ? o.ack_yes : ack === 'yesno' ? ui.yes : ack === 'none' ? '' : 'OK'
  m.ack_no = typeof o.ack_no === 'string' ? o.ack_no : ack === 'yesno' ? ui.no : ''
  return m
}

// Every id of the form c<n> in a model's lists.
export function modelIds(m: Pick<EditorModel, 'choices' | 'categories'>): string[] {
  return [...m.choices, ...m.categories].map((e) => e.id)
}

// ---- form → options_json ----------------------------------------------------------

// An empty field or an unreadable number is "missing".
export function readNum(v: NumField): number | undefined {
  if (v === null || v === undefined) return undefined
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined
  const t = v.trim().replace(',', '.')
  if (t === '') return undefined
  const n = Number(t)
  return Number.isFinite(n) ? n : undefined
}

const trimmed = (s: string) => s.trim()
const hasText = (s: string) => s.trim() !== ''

// A link as stored: schemes stay, an e-mail address gets mailto:, anything else https://.
export function normaliseLink(text: string): string {
  const t = text.trim()
  if (t === '') return ''
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(t)) return t
  if (/^[^@/?#\s]+@[^@/?#\s]+$/.test(t)) return 'mailto:' + t
  return 'https://' + t
}

function pictured(e: Entry, out: StoredEntry): StoredEntry {
  if (e.image) {
    out.image = e.image
    if (hasText(e.alt)) out.alt = e.alt.trim()
  }
  return out
}

const plainItems = (list: Entry[]) => list.map((e) => ({ id: e.id, text_md: e.text_md }))
const flag = (out: StoredOptions, key: Flag, on: boolean) => {
  if (on) out[key] = true
}

// The accepted answers: trimmed lines, no empty ones and no repeats in any letter case,
// the first 20.
export function acceptList(text: string): string[] {
  const seen = new Set<string>()
  const out: string[] = []
  for (const line of text.split('\n')) {
    const t = line.trim()
    if (!t || seen.has(t.toLowerCase())) continue
    seen.add(t.toLowerCase())
    out.push(t)
  }
  return out.slice(0, 20)
}

// The variables a formula question stores (see the read-back below).
export function formulaVariables(answers: string, vars: string): string[] {
  const named = vars.split(/[\s,;]+/).filter(Boolean)
  if (named.length) return named
  const lines = answers.split('\n').map(trimmed).filter(Boolean)
  const found = new Set<string>()
  for (const line of lines)
    for (const run of line.match(/[A-Za-z]+/g) ?? []) for (const g of greekNames) if (run.includes(g)) found.add(g)
  if (!found.size) return []
  const all = new Set(found)
  for (const line of lines) {
    try {
      for (const v of collectVariables(parseFormula(line, [...found]))) all.add(v)
    } catch (e) {
      if (!(e instanceof FormulaError)) throw e
    }
  }
  all.delete('e')
  return [...all].sort()
}

export interface ReadBack {
  line: string
  tex?: string
  error?: string
}

// How the editor reads each solution line back.
export function formulaReadBack(answers: string, vars: string, toTeX: (n: ReturnType<typeof parseFormula>) => string): ReadBack[] {
  const list = formulaVariables(answers, vars)
  return answers
    .split('\n')
    .map(trimmed)
    .filter(Boolean)
    .map((line) => {
      try {
        let known = list
        if (!known.length) {
          const own = collectVariables(parseFormula(line))
          own.delete('e')
          known = [...own]
        }
        return { line, tex: toTeX(parseFormula(line, known)) }
      } catch (e) {
        if (e instanceof FormulaError) return { line, error: e.message }
        throw e
      }
    })
}

// The stored options as the editor writes them, every type's keys in one record; each
// builder below sets those of its type.
export interface StoredEntry {
  id: string
  text_md: string
  image?: string
  alt?: string
  explain?: string
  free_text?: boolean
  category?: string
  region?: Region
}
type Flag = 'shuffle' | 'all_or_nothing' | 'confidence' | 'live_result' | 'segment' | 'number_only' | 'sketch'
export type StoredOptions = Partial<Record<Flag, true>> & {
  choices?: StoredEntry[]
  correct?: string[]
  items?: StoredEntry[]
  correct_order?: string[]
  statements?: StoredEntry[]
  categories?: StoredEntry[]
  max_len?: number
  accept?: string[]
  upload?: true
  upload_types?: string[]
  upload_max_mb?: number
  upload_max_files?: number
  url?: string
  url_label?: string
  ack?: 'none' | 'ok' | 'yesno'
  ack_yes?: string
  ack_no?: string
  min?: number
  max?: number
  label_min?: string
  label_max?: string
  image?: string
  alt?: string
  regions?: Region[]
  max_words?: number
  max_terms?: number
  answer?: number
  tolerance?: number
  unit?: string
  reference?: number | null
  total?: number
  max_ideas?: number
  x_min?: string
  x_max?: string
  y_min?: string
  y_max?: string
  quadrants?: string[]
  answers?: string[]
  variables?: string[]
}

type Builder = (m: EditorModel) => StoredOptions

function choicesOptions(m: EditorModel): StoredOptions {
  const mc = MC_TYPES.includes(m.qtype)
  const out: StoredOptions = {
    choices: m.choices.map((e) => {
      const c = pictured(e, { id: e.id, text_md: e.text_md })
      if (mc && hasText(e.explain)) c.explain = e.explain.trim()
      if (!mc && e.free_text) c.free_text = true
      return c
    }),
  }
  if (mc) out.correct = m.choices.map((e) => e.id).filter((id) => m.correct.includes(id))
  flag(out, 'shuffle', m.shuffle)
  if (m.qtype === 'mc_multi') flag(out, 'all_or_nothing', m.all_or_nothing)
  if (mc) flag(out, 'confidence', m.confidence)
  else {
    flag(out, 'live_result', m.live_result)
    if (m.qtype === 'poll') flag(out, 'segment', m.segment)
  }
  return out
}

const BUILD: { [K in QuestionType]: Builder } = {
  mc_single: choicesOptions,
  mc_multi: choicesOptions,
  poll: choicesOptions,
  poll_multi: choicesOptions,
  open(m) {
    const out: StoredOptions = { max_len: readNum(m.max_len) ?? 500 }
    flag(out, 'number_only', m.number_only)
    const accept = acceptList(m.accept_text)
    if (accept.length) out.accept = accept
    flag(out, 'sketch', m.sketch)
    if (m.upload) {
      out.upload = true
      const chosen = UPLOAD_TYPES.filter((t) => m.upload_types.includes(t))
      const isDefault = chosen.length === UPLOAD_DEFAULTS.length && UPLOAD_DEFAULTS.every((t) => chosen.includes(t))
      if (chosen.length && !isDefault) out.upload_types = chosen
      if (m.upload_max_mb !== 20) out.upload_max_mb = m.upload_max_mb
      if (m.upload_max_files > 1) out.upload_max_files = m.upload_max_files
    }
    return out
  },
  cloze(m) {
    const out: StoredOptions = {}
    flag(out, 'confidence', m.confidence)
    return out
  },
  info(m) {
    const url = normaliseLink(m.url)
    const yes = m.ack_yes.trim()
    const no = m.ack_no.trim()
    const out: StoredOptions = { url, ack: !yes ? 'none' : no ? 'yesno' : 'ok', ack_yes: yes, ack_no: no }
    if (url && hasText(m.url_label)) out.url_label = m.url_label.trim()
    return out
  },
  scale(m) {
    const out: StoredOptions = {
      min: readNum(m.scale_min) ?? 1,
      max: readNum(m.scale_max) ?? 5,
      label_min: m.label_min.trim(),
      label_max: m.label_max.trim(),
    }
    const st = m.choices.filter((e) => hasText(e.text_md))
    if (st.length) out.statements = plainItems(st)
    flag(out, 'live_result', m.live_result)
    return out
  },
  hotspot(m) {
    const out: StoredOptions = { image: m.hs_image }
    if (hasText(m.hs_alt)) out.alt = m.hs_alt.trim()
    if (m.hs_regions.length) out.regions = m.hs_regions.map((r) => ({ x: r.x, y: r.y, w: r.w, h: r.h }))
    if (m.hs_regions.length) flag(out, 'confidence', m.confidence)
    return out
  },
  wordcloud(m) {
    const out: StoredOptions = { max_words: readNum(m.max_words) ?? 3, max_len: readNum(m.word_len) ?? 30 }
    const terms = readNum(m.max_terms)
    if (terms !== undefined) out.max_terms = terms
    flag(out, 'live_result', m.live_result)
    return out
  },
  numeric(m) {
    const out: StoredOptions = { answer: readNum(m.answer) ?? 0, tolerance: readNum(m.tolerance) ?? 0, unit: m.unit }
    flag(out, 'confidence', m.confidence)
    return out
  },
  estimate: (m) => ({ unit: m.unit, reference: readNum(m.reference) ?? null }),
  order(m) {
    const out: StoredOptions = { items: plainItems(m.choices), correct_order: m.choices.map((e) => e.id) }
    flag(out, 'confidence', m.confidence)
    return out
  },
  ranking(m) {
    const out: StoredOptions = { items: plainItems(m.choices) }
    flag(out, 'live_result', m.live_result)
    return out
  },
  budget(m) {
    const out: StoredOptions = { items: plainItems(m.choices), total: readNum(m.budget_total) ?? 100 }
    flag(out, 'live_result', m.live_result)
    return out
  },
  ideas: (m) => ({ max_ideas: readNum(m.ideas_max) ?? 3, max_len: readNum(m.ideas_len) ?? 140 }),
  grid(m) {
    const out: StoredOptions = {}
    const items = m.choices.filter((e) => hasText(e.text_md)).map((e) => ({ id: e.id, text_md: e.text_md.trim() }))
    if (items.length) out.items = items
    Object.assign(out, { x_min: m.x_min.trim(), x_max: m.x_max.trim(), y_min: m.y_min.trim(), y_max: m.y_max.trim() })
    const quads = [m.q_tl, m.q_tr, m.q_bl, m.q_br].map(trimmed)
    if (quads.some(Boolean)) out.quadrants = quads
    flag(out, 'live_result', m.live_result)
    return out
  },
  formula(m) {
    const out: StoredOptions = { answers: m.formula_answers.split('\n').map(trimmed).filter(Boolean) }
    const vars = formulaVariables(m.formula_answers, m.formula_vars)
    if (vars.length) out.variables = vars
    return out
  },
  matching(m) {
    const picture = !!m.match_image
    const out: StoredOptions = {}
    if (picture) {
      out.image = m.match_image
      if (hasText(m.match_alt)) out.alt = m.match_alt.trim()
    }
    out.categories = m.categories.map((c) => {
      const r = pictured(c, { id: c.id, text_md: c.text_md })
      if (picture && c.region) r.region = { ...c.region }
      return r
    })
    out.items = m.choices.map((e) => pictured(e, { id: e.id, text_md: e.text_md, category: e.category }))
    flag(out, 'confidence', m.confidence)
    return out
  },
}

export function buildOptions(m: EditorModel): StoredOptions {
  return BUILD[m.qtype](m)
}

// ---- the type switch ----------------------------------------------------------------

// Choice lists set aside when a choice type becomes a scale, brought back when the scale
// goes back without a typed statement.
export function switchType(m: EditorModel, to: QuestionType, aside: { list: Entry[] | null }, ids: IdCounter): void {
  const from = m.qtype
  if (from === to) return
  if (CHOICE_TYPES.includes(from) && to === 'scale') {
    aside.list = m.choices
    m.choices = []
  } else if (from === 'scale' && CHOICE_TYPES.includes(to) && aside.list && !m.choices.some((e) => hasText(e.text_md))) {
    m.choices = aside.list
    aside.list = null
  }
  m.qtype = to
  if (to !== 'scale' && m.choices.length < 2) while (m.choices.length < 2) m.choices.push(emptyEntry(ids.take()))
}

// ---- cloze ---------------------------------------------------------------------------

// A spreadsheet selection (tab-separated lines) as a Markdown table appended to the text;
// null when the clipboard holds no table.
export function appendClipboardTable(text: string, clip: string): string | null {
  const lines = clip
    .replace(/\r/g, '')
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => l.split('\t'))
  if (!lines.length || lines[0].length < 2) return null
  const n = Math.max(...lines.map((l) => l.length))
  const row = (cells: string[]) =>
    '| ' + Array.from({ length: n }, (_, i) => (cells[i] ?? '').trim().replace(/\|/g, '\\|')).join(' | ') + ' |'
  const table = [row(lines[0]), '|' + Array(n).fill('---').join('|') + '|', ...lines.slice(1).map(row)].join('\n')
  const sep = text === '' || text.endsWith('\n\n') ? '' : text.endsWith('\n') ? '\n' : '\n\n'
  return text + sep + table + '\n'
}

// The number of gaps of a cloze text: each shortest {{…}} span, also across lines.
export const gapCount = (body: string): number => (body.match(/\{\{[\s\S]*?\}\}/g) ?? []).length

// ---- scale templates -----------------------------------------------------------------

export const SCALE_TEMPLATES: { key: string; min: number; max: number; de: [string, string]; en: [string, string] }[] = [
  { key: 'zustimmung', min: 1, max: 5, de: ['trifft nicht zu', 'trifft voll zu'], en: ['does not apply', 'fully applies'] },
  { key: 'haeufigkeit', min: 1, max: 5, de: ['nie', 'immer'], en: ['never', 'always'] },
  { key: 'wichtigkeit', min: 1, max: 5, de: ['unwichtig', 'sehr wichtig'], en: ['unimportant', 'very important'] },
  { key: 'schwierigkeit', min: 1, max: 5, de: ['sehr leicht', 'sehr schwer'], en: ['very easy', 'very hard'] },
  { key: 'sicherheit', min: 1, max: 5, de: ['gar nicht sicher', 'sehr sicher'], en: ['not at all confident', 'very confident'] },
  { key: 'verstaendlichkeit', min: 1, max: 5, de: ['unverständlich', 'sehr verständlich'], en: ['unclear', 'very clear'] },
  { key: 'nutzen', min: 1, max: 5, de: ['kein Nutzen', 'großer Nutzen'], en: ['no use', 'great use'] },
  { key: 'tempo', min: -2, max: 2, de: ['viel zu langsam', 'viel zu schnell'], en: ['much too slow', 'much too fast'] },
  { key: 'schulnote', min: 1, max: 6, de: ['sehr gut', 'ungenügend'], en: ['very good', 'insufficient'] },
  { key: 'wahrscheinlichkeit', min: 0, max: 10, de: ['ausgeschlossen', 'sicher'], en: ['impossible', 'certain'] },
  { key: 'empfehlung', min: 0, max: 10, de: ['unwahrscheinlich', 'sehr wahrscheinlich'], en: ['unlikely', 'very likely'] },
]

// ---- checks before a save --------------------------------------------------------------

export type SaveBlock = 'infoButtons' | 'scaleOne' | null

export function saveBlock(m: EditorModel): SaveBlock {
  if (m.qtype === 'info' && hasText(m.ack_no) && !hasText(m.ack_yes)) return 'infoButtons'
  if (m.qtype === 'scale' && m.choices.filter((e) => hasText(e.text_md)).length === 1) return 'scaleOne'
  return null
}

// The relay's limit on what one device may send: files per answer × size above 64 MB.
export const relayTooLarge = (m: Pick<EditorModel, 'upload' | 'upload_max_files' | 'upload_max_mb'>): boolean =>
  m.upload && m.upload_max_files * m.upload_max_mb > 64
