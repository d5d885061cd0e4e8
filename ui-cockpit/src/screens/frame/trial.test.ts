import { describe, expect, test } from 'vitest'
import { anteile, dauerText, folgeAus, relayAdresse, type Schritt, type TrialSnapshot } from './trial'

describe('the first-question trial', () => {
  const lobby: TrialSnapshot = { connected: 0, playlist: [] }
  const joined: TrialSnapshot = { connected: 1, playlist: [{ sq_id: 4, answers: 0 }] }
  const answered: TrialSnapshot = { connected: 1, playlist: [{ sq_id: 3, answers: 2 }, { sq_id: 4, answers: 1 }] }

  test.each([
    ['beitreten', lobby, null, null],
    ['beitreten', joined, null, 'fragen'],
    // A phone in the other steps changes nothing.
    ['einladung', joined, null, null],
    ['vorbereiten', joined, null, null],
    ['antworten', joined, 4, null],
    ['antworten', answered, 4, 'aufloesen'],
    // Answers to another question do not count, nor before the question exists.
    ['antworten', { connected: 1, playlist: [{ sq_id: 3, answers: 5 }] }, 4, null],
    ['antworten', answered, null, null],
    ['ergebnis', answered, 4, null],
  ] as [Schritt, TrialSnapshot, number | null, string | null][])('in %s with %j and question %s: %s', (schritt, snap, sq, tun) => {
    expect(folgeAus(schritt, snap, sq)?.tun ?? null).toBe(tun)
  })

  test.each([
    [0, '0:00'],
    [1_499, '0:01'],
    [59_600, '1:00'],
    [754_000, '12:34'],
  ])('%d ms read as %s', (ms, text) => {
    expect(dauerText(ms)).toBe(text)
  })

  test('each option has its share of the counts; no counts give empty bars', () => {
    expect(anteile([1, 3, 0], 3).map((r) => r.share)).toEqual([0.25, 0.75, 0])
    expect(anteile([], 3)).toEqual([
      { count: 0, share: 0 },
      { count: 0, share: 0 },
      { count: 0, share: 0 },
    ])
    expect(anteile(null, 2).map((r) => r.count)).toEqual([0, 0])
  })

  test('the relay address is trimmed and loses its trailing slash', () => {
    expect(relayAdresse('  https://relay.example/ ')).toBe('https://relay.example')
    expect(relayAdresse(null)).toBe('')
  })
})
