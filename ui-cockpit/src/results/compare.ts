// Two played questions side by side ("1 → 2"): the second one's result drawn
// with the first one's shares. Only choice lists and single scales compare.
import type { ChoicesChart, ResultRecord, ScaleChart } from './chart'

export type CompareReason = 'leer' | 'typ' | 'antworten'
export type CompareResult = { ok: true; record: ResultRecord } | { ok: false; reason: CompareReason }

const COMPARABLE = new Set(['mc_single', 'mc_multi', 'poll', 'poll_multi', 'scale'])

export function isComparable(qtype: string): boolean {
  return COMPARABLE.has(qtype)
}

const norm = (s: string | null | undefined) => (s ?? '').replace(/\s+/g, ' ').trim().toLowerCase()

function choiceTexts(r: ResultRecord, chart: ChoicesChart): Array<{ id: string; text: string }> {
  const byId = new Map((r.options?.choices ?? []).map((c) => [c.id, c.text_md ?? '']))
  return chart.choices.map((id) => ({ id, text: norm(byId.get(id)) }))
}

// The first chart's counts in the second chart's order, or null when the choices
// do not pair up: same id and text first, else the first unused one with the text.
function matchedCounts(first: ResultRecord, a: ChoicesChart, second: ResultRecord, b: ChoicesChart): number[] | null {
  if (a.choices.length !== b.choices.length) return null
  const from = choiceTexts(first, a)
  const to = choiceTexts(second, b)
  const used = new Set<number>()
  const out: number[] = []
  for (const c of to) {
    let j = from.findIndex((f) => f.id === c.id && f.text === c.text)
    if (j < 0) j = from.findIndex((f, k) => !used.has(k) && f.text === c.text)
    if (j < 0 || used.has(j)) return null
    used.add(j)
    out.push(a.counts[j] ?? 0)
  }
  return out
}

export function compareResults(first: ResultRecord, second: ResultRecord, labelA: string, labelB: string): CompareResult {
  const a = first.chart
  const b = second.chart
  if (!a || !b) return { ok: false, reason: 'leer' }
  if (a.kind !== b.kind || (a.kind !== 'choices' && a.kind !== 'scale')) return { ok: false, reason: 'typ' }
  let prev: number[] | null
  if (a.kind === 'choices') {
    prev = matchedCounts(first, a, second, b as ChoicesChart)
  } else {
    const sb = b as ScaleChart
    const battery = (c: ScaleChart) => (c.statements?.length ?? 0) > 0
    prev = battery(a) || battery(sb) || a.min !== sb.min || a.max !== sb.max ? null : [...a.counts]
  }
  if (!prev) return { ok: false, reason: 'antworten' }
  const chart = { ...(b as ChoicesChart | ScaleChart), prev_counts: prev, prev_label: '1' }
  return { ok: true, record: { ...second, chart, compare: { a: labelA, b: labelB } } }
}
