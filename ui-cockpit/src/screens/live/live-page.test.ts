import { describe, expect, it, vi } from 'vitest'
import { initialSnapshot, type LiveSnapshot, type PlaylistEntry } from '../../live/useLiveSession'
import { pickView, type ViewName } from '../beamer/views'
import { initialZustand, type Zustand } from '../beamer/zustand'
import { renderUserMarkdownInline } from '@hallwerk/ui-common/renderMarkdown'
import { clockOffset, countdown, createLock, typingIn } from './clock'
import { answerText, feedCards, feedSlots, isPlainHtml, parseValue, plenumPayload, plenumWords, slottedCards, type FeedSlots, type SlottedCard } from './feed'
import { primaryAction, type PrimaryInput } from './primary'
import { askAgainTarget, buildRows, drawRandom, firstRoundIds, isFirstRound, nextTarget, plannedTime, revealTarget, type NextInput, type Row } from './rows'
import { capacityBadge, nextLanguage } from './status'
import { beamerView, wallText, zoomStep, type WallInput } from './wall'

let nextSq = 1
function q(over: Partial<PlaylistEntry> = {}): PlaylistEntry {
  const sq = over.sq_id ?? nextSq++
  return {
    sq_id: sq,
    question_id: over.question_id ?? 100 + sq,
    title: 'Q' + sq,
    qtype: 'mc_single',
    round: 1,
    complex_id: null,
    playlist_item_id: 1000 + sq,
    status: 'queued',
    answers: 0,
    gone_answers: 0,
    has_solution: false,
    solution_sent: false,
    ...over,
  }
}

// A peer-instruction item (rounds 1 and 2 of question 7) between two single questions.
const peer = (s1: PlaylistEntry['status'], s2: PlaylistEntry['status'] = 'queued') => [
  q({ sq_id: 1, question_id: 7, playlist_item_id: 70, status: s1 }),
  q({ sq_id: 2, question_id: 7, playlist_item_id: 70, round: 2, status: s2 }),
  q({ sq_id: 3, question_id: 8, playlist_item_id: 80 }),
]

function primaryFor(playlist: PlaylistEntry[], over: Partial<PrimaryInput> = {}) {
  const rows = buildRows(playlist)
  const openSq = playlist.find((e) => e.status === 'open')?.sq_id ?? null
  const base: Omit<PrimaryInput, 'next' | 'reveal' | 'askAgain'> = {
    playlist,
    rows,
    selectedKey: null,
    ghostSelected: false,
    stationsOpen: false,
    openBlock: null,
    openSq,
    steerMode: 'order',
    survey: false,
    lastRunning: new Set(),
    nextSection: null,
    ...over,
  }
  const next = nextTarget({ ...nextDefaults(rows), selectedKey: base.selectedKey, openSq })
  const reveal = revealTarget({ playlist, stationsOpen: false, selectedSq: base.selectedKey?.startsWith('q') ? Number(base.selectedKey.slice(1)) : null })
  const askAgain = askAgainTarget(playlist, new Map(rows.map((r) => [r.key, r])), base.selectedKey, false, openSq)
  return primaryAction({ ...base, next, reveal, askAgain, ...over })
}

function nextDefaults(rows: Row[]): NextInput {
  return {
    rows,
    stationsOpen: false,
    openBlock: null,
    openSq: null,
    selectedKey: null,
    pinnedKey: null,
    steerMode: 'order',
    marks: [],
    drawnKey: null,
    prios: '123',
    priorityOf: () => undefined,
  }
}

