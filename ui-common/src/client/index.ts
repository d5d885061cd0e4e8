// The pages' way to the process: one module per command family (`@hallwerk/client/<family>`,
// written from the command table), and here what every family shares, the error a call
// rejects with and its text.
import type { BridgeError } from '@hallwerk/bridge'

export type { BridgeError }

// The text to show for a failed call: the error record's message, a refusal's own text, or
// whatever else was thrown as a string.
export function errorText(e: unknown): string {
  if (e !== null && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string')
    return (e as { message: string }).message
  return String(e)
}
