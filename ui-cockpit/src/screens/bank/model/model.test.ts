import { describe, expect, test } from 'vitest'
import type { QuestionType } from '@hallwerk/bridge'
import {
  acceptList, appendClipboardTable, buildOptions, emptyEntry, formulaVariables, IdCounter, modelIds, newModel, normaliseLink,
  optionsToModel, relayTooLarge, saveBlock, switchType, type EditorModel,
} from './options'
import { collectPlain, LangBundles, plainFromVariant, plainKeepForeign, questionFromVariant, questionVariant, readQuestionBundle, writeQuestionBundle, type Bundle } from './bundles'
import { notizMitStempel, notizOhneLeerstempel } from './notiz'
import { buildTopicTree, parentPath, pathLabel, reorderTarget, toTreeOptions, type TopicRow } from './tree'
import { commitDuration, showDuration } from './dauer'
import { finishArea, imageAt, insertLines, withSize } from './bild'

const UI = { yes: 'Ja', no: 'Nein' }
const e = (id: string, text_md: string, more: Partial<ReturnType<typeof emptyEntry>> = {}) => ({ ...emptyEntry(id), text_md, ...more })

// One stored object per type, as the editor writes it; reading it into the form and writing
// it again must give the same object.
const STORED: [QuestionType, Record<string, unknown>][] = [
  ['mc_single', { choices: [{ id: 'c1', text_md: 'A', explain: 'weil' }, { id: 'c2', text_md: 'B', image: 'media/abc.png', alt: 'Bild B' }], correct: ['c1'], shuffle: true, confidence: true }],
  ['mc_multi', { choices: [{ id: 'c1', text_md: 'A' }, { id: 'c2', text_md: 'B' }, { id: 'c3', text_md: 'C' }], correct: ['c1', 'c3'], all_or_nothing: true }],
  ['poll', { choices: [{ id: 'c1', text_md: 'Ja' }, { id: 'c2', text_md: 'Sonst', free_text: true }], live_result: true, segment: true }],
  ['poll_multi', { choices: [{ id: 'c1', text_md: 'x' }, { id: 'c2', text_md: 'y' }], shuffle: true }],
  ['open', { max_len: 300, number_only: true, accept: ['Paris', 'paris.'], sketch: true, upload: true, upload_types: ['jpg', 'pdf'], upload_max_mb: 50, upload_max_files: 3 }],
  ['numeric', { answer: 3.5, tolerance: 0.1, unit: 'm', confidence: true }],
  ['estimate', { unit: 'kg', reference: null }],
  ['order', { items: [{ id: 'c2', text_md: 'zwei' }, { id: 'c1', text_md: 'eins' }], correct_order: ['c2', 'c1'] }],
  ['matching', { image: 'media/map.png', alt: 'Karte', categories: [{ id: 'c1', text_md: 'Nord', region: { x: 0.1, y: 0.1, w: 0.2, h: 0.2 } }, { id: 'c2', text_md: '' }], items: [{ id: 'c3', text_md: 'Kiel', category: 'c1' }, { id: 'c4', text_md: 'Rom', category: '' }], confidence: true }],
  ['cloze', { confidence: true }],
  ['scale', { min: 0, max: 10, label_min: 'nie', label_max: 'immer', statements: [{ id: 'c1', text_md: 'eins' }, { id: 'c2', text_md: 'zwei' }], live_result: true }],
  ['wordcloud', { max_words: 2, max_len: 20, max_terms: 50 }],
  ['hotspot', { image: 'media/x.png', alt: 'Herz', regions: [{ x: 0.1, y: 0.2, w: 0.3, h: 0.4 }], confidence: true }],
  ['ranking', { items: [{ id: 'c1', text_md: 'a' }, { id: 'c2', text_md: 'b' }] }],
  ['budget', { items: [{ id: 'c1', text_md: 'a' }, { id: 'c2', text_md: 'b' }], total: 50, live_result: true }],
  ['ideas', { max_ideas: 5, max_len: 200 }],
  ['grid', { items: [{ id: 'c1', text_md: 'Idee' }], x_min: 'wenig', x_max: 'viel', y_min: '', y_max: 'oben', quadrants: ['a', '', '', 'd'] }],
  ['formula', { answers: ['alpha*r^2', 'r*r*alpha'], variables: ['alpha', 'r'] }],
  ['info', { url: 'https://example.org', ack: 'yesno', ack_yes: 'Klar', ack_no: 'Nö', url_label: 'Mehr' }],
]

