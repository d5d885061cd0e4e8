import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, ref, shallowReactive, watch } from 'vue'

// The page interface: subscriptions kept per event, commands recorded.
const subs = new Map<string, Set<(e: any) => void>>()
const calls: string[] = []
let current: unknown = null
vi.mock('@hallwerk/ui-common/shell', () => ({
  hasShell: () => true,
  invoke: vi.fn(async (name: string) => {
    calls.push(name)
    if (name === 'session_request_state') throw new Error('no session')
    if (name === 'session_current') return current
    return null
  }),
  listen: vi.fn((event: string, h: (e: any) => void) => {
    if (!subs.has(event)) subs.set(event, new Set())
    subs.get(event)!.add(h)
    return () => subs.get(event)!.delete(h)
  }),
}))
const emit = (event: string, payload: unknown) => [...(subs.get(event) ?? [])].forEach((h) => h({ event, payload }))
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
}

import { applyQuestionLang, localiseQuestionRow, localiseSnapshot } from './qlang'
import { createSpiegelAbos } from './spiegelAbos'
import {
  expectedAnswers,
  followWhile,
  initialSnapshot,
  mergeSnapshot,
  nextMark,
  reuseEqual,
  useLiveRunning,
  useLiveSession,
  type LiveSnapshot,
  type PlaylistTree,
} from './useLiveSession'

beforeEach(() => {
  subs.clear()
  calls.length = 0
  Object.assign(globalThis, { window: {}, document: { visibilityState: 'visible', addEventListener() {}, removeEventListener() {} } })
})
afterEach(() => vi.useRealTimers())

