import { describe, expect, test } from 'vitest'
import { keyState } from './apiKey'

// Noon UTC: the same calendar day in every time zone the tests run in.
const NOON = 1797508800

describe('the access key as the settings page tells it', () => {
  test.each([
    [{ hat_schluessel: false, gueltig_bis: null, abgelaufen: false }, 'einst.apiKeiner', null],
    [{ hat_schluessel: false, gueltig_bis: NOON, abgelaufen: false }, 'einst.apiKeiner', null],
    [{ hat_schluessel: true, gueltig_bis: NOON, abgelaufen: false }, 'einst.apiGueltig', /17\.12\.2026/],
    [{ hat_schluessel: true, gueltig_bis: NOON, abgelaufen: true }, 'einst.apiAbgelaufen', /17\.12\.2026/],
    // A key without a validity counts as expired, and no date is made up for it.
    [{ hat_schluessel: true, gueltig_bis: null, abgelaufen: true }, 'einst.apiAbgelaufen', /^—$/],
  ])('%j gives %s', (status, key, bis) => {
    const s = keyState(status, 'de')
    expect(s.key).toBe(key)
    if (bis === null) expect('bis' in s).toBe(false)
    else expect('bis' in s && s.bis).toMatch(bis)
  })
})
