// The session client's connection life with a fake socket and fake timers.
import { describe, expect, test, vi } from 'vitest'

import type { Protocol } from '@hallwerk/bridge'
import { client, FakeSocket, flush, state, useFakeBrowser } from './fake-browser'

useFakeBrowser()

// A frame as it may come off the wire: only the members the case needs.
const frame = (m: { t: Protocol.ServerMessage['t']; d?: object }) => ({ v: 2, ...m }) as Protocol.ServerMessage

describe('reconnecting', () => {
  test('after a loss the steps are 500, 1000, 2000 and then 5000 ms; a state resets them', async () => {
    const c = await client()
    c.connect()
    const first = FakeSocket.all[0]
    expect(first.url).toBe('ws://hall:8712/ws')
    first.open()
    expect(first.sent[0].t).toBe('join')
    expect(first.sent[0].d.client_id).toMatch(/^[0-9a-f]{32}$/)
    first.receive(state)
    await flush()
    expect(c.state.conn).toBe('connected')

    first.close()
    expect(c.state.conn).toBe('reconnecting')
    expect(c.state.drops).toBe(1)
    expect(c.state.log[0].key).toBe('connectionLost')
    for (const step of [500, 1000, 2000, 5000, 5000]) {
      const before = FakeSocket.all.length
      await vi.advanceTimersByTimeAsync(step - 1)
      expect(FakeSocket.all.length).toBe(before)
      await vi.advanceTimersByTimeAsync(1)
      expect(FakeSocket.all.length).toBe(before + 1)
      FakeSocket.all.at(-1)!.close()
    }

    await vi.advanceTimersByTimeAsync(5000)
    const back = FakeSocket.all.at(-1)!
    back.open()
    expect(back.sent[0].d.resume).toBe(true)
    expect(back.sent[0].d.client_id).toBe(first.sent[0].d.client_id)
    back.receive(state)
    await flush()
    expect(c.state.log[0].key).toBe('reconnected')
    back.close()
    const n = FakeSocket.all.length
    await vi.advanceTimersByTimeAsync(500)
    expect(FakeSocket.all.length).toBe(n + 1)
  })

  test('a full session retries every 15 s', async () => {
    const c = await client()
    c.connect()
    const s = FakeSocket.all[0]
    s.open()
    s.receive({ t: 'error', d: { code: 'full', message: 'voll' } })
    await flush()
    s.close()
    await vi.advanceTimersByTimeAsync(14_999)
    expect(FakeSocket.all.length).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(FakeSocket.all.length).toBe(2)
    expect(c.state.lastError?.code).toBe('full')
  })

  test('a fatal join error stops reconnecting and clears the identity it names', async () => {
    const c = await client()
    c.setJoin('Anna', null, null)
    const s = FakeSocket.all[0]
    s.open()
    expect(s.sent[0].d.name).toBe('Anna')
    s.receive({ t: 'error', d: { code: 'name_taken', message: '' } })
    await flush()
    s.close()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(FakeSocket.all.length).toBe(1)
    expect(c.hasJoined()).toBe(false)
    expect(c.state.startedJoin).toBe(false)
  })

  test('a replaced socket\'s late close changes nothing', async () => {
    const c = await client()
    c.connect()
    const old = FakeSocket.all[0]
    old.open()
    old.receive(state)
    await flush()
    old.readyState = FakeSocket.CLOSING
    c.rejoinWithCode('b 012')
    const fresh = FakeSocket.all.length
    old.onclose?.()
    expect(FakeSocket.all.length).toBe(fresh)
  })

  test('silence over 30 s closes the socket', async () => {
    const c = await client()
    c.connect()
    const s = FakeSocket.all[0]
    s.open()
    s.receive(state)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(s.readyState).toBe(FakeSocket.OPEN)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(s.readyState).toBe(FakeSocket.CLOSED)
    expect(c.state.conn).toBe('reconnecting')
  })
})

describe('answers across a suspension', () => {
  // The session drops an answer it could not write yet when it is suspended, and said
  // nothing of it: the phone must still hold it and send it once the question is back.
  test('an answer not yet acknowledged goes out again with its submit id once the resumed session shows its question', async () => {
    const c = await client()
    const shown = { ...state, d: { ...state.d, active: { sq_id: 4, title: 'Q', qtype: 'numeric', lang: 'de', server_now_ms: 0 } } }
    c.connect()
    const first = FakeSocket.all[0]
    first.open()
    first.receive(shown)
    await flush()
    c.sendAnswer({ value: 7 })
    const submits = (sock: FakeSocket) => sock.sent.filter((m) => m.t === 'answer_submit').map((m) => m.d.submit_id)
    const [id] = submits(first)
    expect(id).toBeTruthy()

    first.receive(frame({ t: 'session_suspended' }))
    first.close()
    await flush()
    expect(c.unterwegs(4)).toBe(true)
    await vi.advanceTimersByTimeAsync(20_000)
    const back = FakeSocket.all.at(-1)!
    back.open()
    back.receive(shown)
    await flush()
    expect(submits(back)).toEqual([id])
  })
})

describe('server messages', () => {
  test('a question_close for another question leaves the visible one open but sets the discussion', async () => {
    const c = await client()
    c.handle(frame({ t: 'question_open', d: { sq_id: 4, title: 'Q', lang: 'de', server_now_ms: 0 } }))
    c.handle(frame({ t: 'question_close', d: { sq_id: 9, discussion: true } }))
    expect(c.state.question!.closed).toBeUndefined()
    expect(c.state.discussion).toBe(true)
  })

  test('a state with a unit whose questions are all answered shows its first question, closed with the unit', async () => {
    const c = await client()
    c.handle(frame({ t: 'state', d: { ...state.d, answered: [1, 2], active_unit: { complex_id: 5, closed: true, questions: [{ sq_id: 1 }, { sq_id: 2 }] } } }))
    expect(c.state.question!.sq_id).toBe(1)
    expect(c.state.question!.closed).toBe(true)
  })

  test('free groups that close remove the free-group record', async () => {
    const c = await client()
    c.handle(frame({ t: 'free_groups', d: { open: true, groups: [] } }))
    expect(c.state.freeGroups).not.toBeNull()
    c.handle(frame({ t: 'free_groups', d: { open: false, groups: [] } }))
    expect(c.state.freeGroups).toBeNull()
  })

  test('the session language switches the display language and the question variant', async () => {
    const i18n = await import('./i18n')
    const c = await client()
    c.handle(frame({ t: 'question_open', d: { sq_id: 1, title: 'Frage', lang: 'fr', i18n: { fr: { title: 'Question FR' } } } }))
    expect(i18n.lang.value).toBe('fr')
    expect(c.state.question!.title).toBe('Question FR')
    expect(i18n.t('waitTitle')).toBe('About to start')
    i18n.choose('de')
    await flush()
    expect(c.state.question!.title).toBe('Frage')
  })
})