describe('snapshot merge', () => {
  it('replaces the keys a payload carries and keeps the others', () => {
    const s = initialSnapshot()
    mergeSnapshot(s, { phase: 'active', discussion_sq: 7, connected: 3 })
    mergeSnapshot(s, { connected: 4 })
    expect([s.phase, s.discussion_sq, s.connected, s.join_code]).toEqual(['active', 7, 4, ''])
    mergeSnapshot(s, { discussion_sq: null })
    expect(s.discussion_sq).toBeNull()
    mergeSnapshot(s, null)
    expect(s.phase).toBe('active')
  })

  it('a snapshot that moved one count wakes only what reads that count', async () => {
    const scope = effectScope()
    const live = scope.run(() => useLiveSession())!
    await settle()
    const people = Array.from({ length: 3 }, (_, i) => ({ client_id: 'c' + i, label: 'P' + i, connected: true }))
    const state = (answers: number) => ({
      phase: 'active',
      participants: people.map((p) => ({ ...p })),
      playlist: [1, 2].map((sq) => ({ sq_id: sq, title: 'Q' + sq, answers: sq === 2 ? answers : 0 })),
      active: { sq_id: 2, options: { choices: [{ id: 'a' }] } },
    })
    emit('session://state', state(1))
    const before = { participants: live.snapshot.participants, playlist: live.snapshot.playlist, active: live.snapshot.active }
    const woke: string[] = []
    const { watch } = await import('vue')
    scope.run(() => {
      for (const k of ['participants', 'playlist', 'active', 'phase'] as const) watch(() => live.snapshot[k], () => woke.push(k), { flush: 'sync' })
    })
    emit('session://state', state(2))
    expect(woke).toEqual(['playlist'])
    expect(live.snapshot.participants).toBe(before.participants)
    expect(live.snapshot.active).toBe(before.active)
    expect(live.snapshot.playlist[0]).toBe(before.playlist[0])
    expect(live.snapshot.playlist[1]).not.toBe(before.playlist[1])
    expect(live.snapshot.playlist[1].answers).toBe(2)
    // A list that grew, a key that left a record and a key the record gains are changes too.
    emit('session://state', { participants: [...people, { client_id: 'c3', label: 'P3', connected: true }], active: { sq_id: 2 } })
    emit('session://state', { active: { sq_id: 2, deadline_ms: 5 } })
    expect(woke).toEqual(['playlist', 'participants', 'active', 'active'])
    expect(live.snapshot.participants).toHaveLength(4)
    expect(live.snapshot.active).toEqual({ sq_id: 2, deadline_ms: 5 })
    scope.stop()
  })

  it.each([
    // [what, the payload after a whole state with participants at revision 1 and qa at 5, old?]
    ['a message that leaves out what is held', { connected: 2, revisions: { participants: 1, qa: 5 } }, false],
    ['a newer list, carried', { participants: [{ client_id: 'b' }], revisions: { participants: 2, qa: 5 } }, false],
    ['a newer list, left out (a message was missed)', { connected: 2, revisions: { participants: 2, qa: 5 } }, true],
    ['a part the copy never had, left out', { revisions: { participants: 1, qa: 5, handouts: 9 } }, true],
    ['no revisions at all', { connected: 3 }, false],
  ])('keeps the parts %s leaves out and tells whether its copy is old', (_, payload, old) => {
    const s = initialSnapshot()
    const revisions = {}
    const whole = { phase: 'active', participants: [{ client_id: 'a' }], qa: { items: [] }, revisions: { participants: 1, qa: 5 } }
    expect(mergeSnapshot(s, whole, revisions)).toBe(false)
    expect(revisions).toEqual({ participants: 1, qa: 5 })
    expect(mergeSnapshot(s, payload, revisions)).toBe(old)
    const carried = 'participants' in payload ? payload.participants : whole.participants
    expect(s.participants).toEqual(carried)
    expect(s.qa).toEqual({ items: [] })
    expect('revisions' in s).toBe(false)
    // What it carried is held under its revision: the same message again finds nothing old.
    if ('participants' in payload) expect(mergeSnapshot(s, { revisions: payload.revisions }, revisions)).toBe(false)
  })

  it('asks for the whole state when its copy is old, at most once a second', async () => {
    vi.useFakeTimers()
    const scope = effectScope()
    const m = scope.run(() => useLiveSession())!
    await settle()
    expect(calls).toEqual(['session_request_state'])
    const asks = () => calls.filter((c) => c === 'session_request_state').length
    // A message before the asked-for state arrives: the state is on its way.
    emit('session://state', { connected: 1, revisions: { participants: 3 } })
    expect(asks()).toBe(1)
    emit('session://state', { connected: 1, participants: [{ client_id: 'a' }], revisions: { participants: 3 } })
    vi.advanceTimersByTime(1000)
    emit('session://state', { connected: 2, revisions: { participants: 3 } })
    expect(asks()).toBe(1)
    // A change it missed: it asks once, and once more only when the copy is still old later.
    emit('session://state', { connected: 2, revisions: { participants: 4 } })
    emit('session://state', { connected: 2, revisions: { participants: 4 } })
    expect(asks()).toBe(2)
    vi.advanceTimersByTime(1000)
    emit('session://state', { connected: 2, revisions: { participants: 4 } })
    expect(asks()).toBe(3)
    emit('session://state', { participants: [{ client_id: 'a' }, { client_id: 'b' }], revisions: { participants: 4 } })
    vi.advanceTimersByTime(1000)
    emit('session://state', { connected: 3, revisions: { participants: 4 } })
    expect(asks()).toBe(3)
    expect([m.snapshot.connected, m.snapshot.participants?.length]).toEqual([3, 2])
    scope.stop()
  })

  it.each([
    ['a change in the middle', [{ a: 1 }, { a: 2 }, { a: 3 }], [{ a: 1 }, { a: 9 }, { a: 3 }], [true, false, true]],
    ['a shorter list', [{ a: 1 }, { a: 2 }], [{ a: 1 }], [true]],
    ['a record whose keys were swapped', [{ a: 1, b: 2 }], [{ a: 1, c: 2 }], [false]],
    ['a list that grew at its end', [{ a: 1 }], [{ a: 1 }, { a: 2 }], [true, false]],
  ])('keeps the unchanged parts of %s and copies the rest', (_, old, next, kept) => {
    const r = reuseEqual(old, next)
    expect(r).toEqual(next)
    expect(r).not.toBe(old)
    expect(r.map((x, i) => x === old[i])).toEqual(kept)
    expect(reuseEqual(old, structuredClone(old))).toBe(old)
  })

  it('feeds a closed dialog its last input until it opens, and keeps an equal input as it was', () => {
    const snap = shallowReactive({ participants: [{ client_id: 'a' }] as { client_id: string }[], connected: 1 })
    const open = ref(false)
    const scope = effectScope()
    const seen: unknown[] = []
    const held = scope.run(() => {
      const h = followWhile(open, () => ({ people: snap.participants, n: snap.connected }))
      watch(h, (v) => seen.push(v), { flush: 'sync' })
      return h
    })!
    const first = held.value
    expect(first).toEqual({ people: [{ client_id: 'a' }], n: 1 })
    // Closed: the snapshot moves, the dialog's input does not.
    snap.participants = [{ client_id: 'a' }, { client_id: 'b' }]
    snap.connected = 2
    expect(held.value).toBe(first)
    expect(seen).toEqual([])
    // Opened: what is current, and from then on each change.
    open.value = true
    expect(held.value).toEqual({ people: [{ client_id: 'a' }, { client_id: 'b' }], n: 2 })
    const opened = held.value
    snap.participants = [{ client_id: 'a' }, { client_id: 'b' }]
    expect(held.value).toBe(opened)
    snap.connected = 3
    expect(held.value.n).toBe(3)
    // Closed again: it stays as it was last shown.
    open.value = false
    const shown = held.value
    snap.connected = 4
    expect(held.value).toBe(shown)
    expect(seen.length).toBe(2)
    scope.stop()
  })

  it('localises into the question language, keeping what the variant lacks', () => {
    const p = localiseSnapshot({
      question_lang: 'en',
      active: {
        title: 'Welche?',
        body_md: 'Text',
        i18n: { en: { body_md: 'Text EN', options_json: '{"choices":[{"id":"a","text_md":"A en"}],"label_min":"low"}' } },
        options: { choices: [{ id: 'a', text_md: 'A' }, { id: 'b', text_md: 'B' }] },
      },
      closed_standing: { title: 'Frz', lang: 'fr', i18n: { fr: { title: 'Fr' }, en: { title: 'En' } } },
      playlist: [
        { sq_id: 1, title: 'Eins', titles: { en: 'One' } },
        { sq_id: 2, title: 'Zwei', titles: { fr: 'Deux' } },
      ],
      active_unit: {
        title: 'Block',
        preamble_md: 'Vorwort',
        i18n: { en: { title: 'Unit' } },
        questions: [{ title: 'F', i18n: { en: { title: 'Q' } } }],
      },
      complexes: { '4': { title: 'K', preamble_md: 'P', i18n: { en: { preamble_md: 'P en' } } } },
      stations: [{ title: 'S', i18n: { en: { title: 'Station' } } }],
    })
    expect(p.active.title).toBe('Welche?')
    expect(p.active.body_md).toBe('Text EN')
    expect(p.active.options).toEqual({ choices: [{ id: 'a', text_md: 'A en' }, { id: 'b', text_md: 'B' }] })
    expect(p.closed_standing.title).toBe('Fr')
    expect(p.playlist.map((e: any) => e.title)).toEqual(['One', 'Zwei'])
    expect([p.active_unit.title, p.active_unit.preamble_md, p.active_unit.questions[0].title]).toEqual(['Unit', 'Vorwort', 'Q'])
    expect([p.complexes['4'].title, p.complexes['4'].preamble_md]).toEqual(['K', 'P en'])
    expect(p.stations[0].title).toBe('Station')
    expect('revealed' in p).toBe(false)
  })

  it('falls back to German when the payload names no language', () => {
    const p = localiseSnapshot({ question_lang: '', revealed: { title: 'x', i18n: { de: { title: 'Deutsch' } } } })
    expect(p.revealed.title).toBe('Deutsch')
  })
})

