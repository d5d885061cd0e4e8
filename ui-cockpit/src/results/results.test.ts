import { describe, expect, test } from 'vitest'
import type { ChoicesChart, ResultRecord, ScaleChart } from './chart'
import {
  choiceBars,
  cloudItems,
  cloudTerms,
  clusterRows,
  dotPath,
  formulaRows,
  groupIdeas,
  ideaColumns,
  isValidSketch,
  pointVerdict,
  rankRows,
  scaleColumns,
  sketchSvg,
  statementTrackVh,
  termColour,
} from './sketch'
import { compareResults, isComparable } from './compare'
import { fileIcon, fileSizeText, gradeToSave, gradeValid } from './wertung'

const choices = (counts: number[], extra: Partial<ChoicesChart> = {}): ChoicesChart => ({
  kind: 'choices',
  choices: counts.map((_, i) => 'c' + i),
  counts,
  ...extra,
})

describe('choice shares', () => {
  test.each([
    [[3, 1, 0], [75, 25, 0]],
    [[0, 0, 0], [0, 0, 0]],
    [[1, 1, 1], [33, 33, 33]],
  ])('%j gives %j', (counts, pcts) => {
    expect(choiceBars(choices(counts)).map((b) => b.pct)).toEqual(pcts)
  })

  test('correct marks and previous shares; no previous share when its sum is 0', () => {
    const bars = choiceBars(choices([2, 2], { correct: ['c1'], prev_counts: [1, 3] }))
    expect(bars.map((b) => [b.correct, b.prev])).toEqual([
      [false, 25],
      [true, 75],
    ])
    expect(choiceBars(choices([1], { prev_counts: [0] }))[0].prev).toBeNull()
    expect(choiceBars({ kind: 'open', count: 3 })).toEqual([])
  })
})

describe('bar lengths', () => {
  test('scale columns share one scale with the previous round', () => {
    const cols = scaleColumns({ kind: 'scale', min: 0, counts: [1, 4, 0], prev_counts: [8, 0, 2] })
    expect(cols.map((c) => [c.value, c.height, c.prevHeight])).toEqual([
      [0, 13, 100],
      [1, 50, 0],
      [2, 0, 25],
    ])
    expect(scaleColumns({ kind: 'scale', counts: [0, 0] }).map((c) => [c.value, c.height, c.prevHeight])).toEqual([
      [1, 0, null],
      [2, 0, null],
    ])
    expect([1, 3, 6, 10].map(statementTrackVh)).toEqual([8, 8, 4, 3.5])
  })

  test.each([
    [[1, 2, 3, 4], [100, 75, 50, 25]],
    [[1, 4.9, null, 3], [100, 8, null, 50]],
    [[1], [100]],
  ])('ranking mean ranks %j draw %j', (ranks, widths) => {
    const items = ranks.map((r, i) => ({ id: 'i' + i, mean_rank: r }))
    expect(rankRows({ kind: 'ranking', items }).map((r) => r.width)).toEqual(widths)
  })

  test('budget bars against the largest mean, shares in per cent', () => {
    const rows = rankRows({ kind: 'budget', items: [{ id: 'a', mean: 60, share: 0.6 }, { id: 'b', mean: 30, share: 0.3 }, { id: 'c' }] })
    expect(rows.map((r) => [r.width, r.share])).toEqual([
      [100, 60],
      [50, 30],
      [null, null],
    ])
  })

  test('cluster bars count the ungrouped answers too', () => {
    const c = clusterRows([{ name: 'A', count: 2 }, { name: 'B', count: 1 }], 4)
    expect(c.total).toBe(7)
    expect(c.rows.map((r) => r.width)).toEqual([50, 25])
    expect(c.ungrouped).toEqual({ count: 4, width: 100 })
    expect(clusterRows([], 0)).toEqual({ total: 0, rows: [], ungrouped: null })
  })
})

