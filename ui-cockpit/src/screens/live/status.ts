// Pieces of the status line that are decided by numbers alone.

export type Capacity = { kind: 'full'; n: number } | { kind: 'left'; n: number } | null

// Shown only for a session with a device limit: full once a device was turned away,
// else when at most a tenth of the places (rounded up) is left.
export function capacityBadge(max: number | null | undefined, connected: number, rejected: number | null | undefined): Capacity {
  if (!max) return null
  if ((rejected ?? 0) > 0) return { kind: 'full', n: rejected ?? 0 }
  const left = Math.max(0, max - connected)
  return left <= Math.ceil(max / 10) ? { kind: 'left', n: left } : null
}

// The question language after the current one, wrapping; a language not in the list
// gives the first.
export function nextLanguage(current: string, langs: readonly string[]): string {
  const list = langs.length ? langs : ['de']
  const i = list.indexOf(current)
  return i < 0 ? list[0] : list[(i + 1) % list.length]
}

// Elapsed playlist time: m:ss, from an hour h:mm h.
export function elapsedText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const pad = (n: number) => String(n).padStart(2, '0')
  return h > 0 ? `${h}:${pad(m)} h` : `${Math.floor(s / 60)}:${pad(s % 60)}`
}

// The message key of a relay refusal reason; empty for none and for a take-over.
export function relayReasonKey(reason: string | null | undefined): string | null {
  if (!reason || reason === 'replaced') return null
  return ['room_taken', 'busy', 'host_outdated', 'rate_limited'].includes(reason) ? 'lp.relay.' + reason : 'lp.relay.other'
}