describe('rows of the playlist column', () => {
  it('shows a peer-instruction item as round 1, a discussion row and round 2, and repeated runs with their number', () => {
    const rows = buildRows([
      ...peer('closed'),
      q({ sq_id: 4, question_id: 8, playlist_item_id: 80, status: 'queued' }),
      q({ sq_id: 5, complex_id: 50, status: 'closed' }),
      q({ sq_id: 6, complex_id: 50, status: 'revealed' }),
    ])
    expect(rows.map((r) => [r.key, r.run, r.sub])).toEqual([
      ['q1', null, false],
      ['d1', null, false],
      ['q2', null, false],
      ['q3', null, false],
      ['q4', 2, false],
      ['c50', null, false],
      ['q5', null, true],
      ['q6', null, true],
    ])
    // A block is closed when all its questions are played, revealed only when all are.
    expect(rows.find((r) => r.key === 'c50')?.status).toBe('closed')
  })

  // The one-pass set the column draws from must say what the single question says.
  it.each([
    ['a peer item', peer('closed'), [1]],
    ['round 2 before its round 1', [q({ sq_id: 1, question_id: 7, round: 2 }), q({ sq_id: 2, question_id: 7 })], []],
    ['two runs of round 1, round 2 after the second', [q({ sq_id: 1, question_id: 7 }), q({ sq_id: 2, question_id: 7 }), q({ sq_id: 3, question_id: 7, round: 2 })], [1, 2]],
    ['round 2 of another question', [q({ sq_id: 1, question_id: 7 }), q({ sq_id: 2, question_id: 8, round: 2 })], []],
    ['a question without a round', [q({ sq_id: 1, question_id: 7, round: null }), q({ sq_id: 2, question_id: 7, round: 2 })], []],
    ['an sq_id listed twice, its first entry of round 2', [q({ sq_id: 1, question_id: 7, round: 2 }), q({ sq_id: 1, question_id: 7 }), q({ sq_id: 2, question_id: 7, round: 2 })], []],
  ])('finds the first rounds of %s', (_, playlist, want) => {
    expect([...firstRoundIds(playlist)].sort()).toEqual(want)
    expect(playlist.filter((e) => isFirstRound(playlist, e.sq_id)).map((e) => e.sq_id).filter((v, i, a) => a.indexOf(v) === i)).toEqual(want)
  })

  it('plans half the budget for a second round, on 15-second steps, at least 30', () => {
    expect([plannedTime(120, false), plannedTime(120, true), plannedTime(40, true), plannedTime(100, true), plannedTime(null, true)]).toEqual([120, 60, 30, 45, null])
  })
})

describe('the next question', () => {
  const list = [q({ sq_id: 11, status: 'revealed' }), q({ sq_id: 12, playlist_item_id: 2 }), q({ sq_id: 13, playlist_item_id: 3 }), q({ sq_id: 14, playlist_item_id: 4 })]
  const prio: Record<number, number> = { 2: 3, 3: 1, 4: 2 }
  const rows = buildRows(list)
  const n = (over: Partial<NextInput>) => nextTarget({ ...nextDefaults(rows), priorityOf: (id) => (id ? prio[id] : undefined), ...over })?.key ?? null

  it.each([
    ['in playlist order after the selection', { selectedKey: 'q11' }, 'q12'],
    ['skipping a "Kann" entry when only 1 and 2 are in play', { selectedKey: 'q11', prios: '12' }, 'q13'],
    ['the selected queued row itself', { selectedKey: 'q14' }, 'q14'],
    ['a pinned row first', { selectedKey: 'q11', pinnedKey: 'q14' }, 'q14'],
    ['the first queued bookmark', { steerMode: 'marks' as const, marks: ['q11', 'q13', 'q12'] }, 'q13'],
    ['nothing from an empty bookmark list', { steerMode: 'marks' as const, marks: [] }, null],
    ['none while stations are open', { stationsOpen: true }, null],
  ])('%s', (_, over, want) => expect(n(over)).toBe(want))

  it('ends a random run at its limit and when nothing qualifies, and draws only queued rows in play', () => {
    const run = { name: 'x', limit: 2, done: 2, keys: null }
    expect(drawRandom(run, rows, '123', () => undefined)).toEqual({ end: 'limit' })
    expect(drawRandom({ ...run, done: 0 }, buildRows([q({ status: 'closed' })]), '123', () => undefined)).toEqual({ end: 'empty' })
    const drawn = new Set([0, 0.3, 0.6, 0.99].map((r) => (drawRandom({ ...run, done: 0 }, rows, '12', (id) => (id ? prio[id] : undefined), () => r) as { key: string }).key))
    expect([...drawn].sort()).toEqual(['q13', 'q14'])
  })
})