function load(qtype: QuestionType, stored: unknown, ids = new IdCounter()): EditorModel {
  const m = newModel(ids)
  Object.assign(m, optionsToModel(qtype, JSON.stringify(stored), ids, UI), { qtype })
  return m
}

describe('options_json and the form', () => {
  test('every type is covered by the table', () => {
    expect(new Set(STORED.map(([t]) => t)).size).toBe(19)
  })
  test.each(STORED)('%s: form → options_json → form keeps the stored object', (qtype, stored) => {
    const m = load(qtype, stored)
    expect(buildOptions(m)).toEqual(stored)
    expect(buildOptions(load(qtype, buildOptions(m)))).toEqual(stored)
  })

  test('defaults and "missing" numbers', () => {
    const m = newModel(new IdCounter())
    m.qtype = 'numeric'
    m.answer = ''
    expect(buildOptions(m)).toMatchObject({ answer: 0, tolerance: 0 })
    m.qtype = 'estimate'
    m.reference = 'abc'
    expect(buildOptions(m)).toEqual({ unit: '', reference: null })
    m.qtype = 'open'
    m.upload = true
    expect(buildOptions(m)).toEqual({ max_len: 500, upload: true })
  })

  test('an order question opens in its correct order; unknown ids are dropped', () => {
    const m = load('order', { items: [{ id: 'c1', text_md: 'a' }, { id: 'c2', text_md: 'b' }], correct_order: ['c2', 'x', 'c1'] })
    expect(m.choices.map((c) => c.id)).toEqual(['c2', 'c1'])
  })

  test('info buttons: stored as none, ok or yesno; a yes/no notice without labels opens with Ja and Nein', () => {
    const m = load('info', { url: '', ack: 'yesno' })
    expect([m.ack_yes, m.ack_no]).toEqual(['Ja', 'Nein'])
    expect(load('info', {}).ack_yes).toBe('OK')
    m.ack_no = ''
    expect(buildOptions(m)).toMatchObject({ ack: 'ok', ack_yes: 'Ja' })
    m.ack_yes = ''
    expect(buildOptions(m)).toMatchObject({ ack: 'none' })
    m.ack_no = 'Nein'
    expect(saveBlock(m)).toBe('infoButtons')
  })

  test.each([
    ['www.example.org', 'https://www.example.org'],
    ['ada@example.org', 'mailto:ada@example.org'],
    ['ftp://host/x', 'ftp://host/x'],
    ['  ', ''],
  ])('link %s is stored as %s', (typed, stored) => expect(normaliseLink(typed)).toBe(stored))

  test('accepted answers: case repeats keep the first spelling, at most 20', () => {
    expect(acceptList('Paris\nPARIS\n paris \nLyon')).toEqual(['Paris', 'Lyon'])
    expect(acceptList(Array.from({ length: 21 }, (_, i) => 'w' + i).join('\n'))).toHaveLength(20)
  })

  test('upload: the relay warning and the written types', () => {
    const m = newModel(new IdCounter())
    Object.assign(m, { qtype: 'open', upload: true })
    for (const [files, mb, warn] of [[3, 50, true], [1, 50, false], [4, 20, true]] as const) {
      Object.assign(m, { upload_max_files: files, upload_max_mb: mb })
      expect(relayTooLarge(m)).toBe(warn)
    }
    m.upload_types = ['pdf', 'jpg']
    expect(buildOptions(m).upload_types).toEqual(['jpg', 'pdf'])
  })

  test('a scale with one statement cannot be saved; none or two can', () => {
    const m = load('scale', {})
    expect(saveBlock(m)).toBe(null)
    m.choices = [e('c1', 'eins')]
    expect(saveBlock(m)).toBe('scaleOne')
    m.choices.push(e('c2', 'zwei'))
    expect(saveBlock(m)).toBe(null)
  })

  test('switching to a scale and back brings the options back unless a statement was typed', () => {
    const ids = new IdCounter()
    const m = newModel(ids)
    m.choices[0].text_md = 'Option'
    const aside = { list: null as null | typeof m.choices }
    switchType(m, 'scale', aside, ids)
    expect(m.choices).toEqual([])
    switchType(m, 'mc_single', aside, ids)
    expect(m.choices[0].text_md).toBe('Option')
    switchType(m, 'scale', aside, ids)
    m.choices = [e('c9', 'Aussage')]
    switchType(m, 'mc_single', aside, ids)
    expect(m.choices[0].text_md).toBe('Aussage')
  })

  test('hotspot: removing the last area drops confidence', () => {
    const m = load('hotspot', STORED[12][1])
    m.hs_regions = []
    expect(buildOptions(m)).toEqual({ image: 'media/x.png', alt: 'Herz' })
  })

  test('formula variables: named ones, Greek letters found, or none', () => {
    expect(formulaVariables('alpha*r^2', '')).toEqual(['alpha', 'r'])
    expect(formulaVariables('a*b + e', '')).toEqual([])
    expect(formulaVariables('x', 'x; y')).toEqual(['x', 'y'])
  })

  test('a clipboard table becomes a Markdown table after a blank line', () => {
    expect(appendClipboardTable('Text', 'a\tb\tc\r\nd\te|f\tg\n')).toBe('Text\n\n| a | b | c |\n|---|---|---|\n| d | e\\|f | g |\n')
    expect(appendClipboardTable('Text\n', 'a\tb')).toBe('Text\n\n| a | b |\n|---|---|\n')
    expect(appendClipboardTable('', 'nur eine Zelle')).toBe(null)
  })
})

