// What the result views compute from a chart record before they draw: shares,
// bar lengths, word-cloud sizes and order, idea cards, formula rows, hits. Pure
// functions of the record, so the wall and the cockpit draw the same numbers.
import { formulaMarkdown } from '@hallwerk/ui-common/formula'
import type {
  BudgetChart,
  ChartRecord,
  CloudTerm,
  FormulaChart,
  FormulaGroup,
  GridChart,
  GridLabels,
  Idea,
  RankingChart,
  Region,
  ScaleChart,
} from './chart'

export { isValidSketch, sketchSvg } from '@hallwerk/ui-common/renderSketch'

const sum = (xs: ReadonlyArray<number | null | undefined>) => xs.reduce<number>((s, x) => s + (x ?? 0), 0)
const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0)

// ---- choices -------------------------------------------------------------------

export interface ChoiceBar {
  id: string
  count: number
  pct: number
  correct: boolean
  prev: number | null
}

export function choiceBars(chart: ChartRecord | null | undefined): ChoiceBar[] {
  if (!chart || chart.kind !== 'choices') return []
  const counts = chart.counts ?? []
  const total = Math.max(1, sum(counts))
  const prev = Array.isArray(chart.prev_counts) ? chart.prev_counts : null
  const prevTotal = prev ? sum(prev) : 0
  const correct = new Set(chart.correct ?? [])
  return (chart.choices ?? []).map((id, i) => {
    const count = num(counts[i])
    return {
      id,
      count,
      pct: Math.round((100 * count) / total),
      correct: correct.has(id),
      prev: prev && prevTotal !== 0 ? Math.round((100 * num(prev[i])) / prevTotal) : null,
    }
  })
}

// ---- scale ----------------------------------------------------------------------

export interface ScaleColumn {
  value: number
  count: number
  height: number
  prevHeight: number | null
}

// One column per step; heights share one scale with the previous round's counts.
export function scaleColumns(chart: ScaleChart): ScaleColumn[] {
  const counts = chart.counts ?? []
  const prev = Array.isArray(chart.prev_counts) ? chart.prev_counts : null
  const m = Math.max(1, ...counts.map(num), ...(prev ?? []).map(num))
  const min = typeof chart.min === 'number' ? chart.min : 1
  return counts.map((c, i) => ({
    value: min + i,
    count: num(c),
    height: Math.round((100 * num(c)) / m),
    prevHeight: prev ? Math.round((100 * num(prev[i])) / m) : null,
  }))
}

// A statement of a battery drawn as a scale of its own.
export function statementChart(chart: ScaleChart, index: number): ScaleChart {
  const st = (chart.statements ?? [])[index]
  return {
    ...chart,
    counts: st?.counts ?? [],
    mean: st?.mean ?? null,
    median: st?.median ?? null,
    count: sum(st?.counts ?? []),
    statements: null,
    prev_counts: null,
    prev_label: null,
  }
}

// Wall height of one statement's bar track, in vh.
export function statementTrackVh(statements: number): number {
  return Math.min(8, Math.max(3.5, 24 / Math.max(1, statements)))
}

// ---- ranking and budget -------------------------------------------------------------

export interface RankRow {
  id: string
  position: number
  text_md: string
  value: number | null
  share: number | null
  width: number | null
}

export function rankRows(chart: RankingChart | BudgetChart): RankRow[] {
  const row = (it: { id: string; text_md?: string | null }, i: number, value: number | null, share: number | null, width: number | null): RankRow => ({
    id: it.id,
    position: i + 1,
    text_md: it.text_md ?? '',
    value,
    share,
    width,
  })
  if (chart.kind === 'budget') {
    const items = chart.items ?? []
    const m = Math.max(1, ...items.map((it) => num(it.mean)))
    return items.map((it, i) => {
      const mean = typeof it.mean === 'number' ? it.mean : null
      const share = typeof it.share === 'number' ? Math.round(100 * it.share) : mean === null ? null : 0
      return row(it, i, mean, share, mean === null ? null : Math.round((100 * mean) / m))
    })
  }
  const items = chart.items ?? []
  const n = Math.max(1, items.length)
  return items.map((it, i) => {
    const r = typeof it.mean_rank === 'number' ? it.mean_rank : null
    // Rank 1 draws the longest bar; none is shorter than 8 %.
    return row(it, i, r, null, r === null ? null : Math.max(8, Math.round((100 * (n + 1 - r)) / n)))
  })
}

