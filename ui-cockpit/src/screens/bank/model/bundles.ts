// The texts of a record in every maintained content language while a dialog edits it: one
// bundle per language, the shown one living in the form. All languages rank equally; the
// record's own columns take, field by field, the first language that has the text.
import type { QuestionType } from '@hallwerk/bridge'
import type { EditorModel, Entry } from './options'

export type Bundle = Record<string, string>
// A parsed JSON object (an `i18n_json` or one of its variants): the contract carries these as
// text, so each field is checked where it is read.
export type JsonObject = Record<string, unknown>

const isRec = (v: unknown): v is JsonObject => v !== null && typeof v === 'object' && !Array.isArray(v)
const blank = (v: unknown) => typeof v !== 'string' || v.trim() === ''
const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])
export const bundleFilled = (b: Bundle | undefined): boolean => !!b && Object.values(b).some((v) => !blank(v))

export function parseVariants(json: unknown): JsonObject {
  if (isRec(json)) return json
  if (typeof json !== 'string' || !json) return {}
  try {
    const v = JSON.parse(json)
    return isRec(v) ? v : {}
  } catch {
    return {}
  }
}

export interface BundleIo {
  read: () => Bundle
  write: (b: Bundle) => void
}

// The language logic every editing dialog shares; what a bundle holds and how a variant
// looks is the caller's.
export class LangBundles {
  langs: string[] = []
  editLang = 'de'
  bundles = new Map<string, Bundle>()
  foreign: Record<string, JsonObject> = {}

  constructor(private io: BundleIo) {}

  init(opts: {
    langs: string[]
    contentLang: string
    variants: JsonObject
    base: Bundle
    existing: boolean
    fromVariant: (v: JsonObject) => Bundle
    keepForeign: (v: JsonObject) => JsonObject | null
  }): void {
    this.langs = opts.langs.length ? [...opts.langs] : ['de']
    this.bundles = new Map()
    this.foreign = {}
    for (const l of this.langs) {
      const v = opts.variants[l]
      this.bundles.set(l, opts.fromVariant(isRec(v) ? v : {}))
    }
    for (const [l, v] of Object.entries(opts.variants)) {
      if (this.langs.includes(l) || !isRec(v)) continue
      const kept = opts.keepForeign(v)
      if (kept) this.foreign[l] = kept
    }
    if (!this.langs.some((l) => bundleFilled(this.bundles.get(l)))) this.bundles.set(this.langs[0], { ...opts.base })
    const content = this.langs.includes(opts.contentLang) ? opts.contentLang : this.langs[0]
    this.editLang =
      opts.existing && !bundleFilled(this.bundles.get(content))
        ? (this.langs.find((l) => bundleFilled(this.bundles.get(l))) ?? this.langs[0])
        : content
    this.io.write(this.bundles.get(this.editLang) ?? {})
  }

  switchLang(code: string): void {
    if (code === this.editLang) return
    this.bundles.set(this.editLang, this.io.read())
    this.editLang = code
    this.io.write(this.bundles.get(code) ?? {})
  }

  // Every blank field of the form takes the other language's text; filled ones stay.
  copyFrom(code: string): void {
    const other = this.bundles.get(code) ?? {}
    const now = this.io.read()
    for (const [k, v] of Object.entries(other)) if (blank(now[k]) && !blank(v)) now[k] = v
    this.io.write(now)
  }

  // The current texts of every maintained language, the shown one from the form.
  current(): Map<string, Bundle> {
    const out = new Map(this.bundles)
    out.set(this.editLang, this.io.read())
    return out
  }

  filled(): Record<string, boolean> {
    const cur = this.current()
    return Object.fromEntries(this.langs.map((l) => [l, bundleFilled(cur.get(l))]))
  }

  // Per field the first non-blank text in the order of the languages.
  base(keys?: string[]): Bundle {
    const cur = this.current()
    const all = new Set<string>(keys ?? [])
    if (!keys) for (const b of cur.values()) for (const k of Object.keys(b)) all.add(k)
    const out: Bundle = {}
    for (const k of all) out[k] = this.langs.map((l) => cur.get(l)?.[k]).find((v) => !blank(v)) ?? ''
    return out
  }
}

// ---- records with plain text fields (topics, scenarios) ----------------------------------

export function plainFromVariant(keys: readonly string[]) {
  return (v: JsonObject): Bundle => Object.fromEntries(keys.map((k) => [k, text(v[k])]))
}

export function plainKeepForeign(keys: readonly string[]) {
  return (v: JsonObject): JsonObject | null => {
    const out: JsonObject = {}
    for (const k of keys) if (!blank(v[k])) out[k] = v[k]
    return Object.keys(out).length ? out : null
  }
}

export function collectPlain(b: LangBundles, keys: readonly string[]): { spalten: Bundle; i18n: Record<string, JsonObject> } {
  const i18n: Record<string, JsonObject> = { ...b.foreign }
  for (const [l, bundle] of b.current()) {
    const v: Bundle = {}
    for (const k of keys) if (!blank(bundle[k])) v[k] = bundle[k]
    if (Object.keys(v).length) i18n[l] = v
  }
  return { spalten: b.base([...keys]), i18n }
}

// ---- questions ----------------------------------------------------------------------------

const SCALAR_KEYS = ['title', 'body_md', 'solution_md', 'unit', 'ack_yes', 'ack_no', 'url_label', 'label_min', 'label_max', 'x_min', 'x_max', 'y_min', 'y_max'] as const
const QUADS = ['q_tl', 'q_tr', 'q_bl', 'q_br'] as const

