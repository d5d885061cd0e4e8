// The interface language of this window, for formatting and name sorting. The catalogue owns
// it; until the frame has installed one, the stored choice or the system's language stands.
import { readRaw } from '@hallwerk/ui-common/storage'

let source: (() => string) | null = null

export function useUiLocaleSource(get: () => string): void {
  source = get
}

export function uiLocale(): string {
  if (source) return source()
  const stored = readRaw('hallwerk.locale')
  if (stored === 'de' || stored === 'en') return stored
  return (globalThis.navigator?.language ?? '').toLowerCase().startsWith('de') ? 'de' : 'en'
}
