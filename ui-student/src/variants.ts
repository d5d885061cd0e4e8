// Language variants of questions, units and reveals, always derived from the
// messages as received so that a language switch needs no round trip.

import type { Protocol } from '@hallwerk/bridge'

type Obj = Record<string, any>

const FIELDS = ['unit', 'ack_yes', 'ack_no', 'url_label', 'label_min', 'label_max', 'x_min', 'x_max', 'y_min', 'y_max']

function parseOptions(v: unknown): Obj | null {
  if (typeof v === 'string') {
    try {
      const o = JSON.parse(v)
      return o && typeof o === 'object' ? o : null
    } catch {
      return null
    }
  }
  return v && typeof v === 'object' ? (v as Obj) : null
}

export function mergeOptions(base: Obj | null | undefined, variant: Obj | null): Obj | null | undefined {
  if (!base || !variant) return base
  const out: Obj = { ...base }
  for (const list of ['choices', 'items', 'categories']) {
    if (!Array.isArray(base[list]) || !Array.isArray(variant[list])) continue
    const byId = new Map<string, Obj>(variant[list].filter((e: Obj) => e && e.id !== undefined).map((e: Obj) => [e.id, e]))
    out[list] = base[list].map((e: Obj) => {
      const v = byId.get(e?.id)
      if (!v) return e
      const m = { ...e }
      if (v.text_md !== undefined) m.text_md = v.text_md
      if (v.explain !== undefined) m.explain = v.explain
      return m
    })
  }
  for (const f of FIELDS) {
    const set = variant[f] !== undefined && variant[f] !== null && variant[f] !== ''
    const exists = f in base || (f === 'url_label' && 'url' in base)
    if (set && exists) out[f] = variant[f]
  }
  if (Array.isArray(base.quadrants) && Array.isArray(variant.quadrants)) {
    out.quadrants = base.quadrants.map((q: unknown, i: number) => {
      const v = variant.quadrants[i]
      return typeof v === 'string' && v.trim() !== '' ? v : q
    })
  }
  return out
}

function variantOf(i18n: unknown, lang: string): Obj | null {
  if (!i18n || typeof i18n !== 'object') return null
  const v = (i18n as Obj)[lang]
  return v && typeof v === 'object' ? v : null
}

const nonEmpty = (s: unknown): s is string => typeof s === 'string' && s !== ''

export function questionIn(q: Obj | null, lang: string): Obj | null {
  if (!q) return q
  const v = variantOf(q.i18n, lang)
  if (!v) return { ...q }
  const out: Obj = { ...q }
  if (nonEmpty(v.title)) out.title = v.title
  if (nonEmpty(v.body_md)) out.body_md = v.body_md
  if (nonEmpty(v.solution_md)) out.solution_md = v.solution_md
  out.options = mergeOptions(q.options, parseOptions(v.options_json))
  return out
}

export function unitIn(u: Obj | null, lang: string): Obj | null {
  if (!u) return u
  const v = variantOf(u.i18n, lang)
  const out: Obj = { ...u, questions: (u.questions ?? []).map((q: Obj) => questionIn(q, lang)) }
  if (v) {
    if (nonEmpty(v.title)) out.title = v.title
    if (nonEmpty(v.preamble_md)) out.preamble_md = v.preamble_md
  }
  return out
}

export function revealIn(r: Obj | null, question: Obj | null, lang: string): Obj | null {
  if (!r) return r
  const out: Obj = { ...r }
  const v = variantOf(r.i18n, lang)
  if (v) {
    if (nonEmpty(v.solution_md)) out.solution_md = v.solution_md
    if (v.explain && typeof v.explain === 'object') out.explain = { ...(r.explain ?? {}), ...v.explain }
  }
  const qv = question ? variantOf(question.i18n, lang) : null
  const qopts = qv ? parseOptions(qv.options_json) : null
  if (qopts && r.chart && typeof r.chart === 'object') {
    const chart = mergeOptions(r.chart, qopts) as Obj
    if (nonEmpty(qopts.ack_yes)) chart.yes_label = qopts.ack_yes
    if (nonEmpty(qopts.ack_no)) chart.no_label = qopts.ack_no
    out.chart = chart
  }
  if (out.chart && out.chart.kind === 'cloze' && out.chart.gaps_i18n && Array.isArray(out.chart.gaps)) {
    const g = out.chart.gaps_i18n[lang]
    if (Array.isArray(g))
      out.chart = {
        ...out.chart,
        gaps: out.chart.gaps.map((gap: Obj, i: number) => (g[i]?.solutions ? { ...gap, solutions: g[i].solutions } : gap)),
      }
  }
  return out
}

// The unit's first question without an acknowledged answer, else its first.
export function firstOpenQuestion(unit: Protocol.UnitOpen, answered: Record<string, boolean>): Protocol.QuestionOpen | null {
  const qs = unit.questions ?? []
  return qs.find((q) => !answered[q.sq_id]) ?? qs[0] ?? null
}
