import { describe, expect, test, vi } from 'vitest'

vi.mock('@hallwerk/ui-common/shell', () => ({ invoke: vi.fn(async () => null) }))
const { catalogues, createCatalogue, localesOf, pickUiLocale, loadKitPack } = await import('./index')

describe('choosing the interface language', () => {
  test.each([
    ['de-AT', 'de'],
    ['de-CH', 'de'],
    ['DE', 'de'],
    ['en-US', 'en'],
    ['fr-FR', 'en'],
    ['pt-BR', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('system language %s gives %s', (tag, code) => {
    expect(pickUiLocale(tag, ['de', 'en'])).toBe(code)
  })

  test('languages list German first, then by code, each under its own name', () => {
    const docs = { fr: { meta: { name: 'Français' } }, en: { meta: { name: 'English' } }, de: { meta: { name: 'Deutsch' } } }
    expect(localesOf(docs)).toEqual([
      { value: 'de', label: 'Deutsch' },
      { value: 'en', label: 'English' },
      { value: 'fr', label: 'Français' },
    ])
  })

  test('the kit pack: German for de, English otherwise, German when one cannot be loaded', async () => {
    const de = { isoName: 'de-DE' }
    const en = { isoName: 'en-US' }
    const load = { de: async () => ({ default: de as never }), en: async () => ({ default: en as never }) }
    expect(await loadKitPack('de', load)).toBe(de)
    expect(await loadKitPack('fr', load)).toBe(en)
    expect(await loadKitPack('en', { ...load, en: async () => Promise.reject(new Error('offline')) })).toBe(de)
  })
})

describe('message texts', () => {
  const docs = {
    de: {
      meta: { name: 'Deutsch' },
      x: {
        two: 'eine Antwort | {n} Antworten',
        three: 'keine | eine | {count} Stück',
        picks: '{picks} Nennungen von {n} Teilnehmenden',
        braces: "{'{'}{'{'}…{'}'}{'}'}",
        bar: "A {'|'} B",
        onlyDe: 'nur deutsch',
        html: '<b>fett</b>',
      },
    },
    en: {
      meta: { name: 'English' },
      x: {
        two: 'one answer | {n} answers',
        three: 'none | one | {count} pieces',
        picks: '{picks} selections from {n} participant | {picks} selections from {n} participants',
        onlyEn: 'English only',
      },
    },
  }
  const cat = createCatalogue(docs, 'de')
  const t = (loc: string, key: string, ...rest: unknown[]) => {
    cat.global.locale.value = loc
    return (cat.global.t as (k: string, ...r: unknown[]) => string)(key, ...rest)
  }

  test.each([
    ['de', 'x.two', 0, '0 Antworten'],
    ['de', 'x.two', 1, 'eine Antwort'],
    ['de', 'x.two', 2, '2 Antworten'],
    ['en', 'x.three', 0, 'none'],
    ['en', 'x.three', 1, 'one'],
    ['en', 'x.three', 7, '7 pieces'],
  ])('%s %s with count %i reads "%s"', (loc, key, n, text) => {
    expect(t(loc, key, n)).toBe(text)
  })

  test('named values beside the count; German and English may have different numbers of forms', () => {
    expect(t('de', 'x.picks', { picks: 5 }, 1)).toBe('5 Nennungen von 1 Teilnehmenden')
    expect(t('en', 'x.picks', { picks: 5 }, 1)).toBe('5 selections from 1 participant')
    expect(t('en', 'x.picks', { picks: 5 }, 3)).toBe('5 selections from 3 participants')
  })

  test('literal braces and bars', () => {
    expect(t('de', 'x.braces')).toBe('{{…}}')
    expect(t('de', 'x.bar')).toBe('A | B')
  })

  test.each([
    ['en', 'x.onlyDe', 'nur deutsch'],
    ['de', 'x.onlyEn', 'English only'],
    ['de', 'x.nowhere', 'x.nowhere'],
    ['de', 'x.html', '<b>fett</b>'],
  ])('%s: %s reads "%s"', (loc, key, text) => {
    expect(t(loc, key)).toBe(text)
  })
})

test('the shipped catalogues hold the same keys', () => {
  const keys = (o: object, p = ''): string[] =>
    Object.entries(o).flatMap(([k, v]) => (typeof v === 'object' && v ? keys(v, `${p}${k}.`) : [`${p}${k}`]))
  expect(keys(catalogues.en).sort()).toEqual(keys(catalogues.de).sort())
})
