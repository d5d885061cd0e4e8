import { describe, expect, test } from 'vitest'
import { applyReveal, cleanForExport, DAY_MS, escapeHtml, exportDocument, fitBudget, isValidRecord, recapDays, type ReviewRecord } from './review'

describe('keeping a review', () => {
  const now = 1_700_000_000_000
  test.each([
    ['saved 23 hours ago, no expiry', { t: now - 23 * 3_600_000, e: [] }, true],
    ['saved 25 hours ago, no expiry', { t: now - 25 * 3_600_000, e: [] }, false],
    ['a recap until tomorrow, saved long ago', { t: now - 20 * DAY_MS, bis: now + DAY_MS, e: [] }, true],
    ['a recap past its day', { t: now, bis: now - 1, e: [] }, false],
    ['no record', null, false],
  ])('%s', (_n, r, ok) => expect(isValidRecord(r, now)).toBe(ok))

  test.each([
    [45, 30],
    ['x', 1],
    [0, 1],
    [7, 7],
    [undefined, 1],
  ])('follow-up days %j keep the recap %i days', (d, n) => expect(recapDays(d)).toBe(n))

  test('images are taken in order while they fit; a later small one still fits', () => {
    const big = 'data:image/jpeg;base64,' + 'A'.repeat(900_000)
    const small = 'data:image/png;base64,' + 'B'.repeat(1_000)
    const kept = fitBudget({}, [
      ['media/aaaaaaaaaaaaaaaa.jpg', big],
      ['media/bbbbbbbbbbbbbbbb.jpg', big],
      ['media/cccccccccccccccc.png', small],
    ])
    expect(Object.keys(kept)).toEqual(['media/aaaaaaaaaaaaaaaa.jpg', 'media/cccccccccccccccc.png'])
    // what is already kept counts against the budget
    expect(Object.keys(fitBudget({ 'media/aaaaaaaaaaaaaaaa.jpg': big }, [['media/dddddddddddddddd.jpg', big]]))).toEqual(['media/aaaaaaaaaaaaaaaa.jpg'])
  })
})

describe('pairing the rounds of peer instruction', () => {
  const q1 = { sq_id: 4, qtype: 'mc_single', title: 'T', body_md: 'B', round: 1 }
  const q2 = { ...q1, sq_id: 5, round: 2 }
  const r = (sq: number) => ({ sq_id: sq, chart: { kind: 'choices' } })
  test('a round-2 reveal after its round-1 twin replaces that entry and keeps both answers', () => {
    const rec: ReviewRecord = { t: 0, e: [] }
    applyReveal(rec, r(4), q1, { choice: 'a' }, null)
    applyReveal(rec, r(5), q2, { choice: 'b' }, null)
    expect(rec.e).toHaveLength(1)
    expect(rec.e[0]).toMatchObject({ sq_id: 5, a: { choice: 'b' }, r1: { sq_id: 4, a: { choice: 'a' } } })
    // the round-1 reveal coming again updates the pair, it adds nothing
    applyReveal(rec, { ...r(4), solution_md: 'S' }, null, null, null)
    expect(rec.e).toHaveLength(1)
    expect(rec.e[0].r1?.r?.solution_md).toBe('S')
  })
  test('a reveal without a known question adds nothing; an update keeps a missing solution', () => {
    const rec: ReviewRecord = { t: 0, e: [] }
    expect(applyReveal(rec, r(9), null, null, null)).toBe(false)
    applyReveal(rec, { ...r(4), solution_md: 'S' }, q1, null, null)
    applyReveal(rec, r(4), null, { choice: 'a' }, 'Kim')
    expect(rec.e[0]).toMatchObject({ a: { choice: 'a' }, by: 'Kim', r: { solution_md: 'S' } })
  })
})

test('the saved file: a CSP that forbids scripts and outside loads, escaped title', () => {
  const doc = exportDocument('de', 'Ihre Session — <heute>', '<p>x</p>')
  expect(doc).toContain(`<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">`)
  expect(doc).toContain('<title>Ihre Session — &lt;heute&gt;</title>')
  expect(doc).not.toMatch(/<script/i)
  expect(escapeHtml(`<a href="x">'&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;')
  expect(typeof cleanForExport).toBe('function')
})
