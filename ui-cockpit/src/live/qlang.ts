// Question texts in a session's question language: a question's language variant (from its
// `i18n`) laid over its own texts. Only non-empty translated texts replace anything, and only
// fields the question itself has; ids and order always stay the question's own.

type Rec = Record<string, unknown>

const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)
const filled = (v: unknown) => v !== undefined && v !== null && v !== ''
const filledText = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

const LISTS = ['choices', 'items', 'categories'] as const
const SCALARS = ['unit', 'ack_yes', 'ack_no', 'url_label', 'label_min', 'label_max', 'x_min', 'x_max', 'y_min', 'y_max'] as const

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

// Options (or a result chart) with the variant's `options_json` laid over them.
export function mergeOptions(own: Rec, variantOptions: unknown): Rec {
  const tr = parseRec(variantOptions)
  const out: Rec = { ...own }
  for (const list of LISTS) {
    const mine: unknown = own[list]
    const theirs: unknown = tr[list]
    if (!Array.isArray(mine) || !Array.isArray(theirs)) continue
    const byId = new Map<unknown, Rec>()
    for (const e of theirs as unknown[]) if (isRec(e)) byId.set(e.id, e)
    out[list] = mine.map((e: unknown) => {
      if (!isRec(e)) return e
      const t = byId.get(e.id)
      if (!t) return e
      const c: Rec = { ...e }
      if (filled(t.text_md)) c.text_md = t.text_md
      if (filled(t.explain)) c.explain = t.explain
      return c
    })
  }
  for (const k of SCALARS) {
    if (!filled(tr[k])) continue
    if (k in own || (k === 'url_label' && 'url' in own)) out[k] = tr[k]
  }
  const quadrants: unknown = own.quadrants
  const trQuadrants: unknown = tr.quadrants
  if (Array.isArray(quadrants) && Array.isArray(trQuadrants))
    out.quadrants = quadrants.map((q: unknown, i: number) => (filledText(trQuadrants[i]) ? trQuadrants[i] : q))
  return out
}

// Any question record (the snapshot's, a review, a preview) keeps its type: only texts change.
export function applyQuestionLang<T extends object | null | undefined>(question: T, lang: string | null | undefined): T {
  if (!question || !lang) return question
  const own: Rec = { ...question }
  const v = parseRec(own.i18n)[lang]
  if (!isRec(v)) return question
  const q: Rec = own
  for (const f of ['title', 'body_md', 'solution_md']) if (filled(v[f])) q[f] = v[f]
  if (isRec(q.options) && v.options_json !== undefined) q.options = mergeOptions(q.options, v.options_json)
  if (isRec(q.chart)) {
    let chart: Rec = q.chart
    if (v.options_json !== undefined) {
      chart = mergeOptions(chart, v.options_json)
      const tr = parseRec(v.options_json)
      if (filled(tr.ack_yes) && 'yes_label' in chart) chart.yes_label = tr.ack_yes
      if (filled(tr.ack_no) && 'no_label' in chart) chart.no_label = tr.ack_no
    }
    const lists: unknown = isRec(chart.gaps_i18n) ? chart.gaps_i18n[lang] : undefined
    const gaps: unknown = chart.gaps
    if (chart.kind === 'cloze' && Array.isArray(lists) && Array.isArray(gaps)) {
      chart = {
        ...chart,
        gaps: gaps.map((g: unknown, i: number) => (Array.isArray(lists[i]) && isRec(g) ? { ...g, solutions: lists[i] } : g)),
      }
    }
    q.chart = chart
  }
  // why: the copy has every field of the question, only texts replaced
  return q as T
}

// A stored question row (texts as JSON) in the given language, with the same shape back.
export function localiseQuestionRow<T extends object | null | undefined>(row: T, lang: string | null | undefined): T {
  if (!row || !lang) return row
  const own: Rec = { ...row }
  const q = applyQuestionLang({ ...own, options: parseRec(own.options_json), i18n: parseRec(own.i18n_json) }, lang)
  const { options, i18n: _i18n, ...rest } = q
  // why: the row's own fields with its texts replaced, options_json written back as text
  return { ...rest, options_json: JSON.stringify(options) } as unknown as T
}

function withUnitTexts(rec: Rec, lang: string): Rec {
  const v = parseRec(rec.i18n)[lang]
  if (!isRec(v)) return rec
  const c: Rec = { ...rec }
  if (filled(v.title)) c.title = v.title
  if (filled(v.preamble_md)) c.preamble_md = v.preamble_md
  return c
}

const questionLangOf = (q: Rec, lang: string): string => (typeof q.lang === 'string' && q.lang !== '' ? q.lang : lang)

// A `session://state` payload with its texts in the session's question language; keys the
// payload does not carry stay absent, so that the merge keeps their old values.
export function localiseSnapshot<T extends object>(payload: T): T {
  if (!isRec(payload)) return payload
  const lang = filledText(payload.question_lang) ? payload.question_lang : 'de'
  const p: Rec = { ...payload }
  for (const k of ['active', 'closed_standing', 'revealed']) {
    const q = p[k]
    if (isRec(q)) p[k] = applyQuestionLang(q, questionLangOf(q, lang))
  }
  if (isRec(p.active_unit)) {
    const u = withUnitTexts(p.active_unit, lang)
    if (Array.isArray(u.questions))
      u.questions = u.questions.map((q: unknown) => (isRec(q) ? applyQuestionLang(q, questionLangOf(q, lang)) : q))
    p.active_unit = u
  }
  if (isRec(p.complexes))
    p.complexes = Object.fromEntries(Object.entries(p.complexes).map(([id, c]) => [id, isRec(c) ? withUnitTexts(c, lang) : c]))
  for (const k of ['stations', 'standing_stations']) {
    const list = p[k]
    if (Array.isArray(list)) p[k] = list.map((s: unknown) => (isRec(s) ? withUnitTexts(s, lang) : s))
  }
  if (Array.isArray(p.playlist))
    p.playlist = p.playlist.map((e: unknown) => {
      if (!isRec(e) || !isRec(e.titles)) return e
      const title = e.titles[lang]
      return filled(title) && title !== e.title ? { ...e, title } : e
    })
  // why: the same keys as the payload, only texts replaced
  return p as T
}
