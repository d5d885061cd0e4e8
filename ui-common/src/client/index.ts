// The pages' way to the process: one module per command family (`@hallwerk/client/<family>`,
// written from the command table), and here what every family shares, the error a call
// rejects with and its text.
import type { AppError, BridgeError } from '@hallwerk/bridge'

export type { BridgeError }

// What a call rejected with, when it is the bridge's: the command's error record (or an Error
// thrown on the way, which has a message too) or the frame's own text.
function bridgeError(e: unknown): BridgeError | null {
  if (typeof e === 'string') return e
  if (e !== null && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return e as AppError
  return null
}

// The text to show for a failed call: the error record's message, a refusal's own text, or
// whatever else was thrown, as text.
export function errorText(e: unknown): string {
  const b = bridgeError(e)
  if (b === null) return String(e)
  return typeof b === 'string' ? b : b.message
}
