// The numbers at the head of the result card.
import type { ChartRecord } from './chart'

export function respondentsOf(chart: ChartRecord | null | undefined): { respondents: number; picks: number | null } {
  if (!chart) return { respondents: 0, picks: null }
  if (chart.kind === 'choices') {
    const sum = (chart.counts ?? []).reduce((s, c) => s + (c ?? 0), 0)
    const respondents = typeof chart.respondents === 'number' ? chart.respondents : sum
    return { respondents, picks: sum > respondents ? sum : null }
  }
  const count = (chart as { count?: number }).count
  return { respondents: typeof count === 'number' ? count : 0, picks: null }
}

// round(100 × correct ÷ count), 0 without answers.
export function shareOf(part: number | null | undefined, count: number | null | undefined): number {
  return count ? Math.round((100 * (part ?? 0)) / count) : 0
}
