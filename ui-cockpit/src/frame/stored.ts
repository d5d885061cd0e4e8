// The three display choices the boot steps read before any page runs, in the stored form
// every window shares: a bool as "1"/"0", a text from a fixed list, anything else reads as
// the default. Storage that throws reads as nothing (ui-common's guarded storage).
import { readRaw, remove, writeRaw } from '@hallwerk/ui-common/storage'

export const THEME_KEY = 'hallwerk.theme'
export const EXPERT_KEY = 'ui.experte'
export const LOCALE_KEY = 'hallwerk.locale'

export type Theme = 'light' | 'dark' | 'auto'

export function readTheme(): Theme {
  const v = readRaw(THEME_KEY)
  return v === 'dark' || v === 'auto' || v === 'light' ? v : 'light'
}

export function readExpert(): boolean {
  return readRaw(EXPERT_KEY) === '1'
}

export function writeExpert(on: boolean): void {
  writeRaw(EXPERT_KEY, on ? '1' : '0')
}

// A stored language that is not one of ours reads as absent.
export function readLocale(codes: readonly string[]): string | null {
  const v = readRaw(LOCALE_KEY)
  return v !== null && codes.includes(v) ? v : null
}

export function writeLocale(code: string): void {
  writeRaw(LOCALE_KEY, code)
}

export { readRaw, remove, writeRaw }