describe('word cloud', () => {
  const term = (key: string, count: number, hidden = false) => ({ key, text: key, count, hidden })

  test('sizes from the rarest to the most frequent shown term', () => {
    expect(cloudTerms([term('a', 10), term('b', 5), term('c', 1)], false).map((t) => [t.key, +t.size.toFixed(2)])).toEqual([
      ['b', 2.47],
      ['a', 3.2],
      ['c', 1],
    ])
    expect(cloudTerms([term('a', 7)], false)[0].size).toBe(1)
  })

  test('display order alternates outward from the first term', () => {
    const five = ['a', 'b', 'c', 'd', 'e'].map((k) => term(k, 1))
    expect(cloudTerms(five, false).map((t) => t.key)).toEqual(['d', 'b', 'a', 'c', 'e'])
  })

  test('hidden terms only in moderation; the limit counts shown terms', () => {
    const terms = [term('a', 3), term('b', 2, true), term('c', 1)]
    expect(cloudTerms(terms, false).map((t) => t.key)).toEqual(['c', 'a'])
    expect(cloudTerms(terms, true).map((t) => t.key)).toEqual(['b', 'a', 'c'])
    expect(cloudTerms(terms, false, 1).map((t) => t.key)).toEqual(['a'])
  })

  // Drawn twice: the second list against the first, as a running cloud draws it.
  const again = (first: ReturnType<typeof term>[], second: ReturnType<typeof term>[], moderate = false) => {
    const held = new Map()
    const draw = (terms: ReturnType<typeof term>[]) => cloudItems(held, terms, moderate, 60, (n, h) => (h ? 'h' : '') + n, (c) => 'c' + c)
    const a = draw(first)
    const b = draw(second)
    return { a, b, kept: b.filter((x) => a.includes(x)).map((x) => x.key), plain: cloudTerms(second, moderate) }
  }
  test.each([
    ['the same list again', [term('a', 3), term('b', 2), term('c', 1)], [term('a', 3), term('b', 2), term('c', 1)], ['b', 'a', 'c']],
    ['one count moves, the sizes of the others stay', [term('a', 3), term('b', 2), term('c', 1)], [term('a', 3), term('c', 2), term('b', 2)], ['a']],
    ['the largest count grows: every size moves', [term('a', 3), term('b', 2), term('c', 1)], [term('a', 5), term('b', 2), term('c', 1)], ['c']],
    ['a new term takes a place of its own', [term('a', 2), term('b', 1)], [term('a', 2), term('b', 1), term('c', 1)], ['b', 'a']],
    ['a term hidden in moderation', [term('a', 2), term('b', 1)], [term('a', 2), term('b', 1, true)], ['a']],
  ])('%s', (_, first, second, kept) => {
    const r = again(first, second, true)
    expect(r.kept.sort()).toEqual(kept.sort())
    // What is drawn is what the plain order and sizes give, whatever was kept.
    expect(r.b.map((x) => [x.key, x.count, x.size, x.hidden])).toEqual(r.plain.map((x) => [x.key, x.count, x.size, x.hidden]))
    expect(r.b.map((x) => [x.tip, x.style.fontSize, x.style.color])).toEqual(
      r.plain.map((x) => [(x.hidden ? 'h' : '') + x.count, x.size + 'em', x.hidden ? undefined : 'c' + x.colour]),
    )
  })

  test('the colour hash is the 32-bit one', () => {
    // "ab" = 97 × 31 + 98; a long key wraps around 2^32.
    expect(termColour('ab')).toBe((97 * 31 + 98) % 5)
    let h = 0
    for (const c of 'zzzzzzzzzzzz') h = Number((BigInt(h) * 31n + BigInt(c.charCodeAt(0))) % 4294967296n)
    expect(termColour('zzzzzzzzzzzz')).toBe(h % 5)
  })
})

describe('idea cards', () => {
  const idea = (key: string, text: string, group: string | null = null) => ({ key, text, group })

  test('spellings of one idea form one card, written as most wrote it', () => {
    const cards = groupIdeas([idea('1', 'mehr Pausen!'), idea('2', 'Mehr Pausen'), idea('3', 'Mehr  pausen'), idea('4', 'Mehr Pausen')])
    expect(cards).toHaveLength(1)
    expect(cards[0]).toMatchObject({ key: '1', keys: ['1', '2', '3', '4'], text: 'Mehr Pausen', anzahl: 4, norm: 'mehr pausen' })
  })

  test.each([
    [['gut!', 'Gut', 'gut'], 'Gut'],
    [['Gut!', 'gut'], 'gut'],
    [['b', 'B.'], 'b'],
  ])('a tie between %j goes to %j', (texts, text) => {
    expect(groupIdeas(texts.map((t, i) => idea(String(i), t)))[0].text).toBe(text)
  })

  test('cards by count, ties in first-seen order; columns per group and a last ungrouped one', () => {
    const ideas = [idea('1', 'x', 'G'), idea('2', 'y', 'G'), idea('3', 'y', 'G'), idea('4', 'z'), idea('5', 'w', 'gone')]
    expect(groupIdeas(ideas).map((c) => c.text)).toEqual(['y', 'x', 'z', 'w'])
    const cols = ideaColumns(ideas, [{ name: 'G' }, { name: 'H' }])
    expect(cols.map((c) => [c.group, c.count, c.cards.map((k) => k.text)])).toEqual([
      ['G', 3, ['y', 'x']],
      ['H', 0, []],
      ['', 2, ['z', 'w']],
    ])
  })
})

