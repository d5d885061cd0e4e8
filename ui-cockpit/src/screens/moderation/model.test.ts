import { describe, expect, it } from 'vitest'
import {
  boardCards,
  boardIdeas,
  canSend,
  cleanName,
  courseCount,
  groupList,
  instantArgs,
  instantPreview,
  moveCommand,
  movedCards,
  peopleAvailable,
  peopleList,
  pickWeights,
  planArgs,
  planKey,
  previewGroups,
  pullInMoves,
  qaBelow,
  qaButtons,
  qaOrder,
  remoteCode,
  remoteLine,
  sizeText,
  stationStart,
  taskAssignments,
  tempoCounts,
  voteChoices,
  weightedPick,
  wheelUsesCourse,
  type Block,
  type FeedAnswer,
  type QaItem,
} from './model'

const MIN = 60_000

describe('pace counts', () => {
  it('counts votes of the last window from the later of the clock and the newest vote', () => {
    const now = 10 * 60 * MIN
    const tempo = {
      enabled: true,
      window_ms: 300_000,
      votes: [
        ['fast', now - 6 * MIN],
        ['slow', now - 4 * MIN],
        ['ok', now - MIN],
        ['ok', now - 2 * MIN],
        ['meh', now],
      ] as [string, number][],
    }
    expect(tempoCounts(tempo, now)).toEqual({ fast: 0, ok: 2, slow: 1 })
    // A local clock behind the process's: the newest vote is the reference.
    expect(tempoCounts(tempo, now - 20 * MIN)).toEqual({ fast: 0, ok: 2, slow: 1 })
    // No window given: five minutes.
    expect(tempoCounts({ votes: [['fast', now - 299_999]] }, now).fast).toBe(1)
  })
})

describe('the wheel', () => {
  it('weighs names by how often they were picked', () => {
    const names = ['Ada', 'Ben', 'Cem', 'Dora']
    const counts = { Cem: 1, Dora: 3 }
    expect(pickWeights(names, counts)).toEqual([1, 1, 0.5, 0.25])
    // Sum 2.75: the random share walks down the list in order.
    expect(weightedPick(names, counts, 0)).toBe('Ada')
    expect(weightedPick(names, counts, 1.5 / 2.75)).toBe('Ben')
    expect(weightedPick(names, counts, 2.4 / 2.75)).toBe('Cem')
    expect(weightedPick(names, counts, 0.99999)).toBe('Dora')
    expect(weightedPick([], {}, 0.5)).toBeNull()
  })

  it.each([
    [{ scope: 'course', courseId: 3, expert: true, anonymous: false }, true],
    [{ scope: 'course', courseId: 3, expert: true, anonymous: true }, false],
    [{ scope: 'course', courseId: null, expert: true, anonymous: false }, false],
    [{ scope: 'course', courseId: 3, expert: false, anonymous: false }, false],
    [{ scope: 'connected', courseId: 3, expert: true, anonymous: false }, false],
  ] as const)('draws from the course list only where it may: %o', (c, course) => {
    expect(wheelUsesCourse(c)).toBe(course)
  })
})

const part = (client_id: string, label: string, extra = {}) => ({ client_id, label, connected: true, group: null, group_slot: null, code: 'K' + label, guest: false, ...extra })

describe('people and head counts', () => {
  it('lists absent course members after the devices, and counts the course', () => {
    const ps = [part('a', 'Ada'), part('b', 'Ben'), part('plenum', 'Plenum'), part('group-1', 'Gruppe 1')]
    const list = peopleList(ps, ['Ada', 'Cem'], true)
    expect(list.at(-1)).toMatchObject({ client_id: 'absent:Cem', label: 'Cem', absent: true, connected: false })
    expect(peopleList(ps, ['Cem'], false)).toHaveLength(4)
    // Reserved slots are never devices.
    expect(courseCount(ps, ['Ada', 'Cem'], false)).toBe(3)
    expect(courseCount(ps, ['x', 'y', 'z'], true)).toBe(3)
    expect(courseCount(ps, ['x'], true)).toBe(2)
  })

  it('sends free-grouping moves by letter and planned-group moves by slot', () => {
    expect(moveCommand({ client_id: 'a', label: 'Ada', absent: false, letter: 'B' })).toEqual({ name: 'session_move_to_group', args: { clientId: 'a', letter: 'B' } })
    expect(moveCommand({ client_id: null, label: 'Cem', absent: true, slot: 'g2' })).toEqual({ name: 'session_move_member', args: { clientId: null, label: 'Cem', slot: 'g2' } })
  })
})

