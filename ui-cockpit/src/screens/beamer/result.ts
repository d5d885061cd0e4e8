// Figures of the result view that decide what its lines say and how it is laid out.
type Rec = Record<string, any>

export function resultMeta(chart: Rec | null | undefined): { respondents: number; picks: number | null; grouped: boolean; score: number | null } {
  const counts: number[] = Array.isArray(chart?.counts) ? chart!.counts : []
  const sum = counts.reduce((a, n) => a + (typeof n === 'number' ? n : 0), 0)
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
