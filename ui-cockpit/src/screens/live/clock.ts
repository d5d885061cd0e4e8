// The answer clock of the open question or block, on the process's clock: the offset is
// taken from the newest snapshot, so a lecturer's computer whose clock runs off still
// counts down with the phones.

export interface Countdown {
  seconds: number
  // Remaining share of a minute, 0..1 (the ring's fill).
  fill: number
  warn: boolean
  over: boolean
  // Frozen while the session is paused.
  frozen: boolean
}

interface Deadlined {
  deadline_ms?: number | null
  server_now_ms?: number
}

export function countdown(
  active: Deadlined | null | undefined,
  unit: Deadlined | null | undefined,
  pausedRemainingMs: number | null | undefined,
  offsetMs: number,
  nowMs: number,
): Countdown | null {
  const open = active ?? unit ?? null
  const deadline = active?.deadline_ms ?? unit?.deadline_ms ?? null
  const fill = (ms: number) => Math.min(1, Math.max(0, ms / 60_000))
  if (deadline === null || deadline === undefined) {
    if (pausedRemainingMs === null || pausedRemainingMs === undefined || !open) return null
    const seconds = Math.max(0, Math.ceil(pausedRemainingMs / 1000))
    return { seconds, fill: fill(pausedRemainingMs), warn: false, over: false, frozen: true }
  }
  const remaining = deadline - (nowMs + offsetMs)
  const seconds = Math.max(0, Math.ceil(remaining / 1000))
  return { seconds, fill: fill(remaining), warn: seconds <= 10, over: seconds === 0, frozen: false }
}

// The process's clock minus the local one, from the open question's (else block's) stamp.
export function clockOffset(active: Deadlined | null | undefined, unit: Deadlined | null | undefined, arrivedMs: number): number | null {
  const server = active?.server_now_ms ?? unit?.server_now_ms
  return typeof server === 'number' ? server - arrivedMs : null
}

// The primary action locks itself for a moment after it ran, so a double press (or a key
// bounce of the remote) acts once.
export const PRIMARY_LOCK_MS = 700

export function createLock(ms = PRIMARY_LOCK_MS, later: (f: () => void, ms: number) => unknown = setTimeout) {
  let locked = false
  return {
    get locked() {
      return locked
    },
    take(): boolean {
      if (locked) return false
      locked = true
      later(() => (locked = false), ms)
      return true
    },
  }
}

// Where a key is typed into: shortcuts keep out of text fields and editable elements.
export function typingIn(el: Element | null | undefined): boolean {
  if (!el) return false
  const tag = el.tagName?.toLowerCase()
  if (tag === 'textarea') return true
  if (tag === 'input') {
    const type = ((el as HTMLInputElement).type || 'text').toLowerCase()
    return !['checkbox', 'radio', 'button', 'submit', 'range', 'reset'].includes(type)
  }
  if (tag === 'select') return true
  return !!(el as HTMLElement).isContentEditable
}
