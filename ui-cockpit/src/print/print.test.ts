import { describe, expect, test } from 'vitest'
import { csvText, fitList, twoLineWidth, type ListColumn } from './listTable'
import { renderPrintQuestion, sheetLang } from './useQuestionPrint'

type Row = Record<string, unknown>
const col = (label: string, key = label, rechts?: boolean): ListColumn<Row> => ({ label, wert: (r) => r[key], rechts })

describe('list tables', () => {
  test('a long constant column goes into the notes', () => {
    const rows = Array.from({ length: 20 }, (_, i) => ({ n: i, t: 'Titel ' + i, k: 'Grundlagen der Statik' }))
    const fit = fitList([col('Nr', 'n'), col('Titel', 't'), col('Kurs', 'k')], rows)
    expect(fit.columns.map((c) => c.label)).toEqual(['Nr', 'Titel'])
    expect(fit.notes).toEqual(['Kurs: Grundlagen der Statik'])
  })

  test.each([
    ['two rows only', 2, true],
    ['a short value', 3, false],
  ])('a constant column stays with %s', (_n, n, long) => {
    const rows = Array.from({ length: n }, () => ({ k: long ? 'Grundlagen der Statik' : 'kurz' }))
    expect(fitList([col('Kurs', 'k')], rows).notes).toEqual([])
  })

  test.each([
    ['numbers with units', ['12 %', '3,5 s', '—', '1:30 min', '−4'], true, false],
    ['dates', ['01.02.2025', '2025-02-03'], false, true],
    ['written dates', ['3. März 2025', 'Mar 3, 2025'], false, true],
    ['words', ['12 Äpfel', '3'], false, false],
    ['empty and dashes', ['', '—'], false, false],
  ])('%s: right-aligned %s, a date column %s', (_n, values, right, date) => {
    const rows = values.map((v) => ({ v }))
    const c = fitList([col('Wert', 'v')], rows).columns[0]
    expect(c.right).toBe(right)
    // Date columns are fixed and never wrap.
    if (date) expect(c.fixed).toBe(true)
  })

  test('cells: right-aligned and fixed classes, escaped texts, an all-empty column dropped', () => {
    const rows = [{ a: '<b>', b: 5, c: '' }, { a: 'x', b: 10, c: null }]
    const { html, columns } = fitList([col('A', 'a'), col('B', 'b'), col('C', 'c')], rows)
    expect(columns.map((c) => c.label)).toEqual(['A', 'B'])
    expect(html).toContain('<th class="hw-r">B</th>')
    expect(html).toContain('<td class="hw-nw">&lt;b&gt;</td><td class="hw-r hw-nw">5</td>')
    expect(fitList([col('Leer')], []).columns.map((c) => c.label)).toEqual(['Leer'])
  })

  test('narrow lists take their natural width; wide ones get denser and share the width', () => {
    expect(fitList([col('Nr', 'n')], [{ n: 1 }]).tableClass).toBe('hw-t-schmal')
    const long = 'lorem ipsum dolor sit amet '.repeat(4)
    const rows = Array.from({ length: 10 }, (_, i) => ({ a: long + i, b: long + i, c: long + i, d: long + i, e: 'kurz' }))
    const fit = fitList(['a', 'b', 'c', 'd', 'e'].map((k) => col(k.toUpperCase(), k)), rows)
    // Four open columns of need 30 (+2 each) and one fixed of length 4 (+2): 134.
    expect(fit.tableClass).toBe('hw-t-eng hw-t-enger')
    expect(fit.html).toContain('<colgroup><col style="width: 23.9%">')
    expect(fit.html).toContain('<col></colgroup>')
  })

  test('columns are fixed shortest first while twelve characters stay for each open one', () => {
    const rows = [{ a: 'x'.repeat(20), b: 'y'.repeat(40), c: 'z'.repeat(60) }]
    const cols = fitList([col('A', 'a'), col('B', 'b'), col('C', 'c')], rows).columns
    expect(cols.map((c) => c.fixed)).toEqual([true, true, false])
  })

  test.each([
    ['Grundlagen der Statik', 10],
    ['Hör-Saal-Plan', 9],
    ['Einwort', 7],
  ])('two-line width of %j is %i', (v, w) => {
    expect(twoLineWidth(v)).toBe(w)
  })
})

describe('CSV export', () => {
  test('byte order mark, semicolons, CR LF, quoting only where needed', () => {
    const rows = [{ a: 'Müller; Anna', b: 'nur Buchstaben' }, { a: 'Sie sagte "ja"', b: 'zwei\nZeilen' }]
    expect(csvText([col('Name', 'a'), col('Notiz', 'b')], rows)).toBe(
      '\uFEFFName;Notiz\r\n"Müller; Anna";nur Buchstaben\r\n"Sie sagte ""ja""";"zwei\nZeilen"\r\n',
    )
  })

  test.each([
    ['=SUM(A1)', "'=SUM(A1)"],
    ['+49 30 1234', "'+49 30 1234"],
    ['-1+2', "'-1+2"],
    ['@cmd', "'@cmd"],
    ['\tTab', "'\tTab"],
    ['\rx', '"\'\rx"'],
    ['-12', '-12'],
    ['+3,5', '+3,5'],
    ['12', '12'],
  ])('a cell %j is written %j', (v, out) => {
    expect(csvText([col('x', 'v')], [{ v }])).toBe(`\uFEFFx\r\n${out}\r\n`)
  })
})