describe('group plans', () => {
  const head = (source: 'course' | 'connected', over = {}) => ({ source, courseId: 4, anonymous: false, courseCount: 9, connected: 7, ...over })

  it.each([
    // group count, group size, people → previewed groups
    ['', 3, 7, 3],
    [10, '', 7, 7],
    [0, '', 7, 2],
    ['', '', 7, 2],
    [4, '', 0, 1],
    ['', 4, 0, 1],
  ])('previews %s groups / size %s with %s people as %s groups', (n, size, people, g) => {
    expect(previewGroups(n, size, people)).toBe(g)
  })

  it('takes people from the course list or the devices, and sends empty fields as null', () => {
    expect(peopleAvailable(head('course'))).toBe(9)
    expect(peopleAvailable(head('course', { anonymous: true, courseCount: 5 }))).toBe(7)
    expect(peopleAvailable(head('connected'))).toBe(7)
    expect(peopleAvailable(head('course', { courseId: null }))).toBe(7)
    expect(planArgs(0, '', '', 'connected')).toEqual({ nGroups: null, groupSize: null, rounds: 1, scope: 'connected' })
    expect(planArgs('', '3', 2, 'course')).toEqual({ nGroups: null, groupSize: 3, rounds: 2, scope: 'course' })
  })

  it('marks a plan stale when a device joins', () => {
    const before = planKey('connected', 4, '', 1, 7)
    expect(planKey('connected', 4, '', 1, 7)).toBe(before)
    expect(planKey('connected', 4, '', 1, 8)).not.toBe(before)
  })

  it('hands questions to groups only for different tasks', () => {
    const assign = { 11: 0, 12: 1, 13: -1 }
    expect(taskAssignments('different', assign)).toEqual([
      [11, 0],
      [12, 1],
    ])
    expect(taskAssignments('same', assign)).toBeNull()
  })
})

describe('station rotation', () => {
  const block = (id: number, status = 'queued', worked: number[] = []): Block => ({ complex_id: id, title: 'B' + id, status, items: [{ sq_id: id * 10 }], section: 's', ...(worked.length ? {} : {}) })

  it('rotates four groups through three queued blocks by round', () => {
    const blocks = [block(1), block(2), block(3)]
    expect(stationStart(blocks, 4, 1, {})).toEqual([1, 2, 3, 1])
    expect(stationStart(blocks, 4, 2, {})).toEqual([2, 3, 1, 2])
  })

  it('moves on from the block a group worked on once nothing is queued', () => {
    const blocks = [block(1, 'revealed'), block(2, 'revealed'), block(3, 'revealed')]
    // Group 0 worked on the last block, group 1 on the first, group 2 on none.
    const worked = { 30: [0], 10: [1] }
    expect(stationStart(blocks, 3, 2, worked)).toEqual([1, 2, 3])
  })
})

const answer = (client_id: string, ideas: string[]): FeedAnswer => ({ sq_id: 5, client_id, payload: { ideas } })

