// The stored text of a preference and back. Whatever a reader finds that does not have the
// key's form (another program's value, a hand edit, an older build) reads as the default;
// it stays stored until the key is written again.
import type { PrefEntry } from './registry'

export function unknownType(type: string): Error {
  return new Error('usePrefs: unbekannter Typ „' + type + '"')
}

// Object and list defaults are copied for every use, so that changing a returned value never
// changes the registry.
export function copyDefault(entry: PrefEntry): unknown {
  const d = entry.default
  return d !== null && typeof d === 'object' ? JSON.parse(JSON.stringify(d)) : (d ?? null)
}

export function decode(entry: PrefEntry, text: string | null): unknown {
  switch (entry.type) {
    case 'bool':
      return text === '1' ? true : text === '0' ? false : copyDefault(entry)
    case 'number': {
      if (text === null || text.trim() === '') return copyDefault(entry)
      const n = Number(text)
      return Number.isFinite(n) ? n : copyDefault(entry)
    }
    case 'string':
      if (text === null || text === '') return copyDefault(entry)
      if (entry.values && !entry.values.includes(text)) return copyDefault(entry)
      return text
    case 'json': {
      if (text === null) return copyDefault(entry)
      try {
        const v: unknown = JSON.parse(text)
        return v === null ? copyDefault(entry) : v
      } catch {
        return copyDefault(entry)
      }
    }
    default:
      throw unknownType((entry as { type: string }).type)
  }
}

// null means "remove the key", so that the next read gives the default.
export function encode(entry: PrefEntry, value: unknown): string | null {
  if (value === null || value === undefined) return null
  switch (entry.type) {
    case 'bool':
      return value ? '1' : '0'
    case 'number':
      return String(value)
    case 'string':
      return String(value)
    case 'json':
      return JSON.stringify(value)
    default:
      throw unknownType((entry as { type: string }).type)
  }
}