type QuestionTexts = Pick<EditorModel, (typeof SCALAR_KEYS)[number] | (typeof QUADS)[number] | 'choices' | 'categories'>

export function readQuestionBundle(m: QuestionTexts): Bundle {
  const b: Bundle = {}
  for (const k of SCALAR_KEYS) b[k] = m[k]
  for (const k of QUADS) b[k] = m[k]
  for (const e of m.choices) {
    b['t:' + e.id] = e.text_md
    b['e:' + e.id] = e.explain
  }
  for (const c of m.categories) b['k:' + c.id] = c.text_md
  return b
}

export function writeQuestionBundle(m: QuestionTexts, b: Bundle): void {
  for (const k of SCALAR_KEYS) m[k] = b[k] ?? ''
  for (const k of QUADS) m[k] = b[k] ?? ''
  for (const e of m.choices) {
    e.text_md = b['t:' + e.id] ?? ''
    e.explain = b['e:' + e.id] ?? ''
  }
  for (const c of m.categories) c.text_md = b['k:' + c.id] ?? ''
}

// A stored question variant as a bundle: entry texts from any of its lists.
export function questionFromVariant(v: JsonObject): Bundle {
  const b: Bundle = {}
  for (const k of ['title', 'body_md', 'solution_md']) b[k] = text(v[k])
  const o = parseVariants(v.options_json)
  for (const k of SCALAR_KEYS.slice(3)) b[k] = text(o[k])
  const q = list(o.quadrants)
  QUADS.forEach((k, i) => (b[k] = text(q[i])))
  for (const key of ['choices', 'items', 'statements'])
    for (const e of list(o[key])) {
      if (!isRec(e) || typeof e.id !== 'string') continue
      if (typeof e.text_md === 'string') b['t:' + e.id] = e.text_md
      if (key === 'choices' && typeof e.explain === 'string') b['e:' + e.id] = e.explain
    }
  for (const c of list(o.categories))
    if (isRec(c) && typeof c.id === 'string' && typeof c.text_md === 'string') b['k:' + c.id] = c.text_md
  return b
}

// A question's variant as stored: only what a language translates.
export interface VariantEntry {
  id: string
  text_md?: string
  explain?: string
}
type VariantText = 'unit' | 'ack_yes' | 'ack_no' | 'url_label' | 'label_min' | 'label_max' | 'x_min' | 'x_max' | 'y_min' | 'y_max'
export type VariantOptions = Partial<Record<VariantText, string>> & {
  choices?: VariantEntry[]
  items?: VariantEntry[]
  statements?: VariantEntry[]
  categories?: VariantEntry[]
  quadrants?: string[]
}
export interface QuestionVariant {
  title?: string
  body_md?: string
  solution_md?: string
  options_json?: VariantOptions
}

const CHOICE_LIST: readonly QuestionType[] = ['mc_single', 'mc_multi', 'poll', 'poll_multi']
const ITEM_LIST: readonly QuestionType[] = ['order', 'matching', 'ranking', 'budget', 'grid']

// One language's variant of a question as stored: only texts with content, ids those of
// the question's own entries.
export function questionVariant(qtype: QuestionType, b: Bundle, entries: Entry[], categories: Entry[]): QuestionVariant | null {
  const v: QuestionVariant = {}
  const text = (k: string) => b[k] ?? ''
  if (!blank(text('title'))) v.title = text('title').trim()
  if (!blank(text('body_md'))) v.body_md = text('body_md')
  if (!blank(text('solution_md'))) v.solution_md = text('solution_md')
  const o: VariantOptions = {}
  const mc = qtype === 'mc_single' || qtype === 'mc_multi'
  if (CHOICE_LIST.includes(qtype)) {
    const list = entries
      .map((e) => {
        const c: VariantEntry = { id: e.id }
        if (!blank(text('t:' + e.id))) c.text_md = text('t:' + e.id).trim()
        if (mc && !blank(text('e:' + e.id))) c.explain = text('e:' + e.id).trim()
        return c
      })
      .filter((c) => 'text_md' in c || 'explain' in c)
    if (list.length) o.choices = list
  }
  const items = (list: Entry[], prefix: string) =>
    list.filter((e) => !blank(text(prefix + e.id))).map((e) => ({ id: e.id, text_md: text(prefix + e.id) }))
  if (ITEM_LIST.includes(qtype)) {
    const list = items(entries, 't:')
    if (list.length) o.items = list
  }
  if (qtype === 'scale') {
    const list = items(entries, 't:')
    if (list.length) o.statements = list
  }
  if (qtype === 'matching') {
    const list = items(categories, 'k:')
    if (list.length) o.categories = list
  }
  const scalar = (keys: VariantText[]) => {
    for (const k of keys) if (!blank(text(k))) o[k] = text(k)
  }
  if (qtype === 'numeric' || qtype === 'estimate') scalar(['unit'])
  if (qtype === 'info') scalar(['ack_yes', 'ack_no', 'url_label'])
  if (qtype === 'scale') scalar(['label_min', 'label_max'])
  if (qtype === 'grid') {
    scalar(['x_min', 'x_max', 'y_min', 'y_max'])
    const quads = QUADS.map((k) => text(k))
    if (quads.some((q) => !blank(q))) o.quadrants = quads
  }
  if (Object.keys(o).length) v.options_json = o
  return Object.keys(v).length ? v : null
}