describe('the primary action', () => {
  it('closes an open first round toward the discussion, and a plain question simply', () => {
    expect(primaryFor(peer('open'))).toMatchObject({ label: 'lp.act.closeDiscuss', runs: 'closeQuestion', sqId: 1 })
    expect(primaryFor([q({ sq_id: 9, status: 'open' })])).toMatchObject({ label: 'lp.act.close', runs: 'closeQuestion', space: true })
  })

  it('offers round 2 once round 1 is closed, and reveals a closed question with the skip-reveal mark', () => {
    expect(primaryFor(peer('closed'), { selectedKey: 'q2' })).toMatchObject({ label: 'lp.act.showRound2', runs: 'open' })
    const closed = [q({ sq_id: 21, status: 'closed' }), q({ sq_id: 22 })]
    expect(primaryFor(closed, { selectedKey: 'q21' })).toMatchObject({ label: 'lp.act.reveal', runs: 'reveal', sqId: 21, skipReveal: true })
    // In survey mode the same selection moves on instead.
    expect(primaryFor(closed, { selectedKey: 'q21', survey: true })).toMatchObject({ runs: 'next', hint: { key: 'lp.hint.survey' } })
  })

  it('moves on after a reveal; asks a played question again only when it is not what ran last', () => {
    const played = [q({ sq_id: 31, question_id: 31, status: 'revealed' }), q({ sq_id: 32 })]
    expect(primaryFor(played, { selectedKey: 'q31', lastRunning: new Set(['q31']) })).toMatchObject({ label: 'lp.act.nextQuestion', runs: 'next', disabled: false })
    expect(primaryFor(played, { selectedKey: 'q31' })).toMatchObject({ label: 'lp.act.askAgain', clickOnly: true, hint: { params: { n: 2 } } })
    const last = [q({ sq_id: 33, status: 'revealed' })]
    expect(primaryFor(last, { selectedKey: 'q33', lastRunning: new Set(['q33']) })).toMatchObject({ disabled: true, hint: { key: 'lp.hint.nothingNext' } })
  })

  it('lets a block with a closed question start its discussion', () => {
    const block = [q({ sq_id: 41, complex_id: 4, status: 'closed' }), q({ sq_id: 42, complex_id: 4, status: 'closed' })]
    expect(primaryFor(block, { selectedKey: 'c4' })).toMatchObject({ label: 'lp.act.startDiscussion', sqId: 41 })
    expect(primaryFor(block, { selectedKey: 'q41' })).toMatchObject({ label: 'lp.act.reveal', runs: 'reveal' })
  })
})