describe('applying a translation', () => {
  const q = {
    title: 'T',
    options: {
      choices: [{ id: 1, text_md: 'a', explain: 'ea' }, { id: 2, text_md: 'b' }],
      items: [{ id: 'x', text_md: 'X' }],
      unit: 'm',
      url: 'https://example.org',
      quadrants: ['q1', 'q2', 'q3', 'q4'],
    },
    chart: { kind: 'cloze', yes_label: 'Ja', gaps: [{ solutions: ['Haus'] }, { solutions: ['Baum'] }], gaps_i18n: { en: [['house'], null] } },
    i18n: {
      en: {
        title: '',
        solution_md: 'Sol',
        options_json: JSON.stringify({
          choices: [{ id: 2, text_md: 'B en', explain: '' }, { id: 9, text_md: 'stray' }],
          unit: 'metres',
          url_label: 'Link',
          label_min: 'low',
          ack_yes: 'Yes',
          quadrants: ['Q1', ' ', 'Q3'],
        }),
      },
    },
  }

  it('replaces only non-empty texts of elements that exist, in the own order', () => {
    const r: any = applyQuestionLang(q, 'en')
    expect(r.title).toBe('T')
    expect(r.solution_md).toBe('Sol')
    expect(r.options.choices).toEqual([{ id: 1, text_md: 'a', explain: 'ea' }, { id: 2, text_md: 'B en' }])
    expect(r.options.items).toEqual([{ id: 'x', text_md: 'X' }])
    expect([r.options.unit, r.options.url_label, 'label_min' in r.options]).toEqual(['metres', 'Link', false])
    expect(r.options.quadrants).toEqual(['Q1', 'q2', 'Q3', 'q4'])
    expect(r.chart.yes_label).toBe('Yes')
    expect(r.chart.gaps).toEqual([{ solutions: ['house'] }, { solutions: ['Baum'] }])
    expect(q.options.choices[1].text_md).toBe('b') // the original untouched
  })

  it.each([
    ['fr', 'no variant'],
    ['', 'no language'],
  ])('leaves the question as it is for %j (%s)', (lang) => {
    expect(applyQuestionLang(q, lang)).toBe(q)
  })

  it('works on stored rows and gives the row its shape back', () => {
    const row = { id: 5, title: 'Alt', options_json: '{"unit":"m"}', i18n_json: '{"en":{"title":"New","options_json":{"unit":"ft"}}}' }
    const r: any = localiseQuestionRow(row, 'en')
    expect(r).toEqual({ id: 5, title: 'New', options_json: '{"unit":"ft"}', i18n_json: row.i18n_json })
    expect(localiseQuestionRow({ ...row, i18n_json: 'kaputt' }, 'en').title).toBe('Alt')
    expect(localiseQuestionRow(row, null)).toBe(row)
  })
})

