import { describe, expect, it } from 'vitest'
import { formatClock, formatDuration, parseDuration } from './duration'
import { formatDate, formatDateTime, formatFixed, formatNumber, intlLocale } from './datetime'
import { compareNames, sortByLabel } from './sortierung'

;(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Berlin'

describe('formatDuration', () => {
  it.each([
    [59.6, false, '1:00'],
    [0.4, false, '–:––'],
    [null, false, '–:––'],
    [NaN, false, '–:––'],
    [1, false, '0:01'],
    [150, false, '2:30'],
    [3599.4, false, '59:59'],
    [3599.5, false, '1:00 h'],
    [3725, false, '1:02 h'],
    [36000, false, '10:00 h'],
    [3725, true, '1h 2m'],
    [3600, true, '1h'],
    [45, true, '45s'],
    [120, true, '2m'],
    [125, true, '2m 5s'],
    [0.4, true, '–:––'],
  ])('%s seconds (units %s) shows %s', (s, withUnit, text) => {
    expect(formatDuration(s as number | null, { withUnit })).toBe(text)
  })
})

describe('parseDuration', () => {
  it.each([
    ['1:30', 90],
    ['2:30', 150],
    ['1:5', 65],
    ['1:60', null],
    ['1:30 h', 5400],
    ['1:30h', 5400],
    ['0:45 std', 2700],
    ['2 std', 7200],
    ['1.5h', 5400],
    ['1,5h', 5400],
    ['1,5 Stunden', 5400],
    ['90s', 90],
    ['45s', 45],
    ['2.5 sek', 3], // halves up
    ['2 min', 120],
    ['3 Minuten', 180],
    ['1m', 60],
    ['15', 900],
    ['1.25', 75],
    ['1,5', 90],
    ['  20  ', 1200],
    ['', null],
    ['   ', null],
    ['abc', null],
    ['-5', null],
    ['+5', null],
    ['1,5,5', null],
    ['5 tage', null],
    ['ca. 5 min', null],
    ['5 min bitte', null],
    [null, null],
  ])('%j gives %j', (text, seconds) => {
    expect(parseDuration(text)).toBe(seconds)
  })
})

describe('formatClock', () => {
  it.each([
    [3725, '1:02:05'],
    [-5, '0:00'],
    [null, '0:00'],
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3600, '1:00:00'],
  ])('%s seconds reads %s', (s, text) => {
    expect(formatClock(s as number | null)).toBe(text)
  })
})

describe('numbers and dates', () => {
  it.each([
    [() => formatFixed(2.5, 2, 'de'), '2,50'],
    [() => formatFixed(2.5, 2, 'en'), '2.50'],
    [() => formatFixed(1234567.891, 1, 'de'), '1234567,9'],
    [() => formatFixed('', 2, 'de'), '—'],
    [() => formatFixed(null, 2, 'de'), '—'],
    [() => formatFixed(Infinity, 2, 'de'), '—'],
    [() => formatFixed(1, 0, 'zz-invalid-!'), '1'],
    [() => formatNumber(0.1 + 0.2, 'de'), '0,3'],
    [() => formatNumber(1 / 3, 'en'), '0.3333333333'],
    [() => formatNumber(12345, 'de'), '12345'],
    [() => formatNumber('', 'de'), '—'],
    [() => formatNumber(undefined, 'de'), '—'],
    [() => formatNumber('abc', 'de'), 'abc'],
    [() => intlLocale('de'), 'de-DE'],
    [() => intlLocale('en'), 'en-GB'],
    [() => intlLocale('fr'), 'fr'],
  ])('case %#', (f, text) => {
    expect(f()).toBe(text)
  })

  it('shows database times (UTC) in local time', () => {
    expect(formatDateTime('2026-08-12 08:15:00', 'de')).toContain('10:15')
    expect(formatDateTime('2026-08-12 08:15:00', 'de')).toContain('2026')
    expect(formatDateTime('2026-01-12 08:15:00', 'en')).toContain('09:15')
    expect(formatDate('2026-08-12 23:30:00', 'de')).toContain('13.')
    expect(formatDateTime('', 'de')).toBe('')
    expect(formatDateTime('gestern', 'de')).toBe('gestern')
    expect(formatDate('2026-13-45 99:00:00', 'de')).toBe('2026-13-45 99:00:00')
  })
})

describe('compareNames', () => {
  it('orders numbers by value and ignores case and accents before breaking ties with them', () => {
    const names = ['Gruppe 10', 'anna', 'Gruppe 2', 'Émile', 'Anna', 'emil', 'Woche 10', 'Woche 2', null, 'Ánna']
    expect([...names].sort(compareNames)).toEqual([null, 'anna', 'Anna', 'Ánna', 'emil', 'Émile', 'Gruppe 2', 'Gruppe 10', 'Woche 2', 'Woche 10'])
  })

  it('keeps the first fest entries in place', () => {
    const list = [{ label: 'Zuerst' }, { label: 'b 10' }, { label: 'B 9' }, { label: 'a' }]
    expect(sortByLabel(list, { fest: 1 }).map((x) => x.label)).toEqual(['Zuerst', 'a', 'B 9', 'b 10'])
    expect(list[1].label).toBe('b 10') // a new list
  })
})