describe('formula rows, hotspot hits', () => {
  test('rows are typeset when they read, raw otherwise; the rest is counted', () => {
    const g = (text: string, count: number) => ({ text, count, correct: false, readable: true })
    const { rows, more } = formulaRows({ kind: 'formula', groups: [g('2x', 4), g('2x+', 3), g('x', 1)] }, ['x'], 2)
    expect(rows.map((r) => [r.markdown, r.typeset, r.width])).toEqual([
      ['$2x$', true, 100],
      ['2x+', false, 75],
    ])
    expect(more).toBe(1)
  })

  test.each([
    [[0.2, 0.2], 'hit'],
    [[0.1, 0.5], 'hit'],
    [[0.5, 0.3], 'hit'],
    [[0.51, 0.3], 'miss'],
  ])('point %j is a %s', (p, verdict) => {
    expect(pointVerdict(p as [number, number], [{ x: 0.1, y: 0.1, w: 0.4, h: 0.4 }], true)).toBe(verdict)
  })

  test('without regions shown every point is neutral', () => {
    expect(pointVerdict([0.2, 0.2], [{ x: 0, y: 0, w: 1, h: 1 }], false)).toBe('neutral')
    expect(pointVerdict([0.2, 0.2], [], true)).toBe('neutral')
  })
})

describe('sketches', () => {
  const sketch = (s: unknown[]) => ({ v: 1, w: 1000, h: 700, s })

  test.each([
    ['a dot and a line', sketch([{ p: [0, 0] }, { c: 2, p: [1000, 700, 5, 5] }]), true],
    ['601 strokes', sketch(Array.from({ length: 601 }, () => ({ p: [1, 1] }))), false],
    ['colour 3', sketch([{ c: 3, p: [1, 1] }]), false],
    ['an odd number of coordinates', sketch([{ p: [1, 1, 2] }]), false],
    ['x 1001', sketch([{ p: [1001, 1] }]), false],
    ['y 701', sketch([{ p: [1, 701] }]), false],
    ['a fraction', sketch([{ p: [1.5, 1] }]), false],
    ['another canvas', { v: 1, w: 800, h: 700, s: [] }, false],
  ])('%s', (_n, value, ok) => {
    expect(isValidSketch(value)).toBe(ok)
    if (!ok) expect(sketchSvg(value)).toBe('')
  })

  test('the drawing: one polyline per stroke, a dot doubled, the title cleaned', () => {
    const svg = sketchSvg(sketch([{ p: [3, 4] }, { c: 1, p: [0, 0, 10, 10] }]), { title: 'a <b> & "c"' })
    expect(svg).toContain('viewBox="0 0 1000 700"')
    expect(svg).toContain('<polyline stroke="currentColor" points="3,4 3,4"/>')
    expect(svg).toContain('<polyline stroke="#2f80ed" points="0,0 10,10"/>')
    expect(svg).toContain('role="img" aria-label="a b  c"')
    expect(sketchSvg(sketch([{ p: [1, 1] }]))).toContain('aria-hidden="true"')
    expect(sketchSvg(sketch([]))).toBe('')
  })
})

