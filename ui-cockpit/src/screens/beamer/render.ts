// Small formatting helpers of the wall, and the question records as the wall reads them.
import { maskGapMarkers, unmaskGapMarkers } from '@hallwerk/ui-common/renderCore'
import { escapeHtml, renderMarkdown } from '@hallwerk/ui-common/renderMarkdown'
import type { ChartRecord, ClozeChart, CloudTerm, GridLabels, OptionText } from '../../results/chart'

type Rec = Record<string, unknown>
const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)

// A question's options as the wall draws them. The process passes them on as the question's
// stored JSON, undescribed (`unknown` in the contract); these are the fields the wall reads.
export interface WallChoice extends OptionText {
  explain?: string | null
  correct?: boolean
}

export interface WallOptions extends GridLabels {
  choices?: WallChoice[]
  items?: OptionText[]
  categories?: OptionText[]
  statements?: (string | { text_md?: string | null })[]
  min?: number
  max?: number
  label_min?: string | null
  label_max?: string | null
  image?: string | null
  alt?: string | null
  max_words?: number
  total?: number
  url?: string
  url_label?: string
  ack?: string
  mode?: string
}

// why: the options are the question's own JSON object, read field by field as above
export const wallOptions = (v: unknown): WallOptions => (isRec(v) ? (v as WallOptions) : {})

// The result chart the session computed (`unknown` in the contract: a value built by kind,
// which results/chart.ts describes).
// why: the session writes one of the records of ChartRecord, keyed by `kind`
export const wallChart = (v: unknown): ChartRecord | null => (isRec(v) ? (v as unknown as ChartRecord) : null)

export function formatValue(v: number, locale: string): string {
  try {
    return new Intl.NumberFormat(locale, { maximumFractionDigits: 10 }).format(v)
  } catch {
    return String(v)
  }
}

// The visible terms, cut to what the question allows and to what a cloud can hold.
export function cloudTerms(chart: { terms?: CloudTerm[]; max_terms?: number }): CloudTerm[] {
  const terms: CloudTerm[] = (chart.terms ?? []).filter((x: CloudTerm) => !x.hidden)
  const max = typeof chart.max_terms === 'number' && chart.max_terms > 0 ? chart.max_terms : 60
  return terms.slice(0, Math.min(60, max))
}

// A revealed cloze body carries the participants' gap markers, not the solutions: each
// marker shows its gap's first accepted solution, and how many filled that gap correctly.
export function clozeSolved(bodyMd: string, chart: Pick<ClozeChart, 'gaps' | 'count'>): string {
  const { maskiert, markers } = maskGapMarkers(bodyMd)
  const gaps = chart.gaps ?? []
  return unmaskGapMarkers(renderMarkdown(maskiert), markers, ({ n }) => {
    const g = gaps[n - 1]
    const quota = chart.count ? `<span class="hw-gap-quote">${g?.correct_count ?? 0}/${chart.count}</span>` : ''
    return `<span class="hw-gap-solved">${escapeHtml(g?.solutions?.[0] ?? '')}</span>${quota}`
  })
}