// ---- answer clusters ------------------------------------------------------------------

export interface ClusterRow {
  name: string
  count: number
  width: number
}

export function clusterRows(groups: ReadonlyArray<{ name: string; count: number }>, ungrouped = 0) {
  const m = Math.max(1, ungrouped, ...groups.map((g) => num(g.count)))
  return {
    total: sum(groups.map((g) => g.count)) + ungrouped,
    rows: groups.map((g) => ({ name: g.name, count: num(g.count), width: Math.round((100 * num(g.count)) / m) })),
    ungrouped: ungrouped > 0 ? { count: ungrouped, width: Math.round((100 * ungrouped) / m) } : null,
  }
}

// ---- word cloud ------------------------------------------------------------------------

export interface ShownTerm extends CloudTerm {
  size: number
  colour: number
}

// h := h × 31 + code point, kept to 32 unsigned bits; picks one of five colours.
export function termColour(key: string): number {
  let h = 0
  for (const c of key) h = (Math.imul(h, 31) + (c.codePointAt(0) as number)) >>> 0
  return h % 5
}

// Font size in em: the rarest shown term 1, the most frequent 3.2.
export function termSize(count: number, least: number, most: number): number {
  return 1 + 2.2 * Math.sqrt((count - least) / Math.max(1, most - least))
}

// The terms to draw, in display order: the first in the middle, the others
// alternating outward (the session delivers them most frequent first).
export function cloudTerms(terms: readonly CloudTerm[], moderate: boolean, limit = 60): ShownTerm[] {
  const shown = (moderate ? terms : terms.filter((t) => !t.hidden)).slice(0, Math.max(0, limit))
  if (!shown.length) return []
  const counts = shown.map((t) => num(t.count))
  const most = Math.max(...counts)
  const least = Math.min(...counts)
  const left: ShownTerm[] = []
  const right: ShownTerm[] = []
  shown.forEach((t, i) => {
    const s = { ...t, size: termSize(num(t.count), least, most), colour: termColour(t.key) }
    if (i % 2 === 0) right.push(s)
    else left.unshift(s)
  })
  return [...left, ...right]
}

export interface CloudItem extends ShownTerm {
  tip: string
  style: { fontSize: string; color: string | undefined }
}

// The terms to draw with their tooltip and style, each the object drawn last time while
// nothing of it changed: a running cloud is drawn again with every count that moves, and the
// view skips the terms it was handed unchanged. `held` is the last drawing, by key.
export function cloudItems(
  held: Map<string, CloudItem>,
  terms: readonly CloudTerm[],
  moderate: boolean,
  limit: number,
  tipOf: (count: number, hidden: boolean) => string,
  colourOf: (colour: number) => string,
): CloudItem[] {
  const items = cloudTerms(terms, moderate, limit).map((x): CloudItem => {
    const tip = tipOf(x.count, x.hidden)
    const color = moderate && x.hidden ? undefined : colourOf(x.colour)
    const old = held.get(x.key)
    if (old && old.text === x.text && old.count === x.count && old.hidden === x.hidden && old.size === x.size && old.tip === tip && old.style.color === color)
      return old
    return Object.assign(x, { tip, style: { fontSize: x.size + 'em', color } })
  })
  held.clear()
  for (const x of items) held.set(x.key, x)
  return items
}

// ---- ideas -------------------------------------------------------------------------------

export function normalizeIdea(text: string): string {
  return text.toLowerCase().replace(/\s+/g, ' ').trim().replace(/[.!?,;:]+$/, '')
}

// The most frequent written form; a tie goes to the form without trailing
// punctuation (2) and with a capital first letter (1), then to the first seen.
export function pickSpelling(texts: readonly string[]): string {
  const seen = new Map<string, number>()
  for (const t of texts) seen.set(t, (seen.get(t) ?? 0) + 1)
  const score = (t: string) => (/[.!?,;:]$/.test(t.trim()) ? 0 : 2) + (/^[A-ZÄÖÜ]/.test(t.trim()) ? 1 : 0)
  let best = ''
  let bestN = -1
  for (const [t, n] of seen) {
    if (n > bestN || (n === bestN && score(t) > score(best))) {
      best = t
      bestN = n
    }
  }
  return best
}

export interface IdeaCard {
  key: string
  keys: string[]
  norm: string
  ideen: Idea[]
  text: string
  anzahl: number
}

