// Figures of the result view that decide what its lines say and how it is laid out.
import type { ResultRecord } from '../../results/chart'

// A record the wall shows with its result: the revealed question of the snapshot, or what the
// live page sends for a look back (review data, a preview, a comparison).
// why: chart and options come as JSON the session built by kind, which ResultRecord describes
export const asResult = (r: object): ResultRecord => r as ResultRecord

// The figures a chart may carry (choices and scales count, the others do not).
interface Counted {
  kind?: string
  counts?: unknown
  respondents?: number | null
  grouped?: boolean
  score?: number | null
}

export function resultMeta(chart: Counted | null | undefined): { respondents: number; picks: number | null; grouped: boolean; score: number | null } {
  const counts: unknown[] = Array.isArray(chart?.counts) ? chart.counts : []
  const sum = counts.reduce<number>((a, n) => a + (typeof n === 'number' ? n : 0), 0)
  const respondents = typeof chart?.respondents === 'number' ? chart.respondents : sum
  return {
    respondents,
    picks: sum > respondents ? sum : null,
    grouped: !!chart?.grouped,
    score: typeof chart?.score === 'number' ? Math.round(chart.score) : null,
  }
}

// A long model solution, or one with a picture, gets the wall's left side to itself.
export function solutionLayout(solutionMd: string, explanations: string[]): boolean {
  const all = [solutionMd, ...explanations]
  return all.some((t) => /!\[[^\]]*\]\(/.test(t)) || all.reduce((n, t) => n + t.length, 0) > 280
}
