// The running result the view shows for a question: the live chart while it is that
// question's, of any kind but choices.
import type { LiveSnapshot } from '../../live/useLiveSession'
import type { ResultRecord } from '../../results/chart'

export function runningChartOf(snap: LiveSnapshot, sqId: number, qtype: string): ResultRecord | null {
  const lc = snap.live_chart
  if (!lc || lc.sq_id !== sqId) return null
  const chart = lc.chart as { kind?: string } | null
  if (!chart || chart.kind === 'choices') return null
  const opts = (snap.active?.options ?? snap.closed_standing?.options ?? {}) as ResultRecord['options']
  return { sq_id: lc.sq_id, qtype, chart: chart as ResultRecord['chart'], options: opts }
}
