import { describe, expect, test, vi } from 'vitest'

vi.mock('@hallwerk/ui-common/shell', () => ({ invoke: vi.fn(async () => null), listen: vi.fn(() => () => {}) }))
const { i18n } = await import('./index')
const de = (await import('./de.json')).default
const en = (await import('./en.json')).default

// Every text path of a catalogue ("pool.type.open").
function paths(doc: unknown, at = ''): string[] {
  if (doc === null || typeof doc !== 'object') return [at]
  return Object.entries(doc as Record<string, unknown>).flatMap(([k, v]) => paths(v, at ? `${at}.${k}` : k))
}
function lookup(doc: unknown, path: string): unknown {
  return path.split('.').reduce<unknown>((d, k) => (d && typeof d === 'object' ? (d as Record<string, unknown>)[k] : undefined), doc)
}

// The screens add their texts to the window's catalogue when they load; a screen's text
// under the name of a group of the base catalogue replaced the whole group (the pool's
// filter label once hid every question type's name, on every page, after the pool loaded).
describe('the screens merged into the catalogue', () => {
  test('keep every text of the base catalogue in both languages', async () => {
    const base = { de: paths(de), en: paths(en) }
    await Promise.all(Object.values(import.meta.glob('../**/messages.ts')).map((load) => load()))
    for (const locale of ['de', 'en'] as const) {
      const merged = i18n.global.getLocaleMessage(locale)
      const lost = base[locale].filter((p) => typeof lookup(merged, p) !== 'string')
      expect(lost, locale).toEqual([])
    }
  })
})