describe('entry ids', () => {
  test('a reloaded question never repeats an id in use', () => {
    const ids = new IdCounter()
    const m = load('matching', { categories: [{ id: 'c7', text_md: 'x' }, { id: 'k2', text_md: 'y' }], items: [{ id: 'c3', text_md: 'i', category: 'c7' }] }, ids)
    ids.pastIds(modelIds(m))
    expect(ids.take()).toBe('c8')
    const fresh = new IdCounter()
    fresh.pastIds(['a', 'b'])
    expect(fresh.take()).toBe('c1')
  })
})

describe('content languages', () => {
  const io = () => {
    let form: Bundle = {}
    return { read: () => ({ ...form }), write: (b: Bundle) => (form = { ...b }), get form() { return form } }
  }
  const initTopic = (b: LangBundles, i18n: object, base: Bundle, existing: boolean, contentLang = 'de') =>
    b.init({ langs: ['de', 'en'], contentLang, variants: i18n as Record<string, unknown>, base, existing, fromVariant: plainFromVariant(['name']), keepForeign: plainKeepForeign(['name']) })

  test('an English-only topic: base name is English, variants only en, and it opens on the English tab', () => {
    const f = io()
    const b = new LangBundles(f)
    initTopic(b, {}, { name: '' }, false)
    expect(b.editLang).toBe('de')
    b.switchLang('en')
    f.write({ name: 'Statistics' })
    expect(collectPlain(b, ['name'])).toEqual({ spalten: { name: 'Statistics' }, i18n: { en: { name: 'Statistics' } } })
    initTopic(b, { en: { name: 'Statistics' } }, { name: 'Statistics' }, true)
    expect(b.editLang).toBe('en')
  })

  test('foreign variants survive; clearing a language removes it; fill from another language', () => {
    const f = io()
    const b = new LangBundles(f)
    initTopic(b, { de: { name: 'Zelle' }, en: { name: 'Cell' }, fr: { name: 'Cellule', note: 'x' } }, { name: 'Zelle' }, true)
    f.write({ name: '' })
    expect(collectPlain(b, ['name'])).toEqual({ spalten: { name: 'Cell' }, i18n: { en: { name: 'Cell' }, fr: { name: 'Cellule' } } })
    const s = new LangBundles(f)
    s.init({ langs: ['de', 'en'], contentLang: 'de', variants: { en: { title: 'T', body_md: 'Body' } }, base: { title: 'T', body_md: 'Body' }, existing: true, fromVariant: plainFromVariant(['title', 'body_md']), keepForeign: plainKeepForeign(['title', 'body_md']) })
    s.switchLang('de')
    f.write({ title: 'Titel', body_md: '' })
    s.copyFrom('en')
    expect(f.form).toEqual({ title: 'Titel', body_md: 'Body' })
  })

  test('a record without variants opens with its base texts in the first language', () => {
    const f = io()
    const b = new LangBundles(f)
    initTopic(b, {}, { name: 'Alt' }, true, 'en')
    expect(b.editLang).toBe('de')
    expect(f.form).toEqual({ name: 'Alt' })
  })

  test('a question variant holds only texts with content; a scale variant keeps its statements', () => {
    const m = load('scale', { statements: [{ id: 'c1', text_md: 'eins' }, { id: 'c2', text_md: 'zwei' }], label_min: 'a', label_max: 'b' })
    const b = readQuestionBundle(m)
    b['t:c2'] = ''
    expect(questionVariant('scale', b, m.choices, m.categories)).toEqual({ options_json: { statements: [{ id: 'c1', text_md: 'eins' }], label_min: 'a', label_max: 'b' } })
    const back = questionFromVariant({ title: 'T', options_json: { statements: [{ id: 'c2', text_md: 'two' }] } })
    writeQuestionBundle(m, back)
    expect(m.choices.map((c) => c.text_md)).toEqual(['', 'two'])
    expect(m.title).toBe('T')
  })
})

