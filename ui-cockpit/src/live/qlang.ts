// Question texts in a session's question language: a question's language variant (from its
// `i18n`) laid over its own texts. Only non-empty translated texts replace anything, and only
// fields the question itself has; ids and order always stay the question's own.

type Rec = Record<string, any>

const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)
const filled = (v: unknown) => v !== undefined && v !== null && v !== ''
const filledText = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

const LISTS = ['choices', 'items', 'categories'] as const
const SCALARS = ['unit', 'ack_yes', 'ack_no', 'url_label', 'label_min', 'label_max', 'x_min', 'x_max', 'y_min', 'y_max'] as const

function parseRec(v: unknown): Rec {
  if (isRec(v)) return v
  if (typeof v !== 'string' || v === '') return {}
  try {
    const p = JSON.parse(v)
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
    if (!Array.isArray(own[list]) || !Array.isArray(tr[list])) continue
    const byId = new Map<unknown, Rec>()
    for (const e of tr[list]) if (isRec(e)) byId.set(e.id, e)
    out[list] = own[list].map((e: unknown) => {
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
  if (Array.isArray(own.quadrants) && Array.isArray(tr.quadrants))
    out.quadrants = own.quadrants.map((q: unknown, i: number) => (filledText(tr.quadrants[i]) ? tr.quadrants[i] : q))
  return out
}

export function applyQuestionLang<T extends Rec | null | undefined>(question: T, lang: string | null | undefined): T {
  if (!question || !lang) return question
  const i18n = parseRec(question.i18n)
  const v = i18n[lang]
  if (!isRec(v)) return question
  const q: Rec = { ...question }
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
    if (chart.kind === 'cloze' && isRec(chart.gaps_i18n) && Array.isArray(chart.gaps_i18n[lang]) && Array.isArray(chart.gaps)) {
      const lists: unknown[] = chart.gaps_i18n[lang]
      chart = {
        ...chart,
        gaps: chart.gaps.map((g: unknown, i: number) => (Array.isArray(lists[i]) && isRec(g) ? { ...g, solutions: lists[i] } : g)),
      }
    }
    q.chart = chart
  }
  return q as T
}

// A stored question row (texts as JSON) in the given language, with the same shape back.
export function localiseQuestionRow<T extends Rec | null | undefined>(row: T, lang: string | null | undefined): T {
  if (!row || !lang) return row
  const q = applyQuestionLang({ ...row, options: parseRec(row.options_json), i18n: parseRec(row.i18n_json) }, lang)
  const { options, i18n: _i18n, ...rest } = q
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

// A `session://state` payload with its texts in the session's question language; keys the
// payload does not carry stay absent, so that the merge keeps their old values.
export function localiseSnapshot(payload: Rec): Rec {
  if (!isRec(payload)) return payload
  const lang = filledText(payload.question_lang) ? payload.question_lang : 'de'
  const p: Rec = { ...payload }
  for (const k of ['active', 'closed_standing', 'revealed'])
    if (isRec(p[k])) p[k] = applyQuestionLang(p[k], p[k].lang || lang)
  if (isRec(p.active_unit)) {
    const u = withUnitTexts(p.active_unit, lang)
    if (Array.isArray(u.questions))
      u.questions = u.questions.map((q: unknown) => (isRec(q) ? applyQuestionLang(q, q.lang || lang) : q))
    p.active_unit = u
  }
  if (isRec(p.complexes))
    p.complexes = Object.fromEntries(Object.entries(p.complexes).map(([id, c]) => [id, isRec(c) ? withUnitTexts(c, lang) : c]))
  for (const k of ['stations', 'standing_stations'])
    if (Array.isArray(p[k])) p[k] = p[k].map((s: unknown) => (isRec(s) ? withUnitTexts(s, lang) : s))
  if (Array.isArray(p.playlist))
    p.playlist = p.playlist.map((e: unknown) =>
      isRec(e) && isRec(e.titles) && filled(e.titles[lang]) ? { ...e, title: e.titles[lang] } : e,
    )
  return p
}
