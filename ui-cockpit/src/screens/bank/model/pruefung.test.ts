import { describe, expect, test } from 'vitest'
import { antwortMuster, pruefEingabe, pruefeFrage, type PruefEingabe } from './pruefung'

const q = (over: Partial<PruefEingabe>): PruefEingabe => ({
  qtype: 'mc_single',
  body: 'Was passiert?',
  solution: 'Weil es so ist.',
  lang: 'de',
  shuffle: false,
  timeBudget: 0,
  choices: [],
  kategorien: [],
  ok: [],
  andere: [],
  ...over,
})
const opts = (...texts: [string, boolean][]) => texts.map(([text, correct], i) => ({ id: 'c' + (i + 1), text, correct }))
const codes = (e: PruefEingabe) => pruefeFrage(e).hinweise.map((h) => h.kennung)
const hint = (e: PruefEingabe, code: string) => pruefeFrage(e).hinweise.find((h) => h.kennung === code)

describe('answers that give the solution away', () => {
  test('the cell example: longer, hedged correct answer against absolute wrong ones', () => {
    const e = q({
      choices: opts(['Die Zelle teilt sich meistens in zwei', true], ['Die Zelle teilt sich immer', false], ['Die Zelle teilt sich nur nachts', false]),
    })
    const r = pruefeFrage(e)
    expect(r.verhaeltnis).toBeCloseTo(37 / 28.5)
    expect(hint(e, 'laenge_lang')?.x).toBeCloseTo(37 / 28.5)
    expect(hint(e, 'absolut')).toMatchObject({ woerter: 'immer, nur', antworten: 'B, C' })
    expect(hint(e, 'weich')).toMatchObject({ woerter: 'meistens' })
  })

  test('"nicht immer" is softened, not absolute', () => {
    const e = q({ choices: opts(['Das Wasser kocht bei hundert Grad', true], ['Das Wasser kocht nicht immer', false], ['Das Wasser kocht nur im Topf', false]) })
    expect(codes(e)).not.toContain('absolut')
  })

  test.each([
    ['longest option of 20 characters', 'abcdefghijabcdefghij', 'abcdefghij', true],
    ['longest option of 19 characters', 'abcdefghijabcdefghi', 'abcdefghi', false],
  ])('length rule needs a long option: %s', (_n, right, wrong, reported) => {
    const e = q({ choices: opts([right, true], [wrong, false]) })
    const r = pruefeFrage(e)
    expect(codes(e).includes('laenge_lang')).toBe(reported)
    expect(r.verhaeltnis === null).toBe(!reported)
  })

  test('multiple choice: all correct, or the correct ones as a block in front', () => {
    expect(codes(q({ qtype: 'mc_multi', choices: opts(['eins', true], ['zwei', true]) }))).toContain('alle_richtig')
    expect(codes(q({ qtype: 'mc_multi', choices: opts(['eins', true], ['zwei', true], ['drei', false]) }))).toContain('block_vorn')
    expect(codes(q({ qtype: 'mc_multi', shuffle: true, choices: opts(['eins', true], ['zwei', true], ['drei', false]) }))).not.toContain('block_vorn')
  })
})

describe('craft', () => {
  test.each([
    ['Antwort B ist richtig', 'Antwort B'],
    ['Antwort Bernd', null],
    ['Answer c is wrong', 'Answer c'],
    ['Siehe Option (D).', 'Option (D)'],
  ])('letter in the solution: %s', (solution, stelle) => {
    expect(hint(q({ solution, choices: opts(['ja', true], ['nein', false]) }), 'loesung_buchstabe')?.stelle ?? null).toBe(stelle)
  })

  test.each([
    ['Welche Aussage ist **nicht** richtig?', false],
    ['Welche Aussage ist nicht richtig?', true],
    ['Which statement does not apply?', true],
    ['Welche Stadt liegt nicht am Rhein?', true],
  ])('negation: %s', (body, flagged) => {
    expect(codes(q({ body, choices: opts(['a', true], ['b', false]) })).includes('verneinung')).toBe(flagged)
  })

  test('a poll asking for no right answer is no negation', () => {
    expect(codes(q({ qtype: 'poll', body: 'Hier gibt es keine richtige oder falsche Antwort.', choices: opts(['a', false], ['b', false]) }))).not.toContain('verneinung')
  })

  test('yes and no shuffled; numbers shuffled; the order reference', () => {
    expect(codes(q({ shuffle: true, choices: opts(['ja', true], ['nein', false]) }))).toContain('mischen_janein')
    expect(codes(q({ shuffle: false, choices: opts(['ja', true], ['nein', false]) }))).not.toContain('mischen_janein')
    expect(codes(q({ shuffle: true, choices: opts(['10 %', true], ['20 %', false], ['30 €', false]) }))).toContain('mischen_zahlen')
    expect(hint(q({ shuffle: true, choices: opts(['Rot', true], ['Blau', false], ['Alle oben genannten', false]) }), 'mischen_oben')?.antwort).toBe('C')
  })

  test('duplicates pair with their first occurrence; end punctuation', () => {
    const dup = pruefeFrage(q({ choices: opts(['Rot', true], ['rot.', false], ['Blau', false], ['ROT', false]) })).hinweise.filter((h) => h.kennung === 'doppelt')
    expect(dup.map((h) => [h.a, h.b])).toEqual([['A', 'B'], ['A', 'D']])
    expect(hint(q({ choices: opts(['Ein Satz.', true], ['Noch einer', false], ['Und drei', false]) }), 'satzzeichen')).toMatchObject({ mit: true, antworten: 'A' })
  })

  test('empty solution only for graded types', () => {
    expect(codes(q({ solution: '', choices: opts(['a', true], ['b', false]) }))).toContain('loesung_leer')
    expect(codes(q({ qtype: 'poll', solution: '', choices: opts(['a', false], ['b', false]) }))).not.toContain('loesung_leer')
  })
})

