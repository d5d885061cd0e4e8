import { describe, expect, test } from 'vitest'
import { displayName, lookup } from './i18n'
import de from './locales/de'
import en from './locales/en'
import { joinErrorText } from './errors'

describe('the tables of the app', () => {
  test('a language without a table falls back to English texts', () => {
    expect(lookup('fr', 'waitTitle')).toBe('About to start')
    expect(lookup('de-AT', 'waitTitle')).toBe("Gleich geht's los")
  })

  test('both tables have the same keys and no empty text', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(de).sort())
    for (const table of [de, en]) for (const v of Object.values(table)) if (typeof v === 'string') expect(v).not.toBe('')
  })

  test('default names follow the display language', () => {
    expect(displayName('en', 'Teilnehmer 7')).toBe('Participant 7')
    expect(displayName('de', 'Group 2')).toBe('Gruppe 2')
    expect(displayName('de', 'Teilnehmerin 7')).toBe('Teilnehmerin 7')
  })
})

describe('join error texts', () => {
  const t = (k: keyof typeof de, ...a: unknown[]) => lookup('de', k, ...a)
  test.each([
    [{ code: 'verify_locked', message: 'Bitte in 45 Sekunden erneut versuchen.' }, 'Zu viele Fehlversuche. Bitte in 45 Sekunden erneut versuchen.'],
    [{ code: 'verify_locked', message: 'gesperrt' }, 'Zu viele Fehlversuche. Bitte in 60 Sekunden erneut versuchen.'],
    [{ code: 'room_full', message: '' }, 'Die Session ist gerade voll. Die Seite versucht es von selbst weiter.'],
    [{ code: 'guest_not_allowed', message: 'Gäste sind nicht zugelassen' }, 'Gäste sind nicht zugelassen'],
  ])('%j', (e, want) => {
    expect(joinErrorText(e, t)).toBe(want)
  })
})
