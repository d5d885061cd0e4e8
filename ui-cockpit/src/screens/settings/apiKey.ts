// How the settings page tells the local interface's access key: none, valid until a time,
// or expired. Times are seconds since 1970 as the process gives them.
import { formatDateTime } from '../../shared/datetime'

export interface ApiKeyStatus {
  hat_schluessel: boolean
  gueltig_bis: number | null
  abgelaufen: boolean
}

export type KeyState = { key: 'einst.apiKeiner' } | { key: 'einst.apiGueltig' | 'einst.apiAbgelaufen'; bis: string }

// Seconds since 1970 as the page's local date and time.
export const secondsText = (s: number | null | undefined, code?: string | null): string =>
  s === null || s === undefined ? '' : formatDateTime(new Date(s * 1000).toISOString().slice(0, 19).replace('T', ' '), code)

export function keyState(s: ApiKeyStatus, code?: string | null): KeyState {
  if (!s.hat_schluessel) return { key: 'einst.apiKeiner' }
  return { key: s.abgelaufen ? 'einst.apiAbgelaufen' : 'einst.apiGueltig', bis: secondsText(s.gueltig_bis, code) || '—' }
}

// The validity asked for: whole days, or null when the field holds none; the process
// itself refuses what lies outside 1 to 90.
export function daysOf(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) ? Math.trunc(n) : null
}