describe('asking again', () => {
  const again = (playlist: PlaylistEntry[], selectedKey: string, openSq: number | null = null) =>
    askAgainTarget(playlist, new Map(buildRows(playlist).map((r) => [r.key, r])), selectedKey, false, openSq)
  const twice = [q({ sq_id: 51, question_id: 5, playlist_item_id: 50, status: 'revealed' }), q({ sq_id: 52, question_id: 5, playlist_item_id: 50, status: 'closed' })]
  const block = (s: PlaylistEntry['status']) => [q({ sq_id: 61, complex_id: 6, playlist_item_id: 60, status: s }), q({ sq_id: 62, complex_id: 6, playlist_item_id: 61, status: 'revealed' })]
  it.each([
    ['a played question, as its third run', twice, 'q52', null, { run: 3, block: false }],
    ['the open question', [q({ sq_id: 53, status: 'open' })], 'q53', 53, null],
    ['a queued question', [q({ sq_id: 54 })], 'q54', null, null],
    ['a played question while a first round is open', [q({ sq_id: 55, status: 'revealed' }), ...peer('open')], 'q55', 1, null],
    ['a round 2', peer('closed', 'closed'), 'q2', null, null],
    ['the discussion row', peer('closed', 'closed'), 'd1', null, null],
    ['a played block, from one of its questions', block('closed'), 'q61', null, { run: 2, block: true }],
    ['a block still running', block('open'), 'c6', 61, null],
  ] as const)('%s', (_name, playlist, key, openSq, want) => {
    const a = again([...playlist], key, openSq)
    expect(a && { run: a.run, block: a.block }).toEqual(want)
  })
})

describe('the primary action lock', () => {
  it('lets two presses within 700 ms through once', () => {
    vi.useFakeTimers()
    const lock = createLock()
    let runs = 0
    const press = () => lock.take() && runs++
    press()
    vi.advanceTimersByTime(300)
    press()
    expect(runs).toBe(1)
    vi.advanceTimersByTime(400)
    press()
    expect(runs).toBe(2)
    vi.useRealTimers()
  })

  it('keeps shortcuts out of text fields and editable elements', () => {
    const el = (tagName: string, extra: Record<string, unknown> = {}) => ({ tagName, ...extra }) as unknown as Element
    expect([el('TEXTAREA'), el('INPUT', { type: 'text' }), el('DIV', { isContentEditable: true })].map(typingIn)).toEqual([true, true, true])
    expect([el('INPUT', { type: 'checkbox' }), el('BUTTON'), null].map(typingIn)).toEqual([false, false, false])
  })
})

describe('the countdown ring', () => {
  it('counts on the process clock, warns at 10 seconds and is over at 0', () => {
    // The lecturer's clock runs 5 s behind the process.
    const c = countdown({ deadline_ms: 100_000, server_now_ms: 0 }, null, null, 5_000, 85_500)
    expect(c).toMatchObject({ seconds: 10, warn: true, over: false, frozen: false })
    expect(countdown({ deadline_ms: 100_000 }, null, null, 0, 100_100)).toMatchObject({ seconds: 0, over: true })
  })

  it('stands still while paused and shows nothing without a deadline', () => {
    const frozen = countdown({ deadline_ms: null }, null, 42_000, 0, 1)
    expect(frozen).toMatchObject({ seconds: 42, frozen: true, fill: 0.7 })
    expect(countdown({ deadline_ms: null }, null, 42_000, 0, 999_999)).toEqual(frozen)
    expect(countdown({ deadline_ms: null }, null, null, 0, 0)).toBeNull()
    expect(countdown(null, null, 42_000, 0, 0)).toBeNull()
  })

  // The snapshot stamped 100 s on the process's clock arrives at `arrived` on the lecturer's;
  // the question closes at 130 s, so right then 30 s remain, however the local clock runs.
  it.each([
    ['runs 5 s behind', 95_000, 5_000],
    ['runs 5 s ahead', 105_000, -5_000],
    ['runs right', 100_000, 0],
  ])('a clock that %s is offset by its difference and counts down with the phones', (_how, arrived, offset) => {
    const open = { deadline_ms: 130_000, server_now_ms: 100_000 }
    expect(clockOffset(open, null, arrived)).toBe(offset)
    expect(countdown(open, null, null, clockOffset(open, null, arrived)!, arrived)?.seconds).toBe(30)
    expect(countdown(open, null, null, clockOffset(open, null, arrived)!, arrived + 20_000)?.seconds).toBe(10)
  })

  it("takes the open question's stamp before the block's, and none without a stamp", () => {
    expect(clockOffset({ server_now_ms: 50_000 }, { server_now_ms: 70_000 }, 40_000)).toBe(10_000)
    expect(clockOffset(null, { server_now_ms: 70_000 }, 40_000)).toBe(30_000)
    expect(clockOffset({ deadline_ms: 1 }, null, 40_000)).toBeNull()
    expect(clockOffset(null, null, 40_000)).toBeNull()
  })
})