describe('notes', () => {
  test('opening and saving unchanged keeps the note; a written line stays dated', () => {
    const { text, stamp } = notizMitStempel('alt', 'de', new Date(Date.UTC(2026, 11, 16, 12)))
    expect(text).toBe('alt\n16.12.2026: ')
    expect(notizOhneLeerstempel(text, stamp)).toBe('alt')
    expect(notizOhneLeerstempel(text + 'neu', stamp)).toBe('alt\n16.12.2026: neu')
    // Past midnight the stamp the dialog added still goes.
    expect(notizOhneLeerstempel(notizMitStempel('', 'en', new Date(Date.UTC(2026, 0, 1, 12))).text, notizMitStempel('', 'en', new Date(Date.UTC(2026, 0, 1, 12))).stamp)).toBe('')
  })
})

describe('topic trees', () => {
  const row = (id: number, parent_id: number | null, sort_order: number, more: Partial<TopicRow> = {}): TopicRow => ({
    id, parent_id, sort_order, name: 'T' + id, i18n_json: '{}', question_count: 1, time_sum_s: null, untimed_count: 1, archived: false, is_sample: false, note: '', scenarios: [], ...more,
  })
  const rows = [row(1, null, 0), row(2, 1, 0, { time_sum_s: 60, untimed_count: 0 }), row(3, 1, 1, { archived: true }), row(4, null, 1)]

  test('sums follow the visible descendants; archived branches disappear while hidden', () => {
    const tree = buildTopicTree(rows, (r) => !r.archived, (r) => r.name)
    expect(tree[0]).toMatchObject({ countSum: 2, timeSum: 60, untimedSum: 1 })
    expect(tree[0].children.map((c) => c.id)).toEqual([2])
  })

  test('reorder targets and their limits', () => {
    expect(reorderTarget(rows, 1, 'up')).toBe(null)
    expect(reorderTarget(rows, 1, 'out')).toBe(null)
    expect(reorderTarget(rows, 1, 'in')).toBe(null)
    expect(reorderTarget(rows, 4, 'in')).toEqual({ parentId: 1, position: 2 })
    expect(reorderTarget(rows, 2, 'out')).toEqual({ parentId: null, position: 1 })
    expect(reorderTarget(rows, 2, 'bottom')).toEqual({ parentId: 1, position: 1 })
  })

  test('options in pre-order and paths', () => {
    const o = toTreeOptions(rows)
    expect(o.map((x) => [x.value, x.tiefe])).toEqual([[1, 0], [2, 1], [3, 1], [4, 0]])
    expect(pathLabel(o, 3)).toBe('T1 › T3')
    expect(pathLabel(o, 99)).toBe('')
  })

  test('a path from the parent links is the path of the options', () => {
    // 6 and 7 are each other's parents, 8 lies below them, 9's parent is not in the list.
    const more = [...rows, row(5, 2, 0), row(6, 7, 0), row(7, 6, 0), row(8, 6, 1), row(9, 42, 2)]
    const o = toTreeOptions(more)
    const byId = new Map(more.map((r) => [r.id, r]))
    for (const id of [1, 2, 3, 4, 5, 6, 7, 8, 9, 99, null]) expect([id, parentPath(byId, id, (r) => r.name)]).toEqual([id, pathLabel(o, id)])
    expect(parentPath(byId, 5, (r) => r.name)).toBe('T1 › T2 › T5')
  })
})

