import { describe, expect, test } from 'vitest'
import { startCollection } from './model'
import { tree } from './fixture'
import {
  isIncluded, markOrder, openSelection, prepareArgs, presetSelection, randomLimit, sectionSummary, sectionTree,
  steeringRecord, verifiedPossible, type StartRecord,
} from './startDialog'

const TEXTS = { none: 'Ohne Abschnitt', direct: 'direkt' }
const SUMMARY = { all: 'Alle', none: 'Keiner', without: (n: string, o: string) => `${n} ohne ${o}`, partly: (n: string) => `${n} (teilweise)` }

// root 1: item 1, section 2 (items 2, 3; section 3 with item 4; section 5 with item 5)
const lesson = (extra: Record<number, object> = {}) =>
  tree(
    [[1, null, 'root', 0], [2, 1, 'section', 1], [3, 2, 'section', 5], [5, 2, 'section', 6]],
    [[1, 1, 0, extra[1]], [2, 2, 0, extra[2]], [3, 2, 1, extra[3]], [4, 3, 0, extra[4]], [5, 5, 0, extra[5]]],
  )

const collection = (used: number[] = [], extra: Record<number, object> = {}) => startCollection(lesson(extra), 1, { used: new Set(used) })

describe('the section tree', () => {
  test('leaves: items without section share one, a section with sub-entries gets its own leaf first', () => {
    const st = sectionTree(collection(), TEXTS)
    expect(st.leaves).toEqual(['direkt', 'd2', 'n3', 'n5'])
    expect([...st.leafOf]).toEqual([[1, 'direkt'], [2, 'd2'], [3, 'd2'], [4, 'n3'], [5, 'n5']])
    expect(st.byKey.get('n2')!.children.map((c) => c.key)).toEqual(['d2', 'n3', 'n5'])
  })

  test.each([
    [['direkt', 'd2', 'n3', 'n5'], 'Alle'],
    [[], 'Keiner'],
    [['direkt'], 'Ohne Abschnitt'],
    [['d2', 'n3'], 'N2 ohne N5'],
    [['direkt', 'n3'], 'Ohne Abschnitt · N2: N3'],
  ])('ticked %j reads “%s”', (ticked, text) => {
    expect(sectionSummary(sectionTree(collection(), TEXTS), new Set(ticked), SUMMARY)).toBe(text)
  })
})

describe('opening and presets', () => {
  const open = (mode: 'auto' | 'from' | 'open' | 'all', used: number[], more: Partial<{ anchorId: number; markItemId: number; sectionId: number }> = {}, extra = {}) => {
    const items = collection(used, extra)
    return openSelection(items, sectionTree(items, TEXTS), { mode, anchorId: null, markItemId: null, sectionId: null, ...more })
  }

  test('all played: auto selects every non-archived item with the all preset; open selects nothing and says so', () => {
    const auto = open('auto', [1, 2, 3, 4, 5], {}, { 3: { archived: true } })
    expect([...auto.selected]).toEqual([1, 2, 4, 5])
    expect(auto.preset).toBe('all')
    const onlyOpen = open('open', [1, 2, 3, 4, 5])
    expect(onlyOpen.selected.size).toBe(0)
    expect(onlyOpen.info).toBe('noOpen')
  })

  test('auto takes the open items; a manual marker selects from it on', () => {
    expect([...open('auto', [1, 2]).selected]).toEqual([3, 4, 5])
    const marked = open('auto', [], { markItemId: 4 })
    expect([...marked.selected]).toEqual([4, 5])
    expect(marked.preset).toBe('from')
  })

  test('from the anchor ticks only the leaves from there on; without a start point it says so and goes on as auto', () => {
    const from = open('from', [], { anchorId: 4 })
    expect([...from.selected]).toEqual([4, 5])
    expect([...from.ticked]).toEqual(['n3', 'n5'])
    const none = open('from', [1])
    expect(none.info).toBe('noFrom')
    expect([...none.selected]).toEqual([2, 3, 4, 5])
  })

  test('a preselected section ticks only its leaves and expands the entries above it', () => {
    const s = open('auto', [], { sectionId: 3 })
    expect([...s.ticked]).toEqual(['n3'])
    expect([...s.expanded]).toEqual(['n2'])
  })

  test('poorly answered: ticked, scored at most 50; none leaves the selection alone', () => {
    const items = collection([], { 1: { score: 50 }, 2: { score: 51 }, 4: { score: 10 } })
    const st = sectionTree(items, TEXTS)
    expect(presetSelection(items, 'weak', { start: null, ticked: new Set(['direkt', 'd2']), leafOf: st.leafOf })).toEqual([1])
    expect(presetSelection(collection(), 'weak', { start: null, ticked: new Set(st.leaves), leafOf: st.leafOf })).toBeNull()
  })

  test('with “1” included, a category-2 item is not included', () => {
    const items = collection([], { 1: { priority: 1 } })
    const st = sectionTree(items, TEXTS)
    const ticked = new Set(st.leaves)
    expect(items.filter((i) => isIncluded(i, '1', ticked, st.leafOf)).map((i) => i.id)).toEqual([1])
  })
})