describe('the answer feed', () => {
  const tx = { yes: 'Ja', no: 'Nein', ok: 'OK', ack: (l: string) => 'Mitteilung bestätigt: ' + l }
  const entry = (client_id: string, sq_id: number, payload: unknown, at = 0) => ({ client_id, label: client_id, sq_id, payload, time_taken_s: 1, variant: false, at })

  it('keeps the newest answer per participant, and one per group', () => {
    const feed = [entry('a', 1, { text: 'new' }), entry('a', 1, { text: 'old' }), entry('m1', 1, { text: 'g1' }), entry('m2', 1, { text: 'g2' }), entry('b', 2, {})]
    const people = [
      { client_id: 'm1', label: 'M1', connected: true, group: 'Gruppe 1', group_slot: 'group-1', code: '', guest: false },
      { client_id: 'm2', label: 'M2', connected: true, group: 'Gruppe 1', group_slot: 'group-1', code: '', guest: false },
    ]
    const cards = feedCards(feed, 1, people)
    expect(cards.map((c) => [c.key, (c.entry.payload as { text: string }).text])).toEqual([
      ['1:a', 'new'],
      ['1:g:Gruppe 1', 'g1'],
    ])
  })

  // Each step: the keys drawn, then the slot each one has.
  it.each([
    ['a batch that replaces every card takes over their slots in order', [['a', 'b', 'c'], ['d', 'e', 'f']], [0, 1, 2]],
    ['a card that stays keeps its slot as newer ones come before it', [['a', 'b', 'c'], ['d', 'a', 'b']], [2, 0, 1]],
    ['a longer list gets new slots, a shorter one drops the rest', [['a', 'b'], ['c', 'd', 'e', 'f'], ['g']], [0]],
    ['a slot dropped is not handed out again', [['a', 'b', 'c'], ['a'], ['x', 'a', 'y', 'z']], [3, 0, 4, 5]],
  ])('gives the cards drawn their slots: %s', (_, steps, last) => {
    const card = (key: string) => ({ key, entry: entry(key, 1, {}), group: null, slot: null })
    let slots: FeedSlots = { of: new Map(), count: 0 }
    for (const keys of steps) {
      slots = feedSlots(slots, keys.map(card))
      expect(new Set(slots.of.values()).size).toBe(keys.length)
    }
    expect(steps.at(-1)!.map((k) => slots.of.get(k))).toEqual(last)
  })

  it('holds the last cards hidden while the list is empty, and the next question\'s first batch takes over their slots', () => {
    const card = (key: string) => ({ key, entry: entry(key, 1, {}), group: null, slot: null })
    let state = { slots: { of: new Map(), count: 0 } as FeedSlots, list: [] as SlottedCard[] }
    const step = (keys: string[], keep = 2) => (state = slottedCards(state.slots, state.list, keys.map(card), keep))
    step(['a', 'b', 'c'])
    const drawn = state.list
    expect(drawn.map((d) => [d.card.key, d.slot, d.held])).toEqual([['a', 0, false], ['b', 1, false], ['c', 2, false]])
    step([]) // the next question, no answer yet: at most `keep` cards stay, hidden, as they were
    expect(state.list.map((d) => [d.card, d.slot, d.held])).toEqual([[drawn[0].card, 0, true], [drawn[1].card, 1, true]])
    const held = state.list
    step([])
    expect(state.list).toEqual(held)
    step(['x', 'y', 'z', 'w']) // its first batch: the slots of the cards drawn last, then new ones
    expect(state.list.map((d) => [d.card.key, d.slot, d.held])).toEqual([['x', 0, false], ['y', 1, false], ['z', 3, false], ['w', 4, false]])
  })

  it('holds the cards a shorter list no longer draws, so that a question\'s first few answers and the next batch build no card', () => {
    const card = (key: string) => ({ key, entry: entry(key, 1, {}), group: null, slot: null })
    let state = { slots: { of: new Map(), count: 0 } as FeedSlots, list: [] as SlottedCard[] }
    const step = (keys: string[], keep = 4) => (state = slottedCards(state.slots, state.list, keys.map(card), keep))
    const seen = (): [string, number, boolean][] => state.list.map((d) => [d.card.key, d.slot, d.held])
    step(['a', 'b', 'c', 'd'])
    step([])
    step(['x']) // the first state of a burst: one answer, the other slots stay held as they were
    expect(seen()).toEqual([['x', 0, false], ['b', 1, true], ['c', 2, true], ['d', 3, true]])
    step(['p', 'q', 'x', 'r', 's']) // the next: the held slots first, then a new one
    expect(seen()).toEqual([['p', 1, false], ['q', 2, false], ['x', 0, false], ['r', 3, false], ['s', 4, false]])
    step(['t', 'p']) // a card that stays keeps its slot; the others are held, up to `keep`
    expect(seen()).toEqual([['t', 2, false], ['p', 1, false], ['x', 0, true], ['r', 3, true]])
    expect(new Set(state.list.map((d) => d.slot)).size).toBe(state.list.length)
  })

  // A card draws its answer as text when its markup would parse to the same characters.
  it.each([
    ['words and digits', 'Antwort 12', true],
    ['a choice with its label', 'B — Paris, C — Rom', true],
    ['a number and a closing angle', '3 > 2', true],
    ['an entity', 'Salz &amp; Pfeffer', false],
    ['a tag', '<strong>fett</strong>', false],
    ['lines joined by a break', 'eins<br>zwei', false],
    ['a carriage return, which the parser turns into a line feed', 'a\rb', false],
    ['nothing', '', false],
  ])('draws card markup as text only when it is plain: %s', (_, html, plain) => {
    expect(isPlainHtml(html)).toBe(plain)
  })
  it('draws plain what the renderer gives for plain words, and markup for the rest', () => {
    const card = (text: string) => text.split('\n').map(renderUserMarkdownInline).join('<br>')
    expect(['Antwort 12', 'A — Paris', '42', 'W3'].map((t) => isPlainHtml(card(t)))).toEqual([true, true, true, true])
    expect(['Salz & Pfeffer', '**fett**', 'a <b>', 'eins\nzwei'].map((t) => isPlainHtml(card(t)))).toEqual([false, false, false, false])
  })

  it.each([
    ['a grid pair by item position', { points: { a: [0.25, 0.8] } }, { items: [{ id: 'a' }, { id: 'b' }] }, '1: 25 % / 80 %'],
    ['a grid pair without items', { points: { p: [0.5, 0.5] } }, {}, '50 % / 50 %'],
    ['a budget by item label', { points: { p: 60, s: 40.5 } }, { items: [{ id: 'p', text_md: 'Park' }, { id: 's', text_md: 'Schule' }] }, 'Park: 60 · Schule: 40,5'],
    ['a choice whose text is its letter', { choice: 'b' }, { choices: [{ id: 'a', text_md: 'Eins' }, { id: 'b', text_md: 'B' }] }, 'B'],
    ['choices with text and an unknown id', { choices: ['a', 'zz'] }, { choices: [{ id: 'a', text_md: 'Eins' }] }, 'A — Eins, ZZ'],
    ['a free-text addition', { choice: 'a', other_text: ' Altstadt ' }, { choices: [{ id: 'a', text_md: 'Andere', free_text: true }] }, 'A — Andere: Altstadt'],
    ['a number in German', { value: 1234.5 }, {}, '1234,5'],
    ['gaps with an empty one', { gaps: ['Wien', ' '] }, {}, '1. Wien\n2. —'],
    ['an acknowledged notice', { ack: true }, {}, 'Mitteilung bestätigt: OK'],
    ['a yes/no notice', { ack: true, yes: false }, {}, 'Nein'],
    ['an assignment', { assign: { i1: 'at' } }, { items: [{ id: 'i1', text_md: 'Dom' }], categories: [{ id: 'at', text_md: 'Gotik' }] }, 'Dom → Gotik'],
  ])('reads %s', (_, payload, options, want) => expect(answerText(payload, options, 'de', tx)).toBe(want))

  it('reads the plenary number and words as typed', () => {
    expect([parseValue('1 234,5'), parseValue('abc'), parseValue(''), parseValue('-0,5')]).toEqual([1234.5, null, null, -0.5])
    expect(plenumWords('a, b; c, d', 3)).toEqual(['a', 'b', 'c'])
    const input = { choice: null, choices: [], text: '', number: 'abc' }
    expect(plenumPayload('value', input, {})).toBeNull()
    expect(plenumPayload('words', { ...input, text: 'x;\ny' }, { max_words: 5 })).toEqual({ words: ['x', 'y'] })
  })
})