describe('the idea board', () => {
  it('merges spellings of one idea into one card with a count', () => {
    const ideas = boardIdeas([answer('a', ['Klimaschutz.']), answer('b', ['klimaschutz']), answer('c', ['Klimaschutz', 'Mensa'])], () => undefined)
    const cards = boardCards(ideas)
    expect(cards.map((c) => [c.text, c.anzahl])).toEqual([
      ['Klimaschutz', 3],
      ['Mensa', 1],
    ])
    expect(cards[0].cardKey).toBe('|klimaschutz')
    expect(cards[0].ideas.map((i) => i.key)).toEqual(['a:0', 'b:0', 'c:0'])
  })

  it('reads each idea’s group by position, and a broken list as none', () => {
    const clusters: Record<string, string> = { a: '["A","B"]', b: 'not json' }
    const ideas = boardIdeas([answer('a', ['x', 'y', 'z']), answer('b', ['w'])], (x) => clusters[x.client_id])
    expect(ideas.map((i) => i.group)).toEqual(['A', 'B', '', ''])
  })

  it('pulls ungrouped ideas into the group that holds most of their wording', () => {
    const clusters: Record<string, string> = { a: '["A","A","A","B"]' }
    const ideas = boardIdeas([answer('a', ['Mensa', 'Mensa', 'mensa!', 'Mensa']), answer('b', ['mensa', 'Mensa.', 'Bibliothek'])], (x) => clusters[x.client_id])
    const moves = pullInMoves(ideas)
    expect(moves.map((m) => [m.idea.key, m.to])).toEqual([
      ['b:0', 'A'],
      ['b:1', 'A'],
    ])
  })

  it('orders groups by size then name, empty ones included', () => {
    const clusters: Record<string, string> = { a: '["Zelt","Baum","Baum"]' }
    const ideas = boardIdeas([answer('a', ['1', '2', '3'])], (x) => clusters[x.client_id])
    expect(groupList(ideas, ['Leer', 'Baum'])).toEqual([
      { name: 'Baum', count: 2 },
      { name: 'Zelt', count: 1 },
      { name: 'Leer', count: 0 },
    ])
  })

  it('puts at most the ten largest filled groups to a vote, and none with fewer than two', () => {
    expect(voteChoices([{ name: 'A', count: 3 }, { name: 'leer', count: 0 }])).toBeNull()
    const twelve = Array.from({ length: 12 }, (_, i) => ({ name: 'G' + i, count: 12 - i }))
    expect(voteChoices(twelve)).toEqual(twelve.slice(0, 10).map((g) => g.name))
  })

  it('moves the whole selection only when the acted-on card is part of it', () => {
    const cards = boardCards(boardIdeas([answer('a', ['x', 'y', 'z'])], () => undefined))
    const sel = new Set([cards[0].cardKey, cards[1].cardKey])
    expect(movedCards(cards[2], sel, cards)).toEqual([cards[2]])
    expect(movedCards(cards[0], sel, cards)).toEqual([cards[0], cards[1]])
  })

  it('cleans group names', () => {
    expect(cleanName('   ')).toBe('')
    expect(cleanName('  Mehr   Pausen ')).toBe('Mehr Pausen')
  })
})

const post = (id: number, status: QaItem['status'], votes: number, down: number, file: QaItem['file'] = null): QaItem => ({
  id,
  client_id: 'c' + id,
  text: 't',
  label: 'L',
  votes,
  down,
  tag: '',
  flagged: false,
  below: false,
  status,
  at_ms: 0,
  reach: 'all',
  file,
})

describe('the question wall', () => {
  it('lists pending first, then by net votes, then oldest first', () => {
    const items = [post(1, 'open', 3, 0), post(2, 'open', 5, 1), post(3, 'pending', 0, 0), post(4, 'answered', 9, 0), post(5, 'open', 3, 0)]
    expect([...items].sort(qaOrder).map((i) => i.id)).toEqual([3, 2, 1, 5, 4])
  })

  it.each([
    [3, 1, 4, true],
    [3, 1, 3, false],
    [0, 0, 9, false],
  ])('with threshold %s, %s up and %s down hides it: %s', (threshold, up, down, hidden) => {
    expect(qaBelow({ votes: up, down }, threshold)).toBe(hidden)
  })

  it('offers the picture button only for undeleted pictures, and keeps the text when it is taken off', () => {
    const pdf = post(1, 'open', 0, 0, { ref: 'ab.pdf', mime: 'application/pdf', size: 1 })
    const gone = post(2, 'open', 0, 0, { ref: 'ab.png', mime: 'image/png', size: 1, deleted: true })
    const pic = post(3, 'open', 0, 0, { ref: 'ab.webp', mime: 'image/webp', size: 1 })
    expect(qaButtons(pdf, { shown: null, shown_file: false }).picture).toBeNull()
    expect(qaButtons(gone, { shown: null, shown_file: false }).picture).toBeNull()
    expect(qaButtons(pic, { shown: null, shown_file: false }).picture).toBe('showfile')
    expect(qaButtons(pic, { shown: 3, shown_file: true })).toMatchObject({ picture: 'show', show: 'unshow' })
    expect(qaButtons(post(4, 'pending', 0, 0), { shown: null, shown_file: false })).toMatchObject({ approve: true, answer: false, reopen: false, hide: true })
    expect(qaButtons(post(5, 'hidden', 0, 0), { shown: null, shown_file: false })).toMatchObject({ approve: false, reopen: true, hide: false })
  })
})