describe('question sheets', () => {
  const q = (qtype: string, options: unknown, extra: Record<string, unknown> = {}) => ({
    title: 'F <1>',
    qtype,
    body_md: 'Text',
    options_json: JSON.stringify(options),
    ...extra,
  })

  test('choices with letters, the correct ones and explanations with solutions', () => {
    const choices = [{ id: 'a', text_md: 'Eins' }, { id: 'b', text_md: 'Zwei', explain: 'weil' }]
    const plain = renderPrintQuestion(q('mc_single', { choices, correct: ['b'] }), { number: 3 })
    expect(plain).toContain('<div class="hw-qtitle">3. F &lt;1&gt;</div>')
    expect(plain).toContain('<div class="hw-choices"><div>A) Eins</div><div>B) Zwei</div></div>')
    expect(plain).not.toContain('hw-solution')
    const solved = renderPrintQuestion(q('mc_single', { choices, correct: ['b'] }, { lang: 'en-GB' }), { withSolutions: true })
    expect(solved).toContain('<div class="hw-solution"><div><strong>Correct:</strong> B</div><div><strong>Explanations:</strong></div><div>B) weil</div></div>')
  })

  test.each([
    ['a scale of 1 to 1 prints five boxes', q('scale', { min: 1, max: 1 }), /☐ 1(\u00a0\u00a0 ☐ \d){4}<\/div>/],
    ['a word cloud without a count prints three lines', q('wordcloud', {}), /(<div>_{24}<\/div>){3}<\/div>$/],
    ['a budget names its points', q('budget', { items: [{ id: 'a', text_md: 'A' }], total: 10 }), /<strong>10 Punkte verteilen<\/strong>/],
    ['ordering items are sorted without solutions', q('order', { items: [{ id: 'b', text_md: 'B' }, { id: 'a', text_md: 'A' }], correct_order: ['b', 'a'] }), /• A<\/div><div>• B/],
    ['a hotspot picture is medium sized', q('hotspot', { image: 'media/p.png' }), /class="hw-img-md"/],
    ['unreadable options leave the answer part empty', { title: 't', qtype: 'mc_single', body_md: 'B', options_json: '{' }, /^<div class="hw-q"><div class="hw-qtitle">1. t<\/div><p>B<\/p>\n<\/div>$/],
  ])('%s', (_n, question, pattern) => {
    expect(renderPrintQuestion(question)).toMatch(pattern)
  })

  test('solutions: ordering in order, formula answers typeset, numbers with their unit, regions in per cent', () => {
    const order = renderPrintQuestion(q('order', { items: [{ id: 'b', text_md: 'B' }, { id: 'a', text_md: 'A' }], correct_order: ['b', 'a'] }), { withSolutions: true })
    expect(order).toContain('<div>1) B</div><div>2) A</div>')
    const formula = renderPrintQuestion(q('formula', { answers: ['2x', '2x+'], variables: ['x'] }), { withSolutions: true })
    expect(formula).toMatch(/<strong>Richtig:<\/strong> <span class="katex">.*· 2x\+<\/div>/)
    expect(renderPrintQuestion(q('numeric', { answer: 2.5, unit: 'm' }), { withSolutions: true })).toContain('<strong>Richtig:</strong> 2,5 m')
    expect(renderPrintQuestion(q('hotspot', { image: 'media/p.png', regions: [{ x: 0.1, y: 0.2, w: 0.333, h: 0.5 }] }), { withSolutions: true })).toContain(
      '10/20 33×50 %',
    )
  })

  test('cloze bodies print as boxes, or filled with solutions', () => {
    const cloze = { title: 't', qtype: 'cloze', body_md: 'Hauptstadt: {{Wien}}', options_json: '{}' }
    expect(renderPrintQuestion(cloze)).toContain('hw-gap-box')
    expect(renderPrintQuestion(cloze, { withSolutions: true })).toContain('<span class="hw-gap-solved">Wien</span>')
  })

  test.each([
    [null, 'en', 'en'],
    [null, 'fr', 'de'],
    ['de-AT', 'en', 'de'],
    ['fr', 'de', 'en'],
    ['en', 'de', 'en'],
  ])('content language %j with interface %j labels in %j', (content, ui, lang) => {
    expect(sheetLang(content, ui)).toBe(lang)
  })
})