describe('the status line', () => {
  it.each([
    [50, 46, 0, { kind: 'left', n: 4 }],
    [50, 44, 0, null],
    [50, 50, 3, { kind: 'full', n: 3 }],
    [0, 10, 0, null],
  ])('capacity of %i with %i connected and %i turned away', (max, connected, rejected, want) => {
    expect(capacityBadge(max, connected, rejected)).toEqual(want)
  })

  it('cycles the question language, wrapping, and starts over from a language not in the list', () => {
    expect([nextLanguage('de', ['de', 'en']), nextLanguage('en', ['de', 'en']), nextLanguage('fr', ['de', 'en']), nextLanguage('en', [])]).toEqual(['en', 'de', 'de', 'de'])
  })
})

describe('the wall', () => {
  const q = { sq_id: 1, title: 'Q' }
  const noFacts = { paused: false, review: null, curatedAnswer: null, clusterView: null, scenario: null, compare: null, groupsView: false }
  const base: WallInput = {
    facts: noFacts,
    picked: '',
    presenting: false,
    reviewKey: null,
    reviewTitle: 'R',
    reviewSolution: false,
    answerNamed: null,
    scenarioKey: null,
    scenarioTitle: '',
    compareTitle: '',
    peopleMode: 'all',
    blockStep: '—',
    solutionOnBeamer: false,
    discussionRound: false,
  }
  const snap = (over: Record<string, unknown> = {}) => ({ ...initialSnapshot(), ...over }) as LiveSnapshot
  // The beamer's own display state holding the same facts the live page hands the line.
  const asBeamer = (f: WallInput['facts']): Zustand => Object.assign(initialZustand({ fit: true, qrTop: false, wifiQr: false }), f) as Zustand
  const cases: [string, Record<string, unknown>, Partial<WallInput>, ViewName, string][] = [
    ['nothing on', {}, {}, 'lobby', 'lp.wall.join'],
    ['a discussion round with nothing on', {}, { discussionRound: true }, 'lobby', 'lp.wall.discussionRound'],
    ['a picked name before everything', { active: q }, { picked: 'Ada' }, 'picked', 'lp.wall.picked'],
    // The fault once seen: the line said "group board" while the wall still showed the post.
    ['an audience post over the group board', { qa: { shown: 7, items: [{ id: 7 }] }, group_phase: {} }, { facts: { ...noFacts, groupsView: true }, peopleMode: 'groups' }, 'qa', 'lp.wall.qa'],
    ['the podium over the running question', { podium: { view: { places: [] } }, active: q }, {}, 'podium', 'lp.wall.podium'],
    ['a pause', { active: q }, { facts: { ...noFacts, paused: true } }, 'pause', 'lp.wall.pause'],
    ['the join page while presenting', { active: q }, { facts: { ...noFacts, paused: true }, presenting: true }, 'pause', 'lp.wall.join'],
    ['a look-back over the running question', { active: q }, { facts: { ...noFacts, review: 5 }, reviewKey: 5 }, 'result', 'lp.wall.review'],
    ['a preview', {}, { facts: { ...noFacts, review: 'prev-3' }, reviewKey: 'prev-3' }, 'result', 'lp.wall.preview'],
    ['a comparison handed by a dialog', {}, { facts: { ...noFacts, review: 'cmp-1' }, reviewKey: 'cmp-1' }, 'result', 'lp.wall.cmp'],
    ['the instant question', {}, { facts: { ...noFacts, review: 'instant-overlay' }, reviewKey: 'instant-overlay' }, 'result', 'lp.wall.instant'],
    ['an anonymous answer', { active: q }, { facts: { ...noFacts, curatedAnswer: {} } }, 'answer', 'lp.wall.answerAnon'],
    ['a named answer', { active: q }, { facts: { ...noFacts, curatedAnswer: {} }, answerNamed: 'Ada' }, 'answer', 'lp.wall.answerFrom'],
    ['a block\'s tasks', {}, { facts: { ...noFacts, scenario: 'tasks-3' }, scenarioKey: 'tasks-3' }, 'scenario', 'lp.wall.tasks'],
    ['a comparison of groups with answers', { group_answers: { '1': [{ name: 'Rot' }] } }, { facts: { ...noFacts, compare: { sq_id: 1 } } }, 'compare', 'lp.wall.groupCompare'],
    ['a comparison of groups before any answer', { group_answers: {} }, { facts: { ...noFacts, compare: { sq_id: 1 } } }, 'lobby', 'lp.wall.join'],
    ['the group board during a group phase', { group_phase: {} }, { facts: { ...noFacts, groupsView: true }, peopleMode: 'groups' }, 'board', 'lp.wall.groupBoard'],
    ['everyone outside a group phase', {}, { facts: { ...noFacts, groupsView: true }, peopleMode: 'groups' }, 'board', 'lp.wall.peopleBoard'],
    ['stations', { standing_stations: [{ complex_id: 3 }] }, {}, 'stations', 'lp.wall.stations'],
    ['a block', { active_unit: { complex_id: 3, title: 'B' }, active: q }, {}, 'unit', 'lp.wall.block'],
    ['the running question', { active: q }, {}, 'question', 'lp.wall.question'],
    ['a closed question', { closed_standing: q }, {}, 'question', 'lp.wall.closed'],
    ['the discussion slide', { discussion_sq: 1, playlist: [{ sq_id: 1, status: 'closed', round: 1, title: 'Q' }] }, {}, 'discussion', 'lp.wall.discussion'],
    ['the revealed result', { revealed: q }, {}, 'result', 'lp.wall.revealed'],
    ['the end', { phase: 'ended', revealed: q }, {}, 'farewell', 'lp.wall.noSession'],
  ]
  it.each(cases)('names %s as the beamer shows it', (_, s, over, view, key) => {
    const w = { ...base, ...over }
    expect(pickView(snap(s), asBeamer(w.facts), w.picked)).toBe(view)
    expect(wallText(snap(s), w).key).toBe(key)
  })

  it('rounds and holds zoom requests, and fills the beamer report with defaults', () => {
    expect([zoomStep(25), zoomStep(1.03), zoomStep(0.4), zoomStep(2.52)]).toEqual([20, 1.05, 1, 2.5])
    expect(beamerView({ part: 2, zoom: 'x', fitNeeded: false })).toMatchObject({ part: 2, parts: 1, zoom: 1, focus: null, fitNeeded: false, cornerQr: true, w: 1920 })
  })
})
