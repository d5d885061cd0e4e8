// Numbers and dates in the interface language. Database times are UTC texts
// ("2026-08-12 08:15:00"); they are shown in the computer's local time.
import { uiLocale } from './uiLocale'

export function intlLocale(code?: string | null): string {
  const c = code || uiLocale() || 'de'
  return c === 'de' ? 'de-DE' : c === 'en' ? 'en-GB' : c
}

// Making a formatter costs far more than formatting (milliseconds for a date format): each
// locale and option set is made once.
const formatters = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>()
function memo<F extends Intl.NumberFormat | Intl.DateTimeFormat>(kind: string, code: string | null | undefined, opts: object, make: (locale: string) => F): F {
  const locale = intlLocale(code)
  const key = `${kind}|${locale}|${JSON.stringify(opts)}`
  let f = formatters.get(key) as F | undefined
  if (!f) {
    try {
      f = make(locale)
    } catch {
      f = make('en')
    }
    formatters.set(key, f)
  }
  return f
}

function numberFormat(code: string | null | undefined, opts: Intl.NumberFormatOptions): Intl.NumberFormat {
  return memo('n', code, opts, (locale) => new Intl.NumberFormat(locale, opts))
}

const missing = (v: unknown) => v === null || v === undefined || (typeof v === 'string' && v.trim() === '')

export function formatFixed(value: number | string | null | undefined, digits: number, code?: string | null): string {
  if (missing(value)) return '—'
  const n = Number(value)
  if (!Number.isFinite(n)) return '—'
  return numberFormat(code, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false }).format(n)
}

export function formatNumber(value: number | string | null | undefined, code?: string | null): string {
  if (missing(value)) return '—'
  const n = Number(value)
  if (!Number.isFinite(n)) return String(value)
  return numberFormat(code, { maximumFractionDigits: 10, useGrouping: false }).format(n)
}

function dateFormat(code: string | null | undefined, opts: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return memo('d', code, opts, (locale) => new Intl.DateTimeFormat(locale, opts))
}

export function todayText(): string {
  return dateFormat(null, {}).format(new Date())
}

const DB_TIME = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/

function parseDbTime(ts: string): Date | null {
  const m = DB_TIME.exec(ts)
  if (!m) return null
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]))
  // Date.UTC rolls impossible parts over (month 13, hour 99): those texts do not parse.
  const back = d.toISOString()
  return back.slice(0, 10) === ts.slice(0, 10) && back.slice(11, 19) === ts.slice(11, 19) ? d : null
}

export function formatDateTime(timestamp: string | null | undefined, code?: string | null): string {
  if (!timestamp) return ''
  const d = parseDbTime(timestamp)
  return d ? dateFormat(code, { dateStyle: 'medium', timeStyle: 'short' }).format(d) : timestamp
}

export function formatDate(timestamp: string | null | undefined, code?: string | null): string {
  if (!timestamp) return ''
  const d = parseDbTime(timestamp)
  return d ? dateFormat(code, { dateStyle: 'medium' }).format(d) : timestamp
}