describe('grading', () => {
  test.each([
    ['', true],
    ['0', true],
    ['100', true],
    ['101', false],
    ['12.5', false],
    [12.5, false],
    ['-1', false],
    [' 50 ', true],
    ['abc', false],
  ])('grade %j valid: %s', (g, ok) => {
    expect(gradeValid(g)).toBe(ok)
  })

  test('an empty grade saves as none, as does any grade of an ungradable answer', () => {
    expect([gradeToSave('', true), gradeToSave('75', true), gradeToSave('75', false)]).toEqual([null, 75, null])
  })

  test('file sizes and icons', () => {
    expect([100, 1536, 1_048_576, 2_621_440].map((s) => fileSizeText(s, 'de'))).toEqual(['1 kB', '2 kB', '1 MB', '2,5 MB'])
    expect(['a.PDF', 'b.ods', 'c.zip', 'd.heic', 'e.txt', 'f'].map(fileIcon)).toEqual([
      'description',
      'table',
      'folder_zip',
      'image',
      'draft',
      'draft',
    ])
  })
})

describe('comparison', () => {
  const rec = (choices: Array<[string, string]>, counts: number[]): ResultRecord => ({
    sq_id: 1,
    qtype: 'poll',
    options: { choices: choices.map(([id, text_md]) => ({ id, text_md })) },
    chart: { kind: 'choices', choices: choices.map(([id]) => id), counts },
  })

  test('reordered choices compare by id and text, then by text alone', () => {
    const first = rec([['a', 'Ja'], ['b', 'Nein'], ['c', ' weiß  nicht']], [5, 3, 1])
    const second = rec([['x', 'Weiß nicht'], ['b', 'nein'], ['y', 'JA']], [2, 2, 2])
    const r = compareResults(first, second, 'vorher', 'nachher')
    expect(r).toMatchObject({ ok: true, record: { compare: { a: 'vorher', b: 'nachher' }, chart: { prev_counts: [1, 3, 5], prev_label: '1' } } })
  })

  test.each([
    ['one choice more', rec([['a', 'A']], [1]), rec([['a', 'A'], ['b', 'B']], [1, 1]), 'antworten'],
    ['a changed text', rec([['a', 'A']], [1]), rec([['a', 'B']], [1]), 'antworten'],
    ['the same text twice against once', rec([['a', 'A'], ['b', 'B']], [1, 1]), rec([['a', 'A'], ['c', 'A']], [1, 1]), 'antworten'],
    ['no chart', { sq_id: 1, qtype: 'poll' }, rec([['a', 'A']], [1]), 'leer'],
    ['different kinds', rec([['a', 'A']], [1]), { sq_id: 2, qtype: 'scale', chart: { kind: 'scale', counts: [1] } }, 'typ'],
    ['a kind that does not compare', { sq_id: 1, qtype: 'open', chart: { kind: 'open' } }, { sq_id: 2, qtype: 'open', chart: { kind: 'open' } }, 'typ'],
  ] as Array<[string, ResultRecord, ResultRecord, string]>)('%s: %s', (_n, a, b, reason) => {
    expect(compareResults(a, b, '1', '2')).toEqual({ ok: false, reason })
  })

  const scale = (min: number, max: number, extra: Partial<ScaleChart> = {}): ResultRecord => ({
    sq_id: 3,
    qtype: 'scale',
    chart: { kind: 'scale', min, max, counts: Array.from({ length: max - min + 1 }, (_, i) => i), ...extra },
  })

  test('scales compare only with the same range and no statements', () => {
    expect(compareResults(scale(1, 5), scale(1, 5), 'a', 'b')).toMatchObject({ ok: true, record: { chart: { prev_counts: [0, 1, 2, 3, 4] } } })
    expect(compareResults(scale(1, 5), scale(1, 7), 'a', 'b')).toEqual({ ok: false, reason: 'antworten' })
    const battery = scale(1, 5, { statements: [{ id: 's', counts: [1, 0, 0, 0, 0] }] })
    expect(compareResults(battery, battery, 'a', 'b')).toEqual({ ok: false, reason: 'antworten' })
  })

  test('comparable question types', () => {
    expect(['mc_single', 'mc_multi', 'poll', 'poll_multi', 'scale', 'open', 'ranking'].map(isComparable)).toEqual([
      true, true, true, true, true, false, false,
    ])
  })
})

describe('dot paths', () => {
  test('one zero-length stroke per point, in whole units', () => {
    expect(dotPath([[0.5, 0.25], [0.0004, 1]])).toBe('M500 250h0M0 1000h0')
    expect(dotPath([[12.34, 50]], 10)).toBe('M123 500h0')
    expect(dotPath([])).toBe('')
  })
})