describe('timeless, language and display', () => {
  test.each([
    ['Stand 2024 gilt das', '2024'],
    ['Port 2024 ist offen', null],
    ['Nr. 2030 ist bekannt', null],
    ['Im Jahr 2024/25 war es so', null],
    ['Der Takt liegt bei 2024 MHz', null],
  ])('years: %s', (body, stelle) => {
    expect(hint(q({ qtype: 'open', body }), 'jahr')?.stelle ?? null).toBe(stelle)
  })

  test.each([
    ['Siehe Seite 12', 'Seite 12'],
    ['Die Seite 5 mm lang', null],
    ['see slides 3 and 4', 'slides 3'],
  ])('slides and pages: %s', (body, stelle) => {
    expect(hint(q({ qtype: 'open', body }), 'folie')?.stelle ?? null).toBe(stelle)
  })

  test('reading time beyond the planned duration', () => {
    const e = q({ body: 'x'.repeat(500), timeBudget: 20, choices: opts(['y'.repeat(25), true], ['z'.repeat(25), false]) })
    expect(hint(e, 'zeit_knapp')).toMatchObject({ lesen: 22, zeit: 20 })
  })

  test('British spelling only in English; long options on phones', () => {
    expect(codes(q({ lang: 'en', qtype: 'open', body: 'Which colour is it?' }))).toContain('britisch')
    expect(codes(q({ lang: 'de', qtype: 'open', body: 'Which colour is it?' }))).not.toContain('britisch')
    expect(hint(q({ choices: opts(['a'.repeat(141), true], ['b', false]) }), 'lang_am_handy')).toMatchObject({ antworten: 'A', n: 140 })
  })

  test('missing translation parts, and a hint marked intentional is reported apart', () => {
    const e = q({
      body: 'Was ist richtig?',
      choices: opts(['Die erste Antwort', true], ['Die zweite Antwort', false], ['$x^2$', false]),
      andere: [{ lang: 'en', body: 'What is right?', solution: '', texts: { c1: 'The first answer' }, kats: {} }],
      ok: ['loesung_leer'],
    })
    expect(hint(e, 'uebersetzung')).toMatchObject({ lang: 'en', fehlt: ['solution', 'choices'], antworten: 'B' })
    const r = pruefeFrage(q({ solution: '', choices: opts(['a', true], ['b', false]), ok: ['loesung_leer'] }))
    expect(r.hinweise.map((h) => h.kennung)).not.toContain('loesung_leer')
    expect(r.abgehakt.map((h) => h.kennung)).toEqual(['loesung_leer'])
  })
})

test('a stored row becomes the check input of a language, falling back to the base texts', () => {
  const row = {
    qtype: 'order' as const,
    body_md: 'Ordne',
    solution_md: 'So',
    options_json: JSON.stringify({ items: [{ id: 'c1', text_md: 'Eins' }, { id: 'c2', text_md: 'Zwei' }], correct_order: ['c1', 'c2'] }),
    i18n_json: JSON.stringify({ en: { body_md: 'Order', options_json: { items: [{ id: 'c1', text_md: 'One' }] } } }),
    hinweise_ok: '["folie", 3]',
    time_budget_s: null,
  }
  const e = pruefEingabe(row, 'en', ['de', 'en'])
  expect(e).toMatchObject({ body: 'Order', solution: 'So', ok: ['folie'], timeBudget: 0 })
  expect(e.choices.map((c) => c.text)).toEqual(['One', 'Zwei'])
  expect(e.andere.map((a) => a.lang)).toEqual([])
  expect(pruefEingabe(row, 'de', ['de', 'en']).andere[0].texts).toEqual({ c1: 'One' })
})

describe('answer patterns over a set', () => {
  test('no suitable questions: zero everywhere, empty lists, null medians', () => {
    const r = antwortMuster([q({ qtype: 'open' }), q({ choices: opts(['nur eine', true]) })])
    expect(r.einzel).toEqual({ fragen: 0, platz: [], erwartet: [], laengste: 0, kuerzeste: 0, verhaeltnis_median: null, laengste_folge: 0 })
    expect(r.mehrfach).toMatchObject({ fragen: 0, anzahl_richtig: [], muster: [], laenge_richtig: null, laenge_falsch: null })
    expect(r.strategien.map((s) => s.quote)).toEqual([0, 0, 0, 0, 0])
  })
  test('single answers always at A, the longest one correct; multiple answers ticked in front', () => {
    const single = q({ choices: opts(['die lange richtige Antwort', true], ['kurz', false], ['auch kurz', false]) })
    const multi = q({ qtype: 'mc_multi', choices: opts(['a', true], ['b', true], ['c', false]) })
    const r = antwortMuster([single, single, multi])
    expect(r.einzel).toMatchObject({ fragen: 2, platz: [2, 0, 0], laengste: 2, laengste_folge: 2 })
    expect(r.einzel.erwartet.map((x) => x.toFixed(3))).toEqual(['0.667', '0.667', '0.667'])
    expect(r.mehrfach).toMatchObject({ fragen: 1, vorn: 1, letzte_falsch: 1, anzahl_richtig: [['2/3', 1]], muster: [['RRf', 1]] })
    const s = Object.fromEntries(r.strategien.map((x) => [x.kennung, x]))
    expect(s.immer_a).toMatchObject({ treffer: 2, quote: 1 })
    expect(s.zufall.quote).toBeCloseTo(1 / 3)
    expect(s.alle_ausser_letzter).toMatchObject({ treffer: 1, quote: 1 })
  })
})
