import { describe, expect, test } from 'vitest'
import { numberOnly, numberUnfinished, openTooLarge, payloadFor, readNumber, scaleSteps, withExtras } from './payload'
import { safeLink } from './links'
import { sameGap } from './reveal/cloze'
import { arrange, termKey } from './reveal/wordcloud'

const q = (qtype: string, options: object = {}, body_md = '') => ({ qtype, options, body_md })

describe('Send is enabled only for a complete answer', () => {
  test.each([
    ['budget 60 + 30 of 100', q('budget', { items: [{ id: 'a' }, { id: 'b' }] }), { points: { a: 60, b: 30 } }, null],
    ['budget 60 + 40', q('budget', { items: [{ id: 'a' }, { id: 'b' }] }), { points: { a: 60, b: 40 } }, { points: { a: 60, b: 40 } }],
    ['budget of 10 points', q('budget', { items: [{ id: 'a' }], total: 10 }), { points: { a: 10 } }, { points: { a: 10 } }],
    ['matching with one item open', q('matching', { items: [{ id: 'i' }, { id: 'j' }] }), { assign: { i: 'c' } }, null],
    ['cloze with blank gaps', q('cloze', {}, 'a ⟦g1:3⟧ b ⟦g2:4:c:x,y⟧'), { gaps: ['  ', ''] }, null],
    ['cloze, one gap', q('cloze', {}, 'a ⟦g1:3⟧ b ⟦g2:4:c:x,y⟧'), { gaps: [' x '] }, { gaps: ['x', ''] }],
    ['info ok', q('info'), { label: 'OK' }, { ack: true, label: 'OK' }],
    ['info none', q('info', { ack: 'none' }), {}, null],
    ['info yes/no unchosen', q('info', { ack: 'yesno' }), {}, null],
    ['scale statements half done', q('scale', { statements: [{ id: 's' }, { id: 't' }] }), { values: { s: 2 } }, null],
    ['numeric not a number', q('numeric'), { value: 'abc' }, null],
    ['numeric', q('numeric'), { value: '2.5' }, { value: 2.5 }],
    ['estimate with a decimal comma', q('estimate'), { value: ' 9,81 ' }, { value: 9.81 }],
    ['numeric loaded back as a number', q('numeric'), { value: -0.25 }, { value: -0.25 }],
    ['numeric in hexadecimal', q('numeric'), { value: '0x10' }, null],
    ['grid without items uses p', q('grid'), { points: { p: [0.1, 0.2] } }, { points: { p: [0.1, 0.2] } }],
    ['wordcloud blanks dropped', q('wordcloud'), { words: [' a ', '', '  '] }, { words: ['a'] }],
    ['number-only open, not a number', q('open', { number_only: true }), { text: '1,2,3' }, null],
    ['number-only open', q('open', { number_only: true }), { text: ',5' }, { text: ',5' }],
    ['open with an empty sketch only', q('open', { sketch: true }), { text: ' ', sketch: { v: 1, w: 1000, h: 700, s: [] } }, null],
    ['formula blank', q('formula'), { text: '  ' }, null],
    ['a type the phone does not know', q('slider'), { value: 3, text: 'x' }, null],
  ])('%s', (_n, question, value, want) => expect(payloadFor(question, value)).toEqual(want))

  test('an open answer of 32,000 bytes with one file is too large (limit 31,744)', () => {
    const text = 'x'.repeat(32_000 - JSON.stringify({ text: '', sketch: null }).length)
    expect(openTooLarge({ text }, 0)).toBe(false)
    expect(openTooLarge({ text }, 1)).toBe(true)
  })

  test('free text and confidence ride along only where they belong', () => {
    const mc = q('mc_single', { confidence: true, choices: [{ id: 'a' }, { id: 'b', free_text: true }] })
    expect(withExtras(mc, { choice: 'b' }, { choice: 'b', other_text: ` ${'y'.repeat(250)} `, confidence: 'guess' })).toEqual({
      choice: 'b', other_text: 'y'.repeat(200), confidence: 'guess',
    })
    expect(withExtras(mc, { choice: 'a' }, { choice: 'a', other_text: 'z' })).toEqual({ choice: 'a' })
  })
})

// What a phone's decimal keyboard and a careless thumb produce; the value is the one typed
// or nothing, never a neighbour (981 for 9,81, 16 for 0x10, 1 for 1.000,5).
test.each([
  ['9,81', 9.81],
  ['9.81', 9.81],
  ['-0,5', -0.5],
  ['+3', 3],
  [',5', 0.5],
  ['12,', 12],
  ['007', 7],
  ['6,022e23', 6.022e23],
  ['1E-3', 0.001],
  ['123456789012345', 123456789012345],
  ['0,000000000000000000001', 1e-21],
  ['', 'numNotNumber'],
  ['-', 'numNotNumber'],
  [',', 'numNotNumber'],
  ['9,8,1', 'numNotNumber'],
  ['1.000,5', 'numNotNumber'],
  ['1 000', 'numNotNumber'],
  ['0x10', 'numNotNumber'],
  ['Infinity', 'numNotNumber'],
  ['12abc', 'numNotNumber'],
  ['1e', 'numNotNumber'],
  ['1234567890123456', 'numTooManyDigits'],
  ['0,12345678901234567', 'numTooManyDigits'],
  ['1e400', 'numOutOfRange'],
  ['1e-400', 'numOutOfRange'],
])('typed number %j reads as %j', (typed, want) =>
  expect(readNumber(typed)).toEqual(typeof want === 'number' ? { value: want } : { error: want }))

test.each([
  ['-', true],
  ['9,', true],
  ['1e-', true],
  ['', true],
  ['9,8,', false],
  ['a', false],
])('%j is a number still being typed: %j', (typed, unfinished) => expect(numberUnfinished(typed)).toBe(unfinished))

test.each([
  ['-1,5.3', '-1,53'],
  ['1-2', '12'],
  ['a.b,3', '.3'],
  ['--4', '-4'],
])('number-only input %j becomes %j', (typed, kept) => expect(numberOnly(typed)).toBe(kept))

test.each([
  [{ min: 3, max: 2 }, [1, 2, 3, 4, 5]],
  [{ min: 0, max: 3 }, [0, 1, 2, 3]],
  [{ min: 1.5, max: 4 }, [1, 2, 3, 4]],
])('scale %j offers %j', (o, steps) => expect(scaleSteps(o)).toEqual(steps))

test.each([
  ['https://example.org/a', 'https://example.org/a'],
  ['http:example.org', 'http:example.org'],
  ['mailto:a@b.c', 'mailto:a@b.c'],
  ['javascript:alert(1)', null],
  [' JaVaScRiPt:alert(1)', null],
  ['data:text/html,x', null],
  ['file:///etc/passwd', null],
  ['//example.org', null],
])('an information link %j is %j', (u, want) => expect(safeLink(u)).toBe(want))

test.each([
  ['3,0', '3', true],
  [' Wien ', 'wien', true],
  ['1e3', '1000', true],
  ['3.1', '3', false],
  ['Graz', 'Wien', false],
])('gap %j against %j', (a, b, same) => expect(sameGap(a, b)).toBe(same))

test('word-cloud keys and arrangement', () => {
  expect(termKey('  „Mittel  Wert“! ')).toBe('mittel wert')
  expect(arrange([1, 2, 3, 4, 5])).toEqual([4, 2, 1, 3, 5])
})
