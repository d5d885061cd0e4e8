// What the start answers while the store opens, and the figure the view shows of it.
import type { CommandResult } from '@hallwerk/bridge'

export type Stand = CommandResult<'start_stand'>

// The figure the view shows: a share of the phase in whole percent, or null.
export function percent(s: Stand): number | null {
  if (s.total <= 0) return null
  return Math.min(100, Math.floor((s.done * 100) / s.total))
}
