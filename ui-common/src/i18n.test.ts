import { describe, expect, test } from 'vitest'
import { createLanguage, formatNumber } from './i18n'

const tables = {
  de: { hello: 'Hallo', only: 'nur Deutsch', n: (i: number) => `Nr. ${i}` },
  en: { hello: 'Hello', n: (i: number) => `No. ${i}` },
}
const language = () => createLanguage<typeof tables.de>(tables, 'test.lang')

describe('languages', () => {
  test.each([
    ['de-CH', 'de'],
    ['DE', 'de'],
    ['en-GB', 'en'],
    ['fr', 'en'],
    [undefined, 'en'],
  ])('browser %s shows %s', (nav, want) => {
    expect(language().browserLanguage(nav)).toBe(want)
  })

  test('an announced language without a table joins the cycle; texts fall back to English, then German', () => {
    const l = language()
    expect(l.cycle('fr')).toEqual(['de', 'en', 'fr'])
    expect(l.nextLanguage('en', 'fr')).toBe('fr')
    expect(l.nextLanguage('fr', 'fr')).toBe('de')
    expect(l.lookup('fr', 'hello')).toBe('Hello')
    expect(l.lookup('en', 'only')).toBe('nur Deutsch')
    expect(l.lookup('de-AT', 'n', 3)).toBe('Nr. 3')
  })

  test('an own choice outranks an announced language', () => {
    const l = language()
    l.announced('en')
    expect(l.t('hello')).toBe('Hello')
    l.choose('de')
    l.announced('en')
    expect(l.lang.value).toBe('de')
    expect(l.chosen.value).toBe(true)
  })

  test('numbers have no grouping, a missing value is a dash', () => {
    expect(formatNumber('de', 12345.67)).toBe('12345,7')
    expect(formatNumber('en', 2.5, 0)).toBe('3')
    expect(formatNumber('en', Number.NaN)).toBe('—')
  })
})