describe('the live model', () => {
  it('batches answers up to their state message, newest first, at most 200', async () => {
    // As the process sends them: a state message follows the answers it counts.
    const answered = () => emit('session://state', { connected: 1 })
    vi.useFakeTimers()
    const scope = effectScope()
    const m = scope.run(() => useLiveSession())!
    await settle()
    expect(calls).toEqual(['session_request_state'])
    for (const id of ['a', 'b', 'c']) emit('session://answer_in', { client_id: id, sq_id: 1 })
    expect(m.answerFeed.value).toEqual([])
    answered()
    expect(m.answerFeed.value.map((e) => e.client_id)).toEqual(['c', 'b', 'a'])
    for (let i = 0; i < 198; i++) emit('session://answer_in', { client_id: 'x' + i, sq_id: 1 })
    answered()
    vi.advanceTimersByTime(150)
    expect(m.answerFeed.value).toHaveLength(200)
    expect(m.answerFeed.value.at(-1)!.client_id).toBe('b') // the oldest went
    expect(typeof m.answerFeed.value[0].at).toBe('number')
    // A burst larger than the feed within one window: its newest 200, newest first.
    for (let i = 0; i < 1001; i++) emit('session://answer_in', { client_id: 'y' + i, sq_id: 1 })
    answered()
    vi.advanceTimersByTime(150)
    expect(m.answerFeed.value.map((e) => e.client_id)).toEqual(Array.from({ length: 200 }, (_, i) => 'y' + (1000 - i)))
    // Another, and a refusal of one of its answers while the batch waits: the rest in order.
    for (let i = 0; i < 1001; i++) emit('session://answer_in', { client_id: 'z' + i, sq_id: 1 })
    emit('session://answer_refused', { client_id: 'z950', sq_id: 1 })
    answered()
    vi.advanceTimersByTime(150)
    expect(m.answerFeed.value.map((e) => e.client_id)).toEqual([...Array.from({ length: 200 }, (_, i) => 'z' + (1000 - i)).filter((id) => id !== 'z950'), 'y1000'])
    // The feed as it stood again, for the checks below.
    for (let i = 0; i < 198; i++) emit('session://answer_in', { client_id: 'x' + i, sq_id: 1 })
    answered()
    vi.advanceTimersByTime(150)

    emit('session://state', { phase: 'active', join_code: '123456' })
    expect(m.snapshot.join_code).toBe('123456')

    emit('session://answer_in', { client_id: 'late', sq_id: 1 })
    scope.stop()
    vi.advanceTimersByTime(300)
    expect(m.answerFeed.value[0].client_id).toBe('x197') // pending dropped
    expect([...subs.values()].every((s) => s.size === 0)).toBe(true)
  })

  it.each([
    // [what happens, steps, ms after the first answer at which the last one is in]
    ['a lone answer: in with its state at once', ['a', 'state', 300], 0],
    ['no state at all: in a batch window after its first answer', ['a', 100, 'b', 300], 150],
    // A burst: a state counts the first answers, more come; they wait for the state that
    // counts them, so that the cards and the count are drawn together.
    ['answers after the last state: in with the next state', ['a', 'state', 'b', 120, 'c', 'state', 300], 120],
    ['a state before the answers does not let them in', ['state', 'a', 300], 150],
  ] as const)('lets a batch in with the state message that counts it: %s', async (_, steps, inAt) => {
    vi.useFakeTimers()
    const scope = effectScope()
    const m = scope.run(() => useLiveSession())!
    await settle()
    const answers = steps.filter((s) => typeof s === 'string' && s !== 'state')
    const t0 = Date.now()
    let at: number | null = null
    const look = () => {
      if (at === null && m.answerFeed.value.length === answers.length) at = Date.now() - t0
    }
    for (const step of steps) {
      if (step === 'state') emit('session://state', { connected: 2 })
      else if (typeof step === 'string') emit('session://answer_in', { client_id: step, sq_id: 1 })
      else
        while (Date.now() - t0 < step) {
          vi.advanceTimersByTime(10)
          look()
        }
      look()
    }
    expect(at).toBe(inAt)
    expect(m.answerFeed.value.map((e) => e.client_id)).toEqual([...answers].reverse())
    scope.stop()
  })

  it('drops an answer whose write failed, whether still waiting for its batch or shown', async () => {
    vi.useFakeTimers()
    const scope = effectScope()
    const m = scope.run(() => useLiveSession())!
    await settle()
    const feed = () => m.answerFeed.value.map((e) => `${e.client_id}${e.sq_id}:${e.payload}`)
    for (const [id, sq, payload] of [['a', 1, 'old'], ['b', 1, 'x'], ['a', 2, 'y'], ['a', 1, 'new']] as const)
      emit('session://answer_in', { client_id: id, sq_id: sq, payload })
    emit('session://state', { connected: 2 })
    vi.advanceTimersByTime(150)
    expect(feed()).toEqual(['a1:new', 'a2:y', 'b1:x', 'a1:old'])
    // Shown: the newest of that device for that question goes, its earlier answer shows again.
    emit('session://answer_refused', { client_id: 'a', sq_id: 1 })
    expect(feed()).toEqual(['a2:y', 'b1:x', 'a1:old'])
    // Still in the batch: it never reaches the feed; one nobody shows changes nothing.
    emit('session://answer_in', { client_id: 'c', sq_id: 1, payload: 'z' })
    emit('session://answer_in', { client_id: 'b', sq_id: 1, payload: 'w' })
    emit('session://answer_refused', { client_id: 'b', sq_id: 1 })
    emit('session://answer_refused', { client_id: 'd', sq_id: 1 })
    emit('session://state', { connected: 2 })
    vi.advanceTimersByTime(150)
    expect(feed()).toEqual(['c1:z', 'a2:y', 'b1:x', 'a1:old'])
    scope.stop()
  })

  it('asks for the state again when the window becomes visible', async () => {
    const listeners: Record<string, () => void> = {}
    const doc = { visibilityState: 'hidden', addEventListener: (n: string, f: () => void) => (listeners[n] = f), removeEventListener: vi.fn() }
    Object.assign(globalThis, { document: doc })
    const scope = effectScope()
    scope.run(() => useLiveSession())
    await settle()
    listeners.visibilitychange()
    doc.visibilityState = 'visible'
    listeners.visibilitychange()
    await settle()
    expect(calls).toEqual(['session_request_state', 'session_request_state'])
    scope.stop()
    expect(doc.removeEventListener).toHaveBeenCalledWith('visibilitychange', listeners.visibilitychange)
  })

  it('knows one running flag per window, from the current session and every state', async () => {
    current = { sessionId: 7 }
    const a = useLiveRunning().liveRunning
    await settle()
    expect(a.value).toBe(true)
    expect(useLiveRunning().liveRunning).toBe(a)
    emit('session://state', { phase: 'ended' })
    expect(a.value).toBe(false)
    emit('session://state', { phase: 'lobby' })
    expect(a.value).toBe(true)
    emit('session://state', {})
    expect(a.value).toBe(false)
    expect(calls.filter((c) => c === 'session_current')).toHaveLength(1)
  })

  it.each([
    ['without a group phase', { connected: 4, playlist: [{ sq_id: 1, gone_answers: 2 }] }, 6],
    ['for an unknown question', { connected: 4, playlist: [] }, 4],
    [
      'in a group phase: groups, loners and one device that left',
      {
        connected: 9,
        playlist: [{ sq_id: 1, gone_answers: 1 }],
        group_phase: { groups: [{}, {}, {}] },
        participants: [
          { client_id: 'p1', connected: true, group: 'A' },
          { client_id: 'p2', connected: true, group: null },
          { client_id: 'p3', connected: true, group: null },
          { client_id: 'p4', connected: false, group: null },
          { client_id: 'plenum', connected: true, group: null },
          { client_id: 'group-A', connected: true, group: null },
        ],
      },
      6,
    ],
  ])('expects answers %s', (_name, snap, n) => {
    expect(expectedAnswers({ ...initialSnapshot(), ...(snap as Partial<LiveSnapshot>) } as LiveSnapshot, 1)).toBe(n)
  })
})