describe('handouts', () => {
  it.each([
    [500, '1 kB'],
    [2048, '2 kB'],
    [1024 * 1024, '1 MB'],
    [Math.round(1.56 * 1024 * 1024), '1,6 MB'],
  ])('shows %s bytes as %s', (bytes, text) => {
    expect(sizeText(bytes, 'de-DE')).toBe(text)
  })

  it('sends a file without text, never blanks alone or groups with none chosen', () => {
    expect(canSend(0, '   ', false, 'alle', 0, 0)).toBe(false)
    expect(canSend(1, '', false, 'alle', 0, 0)).toBe(true)
    expect(canSend(1, '', true, 'alle', 0, 0)).toBe(false)
    expect(canSend(0, 'Hallo', false, 'gruppen', 0, 0)).toBe(false)
    expect(canSend(0, 'Hallo', false, 'personen', 0, 1)).toBe(true)
  })
})

describe('instant questions', () => {
  const form = (over = {}) => ({ type: 'poll', multi: false, title: '  ', count: 4 as number | string, texts: [] as string[], ...over })

  it('sends the count as entered and at most ten texts by position', () => {
    expect(instantArgs(form({ count: 12 }))).toEqual({ qtype: 'poll', title: null, choiceCount: 12, choiceTexts: null })
    expect(instantArgs(form({ texts: ['Ja'] })).choiceTexts).toBeNull()
    expect(instantArgs(form({ texts: [' Ja ', '', 'Nein'], multi: true, title: ' Wer? ' }))).toEqual({ qtype: 'poll_multi', title: 'Wer?', choiceCount: 4, choiceTexts: ['Ja', '', 'Nein', ''] })
    expect(instantArgs(form({ type: 'open', texts: ['a', 'b'] }))).toEqual({ qtype: 'open', title: null, choiceCount: null, choiceTexts: null })
  })

  it('previews the filled texts as choices a, b, …', () => {
    const rec = instantPreview(form({ texts: ['Ja', '', 'Nein'] }), 'Sofortfrage')
    expect(rec).toMatchObject({ preview: true, sq_id: 0, title: 'Sofortfrage', qtype: 'poll', chart: { kind: 'none' } })
    expect(rec.options).toEqual({ choices: [{ id: 'a', text_md: 'Ja' }, { id: 'b', text_md: 'Nein' }] })
    expect(instantPreview(form({ texts: ['Ja'] }), 'x').options).toEqual({})
  })
})

describe('the phone remote', () => {
  it.each([
    [{ code_offen: true, angemeldet: false, zuletzt_ms: 0 }, null],
    [{ code_offen: false, angemeldet: true, zuletzt_ms: 97_000 }, 'connected'],
    [{ code_offen: false, angemeldet: true, zuletzt_ms: 94_000 }, 'idle'],
  ] as const)('status %o reads as %s', (st, line) => {
    expect(remoteLine(st, 100_000)).toBe(line)
  })

  it.each([
    [{ code_offen: true, angemeldet: false, zuletzt_ms: 0, code: '654321' }, '654321'], // replaced after wrong tries
    [{ code_offen: true, angemeldet: false, zuletzt_ms: 0 }, '123456'],
    [{ code_offen: false, angemeldet: false, zuletzt_ms: 0 }, null], // withdrawn or expired
    [{ code_offen: false, angemeldet: true, zuletzt_ms: 0 }, null],
  ] as const)('status %o with code 123456 issued shows %s', (st, code) => {
    expect(remoteCode(st, '123456')).toBe(code)
  })
})
