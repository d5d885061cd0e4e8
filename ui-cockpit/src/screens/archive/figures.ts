// Figures of the reports as they are shown, with the marks the statistics define.
import type { ChoiceCount } from '@hallwerk/bridge'

export const share = (p: number | null | undefined): string => (p === null || p === undefined ? '–' : `${Math.round(p * 100)} %`)
export const percent = (v: number | null | undefined): string => (v === null || v === undefined ? '–' : `${Math.round(v)} %`)
export const seconds = (s: number | null | undefined): string => (s === null || s === undefined ? '–' : `${Math.round(s)} s`)

// Below ten graded answers neither a negative discrimination nor a dead option says much.
export const RELIABLE_N = 10
// A playlist over 120 % of its planned time counts as over plan.
export const OVER_PLAN = 1.2

// A discrimination as the exports write it: two decimals in the interface language ("0,33").
export const decimal2 = (v: number | null | undefined, locale: string): string =>
  v === null || v === undefined ? '–' : new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(v)

// A playlist that stood longer than it was planned for, by more than the margin.
export const overPlan = (plan_s: number | null | undefined, stand_s: number): boolean => !!plan_s && plan_s > 0 && stand_s > OVER_PLAN * plan_s
// A question's median time against its budget, in per cent.
export const overPlanPct = (ratio_pct: number | null | undefined): boolean => (ratio_pct ?? 0) > OVER_PLAN * 100

export const negativeDiscrimination = (disc: number | null | undefined, n: number) => n >= RELIABLE_N && disc !== null && disc !== undefined && disc < 0

// Wrong options picked fewer times than the larger of 2 % of the answers and 1 are dead: up to
// 50 answers only the options nobody chose.
export function deadOptions(options: ChoiceCount[], n: number): Set<string> {
  const out = new Set<string>()
  if (n < RELIABLE_N || !options.length) return out
  const threshold = Math.max(n * 0.02, 1)
  for (const o of options) if (!o.correct && o.count < threshold) out.add(o.id)
  return out
}

// "2026-03" → a short month name in the interface language.
export function monthLabel(month: string, locale: string): string {
  const m = /^(\d{4})-(\d{2})/.exec(month)
  if (!m) return month
  return new Intl.DateTimeFormat(locale, { month: 'short', year: '2-digit', timeZone: 'UTC' }).format(new Date(Date.UTC(+m[1], +m[2] - 1, 1)))
}

// A session is named after its playlist, else its course, else its start.
export function sessionName(
  row: { playlist_name: string | null; playlist_i18n_json: string | null; course_name: string | null; started_at: string } | null,
  localized: (name: string, i18n: string) => string,
  fallback: string,
): string {
  if (row?.playlist_name) return localized(row.playlist_name, row.playlist_i18n_json ?? '{}')
  return row?.course_name || fallback
}
