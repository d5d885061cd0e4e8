// When to try the connection again after it closed.

export const STEPS_MS = [500, 1000, 2000, 5000]
export const FULL_RETRY_MS = 15_000
export const HOST_AWAY_MS = 60_000
export const AWAY_RETRY_MS = 15_000
export const LONG_AWAY_MS = 600_000
export const LONG_AWAY_RETRY_MS = 60_000
export const SILENCE_MS = 30_000
export const SILENCE_CHECK_MS = 5_000
export const VERSION_RELOAD_MS = 300_000

export interface RetryInput {
  lastErrorCode: string | null
  awayMs: number // how long the host has been missed, 0 when present
  retries: number // retries since the last success
}

// The delay before jitter.
export function baseDelay(i: RetryInput): number {
  if (i.lastErrorCode === 'full' || i.lastErrorCode === 'room_full') return FULL_RETRY_MS
  if (i.awayMs > HOST_AWAY_MS) return i.awayMs > LONG_AWAY_MS ? LONG_AWAY_RETRY_MS : AWAY_RETRY_MS
  return STEPS_MS[Math.min(i.retries, STEPS_MS.length - 1)]
}

// ±20 %, from a random number in [0, 1).
export function withJitter(ms: number, random: number): number {
  return ms * (0.8 + 0.4 * random)
}

// Whether a version error may reload the page now; `last` is the time of the
// previous automatic reload (null when none).
export function mayReload(last: number | null, now: number): boolean {
  return last === null || !Number.isFinite(last) || now - last >= VERSION_RELOAD_MS
}