describe('steering and the start record', () => {
  test('bookmarks: ticking C, then A, then B gives C, A, B; unticked chosen ones follow in order', () => {
    const items = collection()
    expect(markOrder(items, new Set([1, 2, 3]), [3, 1, 2])).toEqual([3, 1, 2])
    expect(markOrder(items, new Set([1, 2, 3, 4]), [3, 5])).toEqual([3, 1, 2, 4])
  })

  test.each([
    [0, null],
    [2.7, 2],
    [-3, null],
    [5, 5],
  ])('random count %s sends limit %s', (count, limit) => {
    expect(randomLimit(count)).toBe(limit)
    expect(steeringRecord('random', collection(), [], count, 'N2')).toEqual({ mode: 'random', itemIds: [1, 2, 3, 4, 5], limit, name: 'N2' })
  })

  const record = (over: Partial<StartRecord> = {}): StartRecord => ({
    chosen: collection([], { 2: { peer_instruction: true }, 3: { peer_instruction: true, qtype: 'poll' } }).slice(1, 3),
    steuerung: null, joinMode: 'named', beamerOnly: false, allowGuests: true, allowReview: true, followupDays: 7,
    questionLang: 'en', probe: false, umfrage: false, ...over,
  })
  const ctx = { courseId: 4, playlistId: 2, relayUrl: null, saal: false, expert: true, questionLangPref: 'en', contentLang: 'de' }

  test('the prepare arguments, in order; peer instruction only for choice questions', () => {
    expect(prepareArgs(record(), ctx)).toEqual({
      courseId: 4, joinMode: 'named', questionIds: [102, 103], peerInstructionIds: [102], relayUrl: null, saal: false,
      beamerOnly: false, playlistId: 2, playlistItemIds: [2, 3], allowGuests: true, allowReview: true, followupDays: 7,
      questionLang: 'en', probe: false,
    })
  })

  test('a discussion round sends no recap and no follow-up; simple mode plays the content language', () => {
    const args = prepareArgs(record({ beamerOnly: true }), { ...ctx, expert: false })
    expect([args.allowReview, args.followupDays, args.questionLang]).toEqual([false, 0, 'de'])
    expect('allowEmpty' in args).toBe(false)
  })

  test.each([
    ['all active have an id', [{ active: true, import_ref: '1' }, { active: false, import_ref: null }], true],
    ['one active without id', [{ active: true, import_ref: '1' }, { active: true, import_ref: ' ' }], false],
    ['nobody active', [{ active: false, import_ref: '1' }], false],
  ])('verified joining when %s: %s', (_, list, ok) => {
    expect(verifiedPossible(list)).toBe(ok)
  })
})
