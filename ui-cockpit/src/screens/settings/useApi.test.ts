import { describe, expect, test } from 'vitest'
import { wahlAus } from './useApi'

describe('the read API choices sent with one change', () => {
  test.each([
    // No status yet: the record's defaults, anonymised and unrounded.
    [null, { aktiv: true }, { aktiv: true, im_netz: false, anonym: true, nutzer_anonym: false, beispiele: false, mindestgroesse: false, rundung: 'keine' }],
    // Every other choice stays as the process last told it.
    [
      { aktiv: true, im_netz: true, anonym: false, nutzer_anonym: true, beispiele: true, mindestgroesse: true, rundung: 'tag' },
      { rundung: 'stunde' },
      { aktiv: true, im_netz: true, anonym: false, nutzer_anonym: true, beispiele: true, mindestgroesse: true, rundung: 'stunde' },
    ],
  ])('%j with %j', (status, change, wahl) => {
    expect(wahlAus(status, change)).toEqual(wahl)
  })
})