describe('nextMark', () => {
  const base = (): PlaylistTree => ({
    nodes: [
      { id: 1, parent_id: null, name: 'Root', sort_order: 0 },
      { id: 2, parent_id: 1, name: 'Teil A', sort_order: 1, skipped: true },
      { id: 3, parent_id: 1, name: 'Teil B', sort_order: 2 },
      { id: 4, parent_id: 3, name: 'Block B1', sort_order: 0 },
    ],
    items: [
      { id: 10, playlist_id: 2, title: 'q10', sort_order: 0 },
      { id: 11, playlist_id: 4, title: 'q11', sort_order: 0 },
      { id: 12, playlist_id: 3, title: 'q12', sort_order: 1 },
      { id: 13, playlist_id: 1, title: 'q13', sort_order: 5 },
    ],
    progress: [
      { id: 2, used: 0, total: 1 },
      { id: 3, used: 0, total: 1 },
      { id: 4, used: 1, total: 1 },
    ],
  })

  it.each([
    ['the manual item marker', (t: PlaylistTree) => (t.nodes[0].next_item_id = 12), new Set<number>(), { type: 'item', id: 12, name: 'q12', manual: true }],
    ['the manual node marker', (t: PlaylistTree) => (t.nodes[0].next_node_id = 4), new Set<number>(), { type: 'node', id: 4, name: 'Block B1', manual: true }],
    ['a stale marker falls through', (t: PlaylistTree) => (t.nodes[0].next_item_id = 999), new Set<number>(), { type: 'node', id: 4, name: 'Block B1', manual: false }],
    ['depth first, skipped sections left out', () => {}, new Set<number>(), { type: 'node', id: 4, name: 'Block B1', manual: false }],
    ['used items count as played', () => {}, new Set([11]), { type: 'node', id: 3, name: 'Teil B', manual: false }],
    ['archived items count as played', (t: PlaylistTree) => (t.items[1].archived = true), new Set<number>(), { type: 'node', id: 3, name: 'Teil B', manual: false }],
    ['progress decides without a set', () => {}, null, { type: 'node', id: 3, name: 'Teil B', manual: false }],
    ['an item before a node on equal sort order', (t: PlaylistTree) => (t.items[2].sort_order = 0), new Set<number>(), { type: 'node', id: 3, name: 'Teil B', manual: false }],
    ['the root is entered although skipped', (t: PlaylistTree) => (t.nodes[0].skipped = true), new Set([11, 12]), { type: 'node', id: 1, name: 'Root', manual: false }],
    ['only skipped sections hold unplayed items', () => {}, new Set([11, 12, 13]), null],
    ['a tree without a root', (t: PlaylistTree) => (t.nodes = t.nodes.filter((n) => n.id !== 1)), new Set<number>(), null],
  ])('%s', (_name, change, used, expected) => {
    const t = base()
    change(t)
    expect(nextMark(t, used)).toEqual(expected)
  })
})

describe('mirror subscriptions', () => {
  it('ends a frame\'s subscriptions with it, also those confirmed after', async () => {
    const ended: string[] = []
    let confirm: (() => void) | null = null
    const reg = createSpiegelAbos(
      (event) =>
        new Promise((resolve) => {
          const stop = () => void ended.push(event)
          if (event === 'slow') confirm = () => resolve(stop)
          else resolve(stop)
        }),
    )
    const frameA = {}
    const frameB = {}
    const stopA = await reg.listen(frameA, 'session://state', () => {})
    await reg.listen(frameA, 'beamer://view', () => {})
    await reg.listen(frameB, 'session://state', () => {})
    const late = reg.listen(frameA, 'slow', () => {})
    expect(reg.offen()).toBe(3)
    stopA()
    stopA()
    expect(ended).toEqual(['session://state'])
    reg.raeume(frameA)
    expect(reg.offen()).toBe(1)
    confirm!()
    await late
    expect(ended).toEqual(['session://state', 'beamer://view', 'slow'])
    expect(reg.offen()).toBe(1)
    await reg.listen(frameA, 'again', () => {})
    expect(reg.offen()).toBe(1)
  })
})
