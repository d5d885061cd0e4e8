// Small formatting helpers of the wall.
import type { CloudTerm } from '../../results/chart'

type Rec = Record<string, any>

export function formatValue(v: number, locale: string): string {
  try {
    return new Intl.NumberFormat(locale, { maximumFractionDigits: 10 }).format(v)
  } catch {
    return String(v)
  }
}

// The visible terms, cut to what the question allows and to what a cloud can hold.
export function cloudTerms(chart: Rec): CloudTerm[] {
  const terms: CloudTerm[] = (chart.terms ?? []).filter((x: CloudTerm) => !x.hidden)
  const max = typeof chart.max_terms === 'number' && chart.max_terms > 0 ? chart.max_terms : 60
  return terms.slice(0, Math.min(60, max))
}
