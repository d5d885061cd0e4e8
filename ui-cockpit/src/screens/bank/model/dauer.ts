// What the duration field makes of its text when it commits.
import { formatDuration, parseDuration } from '../../../shared/duration'

export const showDuration = (v: number | null | undefined): string => (v === null || v === undefined ? '' : formatDuration(v))

// Empty or 0 gives null; text that does not read as a duration keeps the previous value.
export function commitDuration(text: string, prev: number | null): { value: number | null; text: string } {
  const s = text.trim()
  let value: number | null
  if (s === '') value = null
  else {
    const p = parseDuration(s)
    value = p === null ? prev : p === 0 ? null : p
  }
  return { value, text: showDuration(value) }
}
