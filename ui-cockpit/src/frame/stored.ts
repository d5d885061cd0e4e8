// The interface language as the language step reads it before the preference registry can
// be loaded (the registry's own list of languages comes from the catalogue): a code of ours,
// else nothing. Storage that throws reads as nothing (ui-common's guarded storage).
import { readRaw, remove, writeRaw } from '@hallwerk/ui-common/storage'

export const THEME_KEY = 'hallwerk.theme'
export const EXPERT_KEY = 'ui.experte'
export const LOCALE_KEY = 'hallwerk.locale'

// A stored language that is not one of ours reads as absent.
export function readLocale(codes: readonly string[]): string | null {
  const v = readRaw(LOCALE_KEY)
  return v !== null && codes.includes(v) ? v : null
}

export function writeLocale(code: string): void {
  writeRaw(LOCALE_KEY, code)
}

export { readRaw, remove, writeRaw }