describe('pictures', () => {
  test('a picture pasted mid-line gets a line of its own', () => {
    expect(insertLines('abcdef', 3, 3, ['![Bild](media/x.png)'])).toEqual({ text: 'abc\n![Bild](media/x.png)\ndef', caret: 25 })
    expect(insertLines('abc\ndef', 3, 3, ['P1', 'P2']).text).toBe('abc\nP1\nP2\ndef')
  })
  test('the size word goes to the picture at the cursor and replaces an earlier one', () => {
    const t = '![a](media/1.png klein) und ![b](media/2.png)'
    expect(withSize(t, 2, 'groß')!.text).toBe('![a](media/1.png groß) und ![b](media/2.png)')
    expect(withSize(t, t.length, 'extra large')!.text).toBe('![a](media/1.png klein) und ![b](media/2.png extra large)')
    expect(imageAt('kein Bild', 3)).toBe(null)
  })
  test.each([
    [[0.5, 0.5, 0.5, 0.5], null],
    [[0.9, 0.1, 1.4, 0.3], { x: 0.9, y: 0.1, w: 0.1, h: 0.2 }],
    [[0.3, 0.3, 0.1, 0.1], { x: 0.1, y: 0.1, w: 0.2, h: 0.2 }],
  ])('a drag %j leaves %j', (pts, area) => {
    const [x0, y0, x1, y1] = pts as number[]
    expect(finishArea(x0, y0, x1, y1)).toEqual(area)
  })
})

describe('the duration field', () => {
  test.each([
    ['0', 300, null],
    ['0:00', 300, null],
    ['  2:05  ', null, 125],
    ['90', null, 5400],
    ['1:30 std', null, 5400],
    ['1,5 min', null, 90],
    ['1.5.2', 300, 300],
    ['2 Std', null, 7200],
    ['2:5 h', null, 7500],
    ['', 300, null],
  ])('%j (before: %j) commits %j', (text, prev, value) => {
    expect(commitDuration(text, prev).value).toBe(value)
  })
  test('5400 shows as 1:30 h and reads back unchanged', () => {
    expect(showDuration(5400)).toBe('1:30 h')
    expect(commitDuration('1:30 h', 5400)).toEqual({ value: 5400, text: '1:30 h' })
  })
})