export function groupIdeas(ideas: readonly Idea[]): IdeaCard[] {
  const byNorm = new Map<string, Idea[]>()
  for (const idea of ideas) {
    const norm = normalizeIdea(idea.text)
    const list = byNorm.get(norm)
    if (list) list.push(idea)
    else byNorm.set(norm, [idea])
  }
  const cards = [...byNorm].map(([norm, ideen], order) => ({
    key: ideen[0].key,
    keys: ideen.map((i) => i.key),
    norm,
    ideen,
    text: pickSpelling(ideen.map((i) => i.text)),
    anzahl: ideen.length,
    order,
  }))
  cards.sort((a, b) => b.anzahl - a.anzahl || a.order - b.order)
  return cards.map(({ order: _o, ...c }) => c)
}

export interface IdeaColumn {
  group: string
  cards: IdeaCard[]
  count: number
}

// One column per group in the chart's order, and a last one for the ungrouped
// ideas when there are any; without groups one column holds every card.
export function ideaColumns(ideas: readonly Idea[], groups: ReadonlyArray<{ name: string }>): IdeaColumn[] {
  if (!groups.length) {
    const cards = groupIdeas(ideas)
    return [{ group: '', cards, count: ideas.length }]
  }
  const names = new Set(groups.map((g) => g.name))
  const cols = groups.map((g) => {
    const members = ideas.filter((i) => i.group === g.name)
    return { group: g.name, cards: groupIdeas(members), count: members.length }
  })
  const rest = ideas.filter((i) => !i.group || !names.has(i.group))
  if (rest.length) cols.push({ group: '', cards: groupIdeas(rest), count: rest.length })
  return cols
}

// ---- formulas -------------------------------------------------------------------------------

export interface FormulaRow extends FormulaGroup {
  markdown: string
  typeset: boolean
  width: number
}

export function formulaRows(chart: FormulaChart, variables: readonly string[] = [], limit = 12) {
  const groups = chart.groups ?? []
  const most = Math.max(0, ...groups.map((g) => num(g.count)))
  const rows: FormulaRow[] = groups.slice(0, Math.max(0, limit)).map((g) => {
    const tex = formulaMarkdown(g.text, variables)
    return { ...g, markdown: tex ?? g.text, typeset: tex !== null, width: most > 0 ? (100 * num(g.count)) / most : 0 }
  })
  return { rows, more: Math.max(0, groups.length - rows.length) }
}

// ---- hotspot ------------------------------------------------------------------------------

// Borders count as inside.
export function inRegion(x: number, y: number, r: Region): boolean {
  return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h
}

// Many dots as one path of zero-length strokes (drawn as dots by round caps):
// a thousand answers cost one element per colour instead of one each. Whole
// numbers keep the path cheap to write; `scale` maps a coordinate onto them.
export function dotPath(points: ReadonlyArray<readonly [number, number]>, scale = 1000): string {
  let d = ''
  for (const [x, y] of points) d += 'M' + Math.round(x * scale) + ' ' + Math.round(y * scale) + 'h0'
  return d
}

export function pointVerdict(p: readonly [number, number], regions: readonly Region[], showRegions: boolean) {
  if (!showRegions || !regions.length) return 'neutral' as const
  return regions.some((r) => inRegion(p[0], p[1], r)) ? ('hit' as const) : ('miss' as const)
}

// ---- grid ------------------------------------------------------------------------------------

export const GRID_COLOURS = ['#0d837a', '#b85a0a', '#5b5fc7', '#c2185b', '#4a7a28', '#7d5f54', '#00737e', '#b45309']

export function gridColour(index: number): string {
  return GRID_COLOURS[((index % 8) + 8) % 8]
}

// The question's options when given and not empty, else the chart's labels.
export function gridLabels(opts: GridLabels | null | undefined, chart: GridChart | null | undefined): GridLabels {
  if (opts && Object.keys(opts).length) return opts
  return chart?.labels ?? {}
}

// Quadrant label positions in the 100 × 100 box: top left, top right, bottom left, bottom right.
export function quadrantSpots(quadrants: readonly string[]) {
  return quadrants.slice(0, 4).map((text, i) => ({
    text,
    x: i % 2 === 0 ? 3 : 97,
    y: i < 2 ? 7 : 96,
    anchor: i % 2 === 0 ? ('start' as const) : ('end' as const),
  }))
}

export function gridPoint(x: number, y: number): [number, number] {
  return [100 * x, 100 * (1 - y)]
}
