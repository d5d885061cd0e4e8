// Answers through the session client with a fake socket and fake timers: the queue
// keeps one entry per question until the acknowledgement, across reloads and sockets.
import { describe, expect, test, vi } from 'vitest'

import { client, FakeSocket, flush, state, store, useFakeBrowser } from './fake-browser'
import { ANSWER_NOT_STORED } from './session'

useFakeBrowser()

const q1 = { sq_id: 1, qtype: 'mc_single', title: 'T', body_md: '', options: { choices: [{ id: 'a' }, { id: 'b' }] }, server_now_ms: 0 }
const withQuestion = { t: 'state', d: { ...state.d, active: q1 } }
const submits = (s: FakeSocket) => s.sent.filter((m) => m.t === 'answer_submit')

async function joined() {
  const c = await client()
  c.connect()
  const s = FakeSocket.all.at(-1)!
  s.open()
  s.receive(withQuestion)
  await flush()
  return { c, s }
}

describe('the answer queue', () => {
  test('a second submit replaces the first; only the acknowledgement of the second completes it', async () => {
    const { c, s } = await joined()
    await vi.advanceTimersByTimeAsync(2500)
    c.sendAnswer({ choice: 'a' })
    c.sendAnswer({ choice: 'b' })
    const [first, second] = submits(s)
    expect(first.d.submit_id).not.toBe(second.d.submit_id)
    expect(first.d.client_time_taken_s).toBeCloseTo(2.5, 1)
    s.receive({ t: 'answer_ack', d: { submit_id: first.d.submit_id } })
    await flush()
    expect(c.unterwegs(1)).toBe(true)
    expect(c.state.answered[1]).toBeUndefined()
    s.receive({ t: 'answer_ack', d: { submit_id: second.d.submit_id } })
    await flush()
    expect(c.unterwegs(1)).toBe(false)
    expect(c.state.answered[1]).toBe(true)
    expect(c.state.myAnswers[1]).toEqual({ choice: 'b' })
    expect(JSON.parse(store.get('hw_pending_482915')!)).toEqual({})
  })

  test('offline and after a reload the same submit goes out once the new connection has its state', async () => {
    const { c, s } = await joined()
    s.readyState = FakeSocket.CLOSED
    expect(c.sendAnswer({ choice: 'a' })).toBe(false)
    const id = JSON.parse(store.get('hw_pending_482915')!)[1].submit_id
    // the page is reloaded: a new client from the same storage
    const again = await joined()
    const sent = submits(again.s)
    expect(sent).toHaveLength(1)
    expect(sent[0].d).toMatchObject({ sq_id: 1, submit_id: id, payload: { choice: 'a' } })
    // every state sends it again, on the same socket too, with the same id: a copy may
    // have been dropped on the way while the socket stayed open
    again.s.receive(withQuestion)
    await flush()
    expect(submits(again.s).map((m) => m.d.submit_id)).toEqual([id, id])
    again.s.receive({ t: 'question_open', d: q1 })
    await flush()
    expect(submits(again.s)).toHaveLength(3)
    // the socket is lost before the acknowledgement: the next one carries the same id once
    again.s.close()
    await vi.advanceTimersByTimeAsync(500)
    const next = FakeSocket.all.at(-1)!
    next.open()
    next.receive(withQuestion)
    await flush()
    expect(submits(next).map((m) => m.d.submit_id)).toEqual([id])
    again.s = next
    again.s.receive({ t: 'answer_ack', d: { submit_id: id } })
    await flush()
    expect(again.c.state.answered[1]).toBe(true)
    // acknowledged: a reload sends nothing
    const third = await joined()
    expect(submits(third.s)).toHaveLength(0)
  })

  test.each([
    ['with its submit id', (id: string) => ({ submit_id: id })],
    ['without an id: the oldest in flight', () => ({})],
    ['without an id and nothing in flight: its question', () => ({ sq_id: 1 })],
    ['of an answer the session could not store', (id: string) => ({ submit_id: id, message: ANSWER_NOT_STORED }), 'not_stored'],
  ])('a refusal %s removes the entry and the unacknowledged own answer', async (name, d, reason?: string) => {
    const { c, s } = await joined()
    if (name.includes('nothing in flight')) s.readyState = FakeSocket.CLOSED
    c.sendAnswer({ choice: 'a' })
    const id = JSON.parse(store.get('hw_pending_482915')!)[1].submit_id
    s.receive({ t: 'error', d: { code: 'answer_rejected', ...d(id) } })
    await flush()
    expect(c.unterwegs(1)).toBe(false)
    expect(c.state.myAnswers[1]).toBeUndefined()
    expect(c.state.rejected?.sq_id).toBe(1)
    expect(c.state.rejected?.reason).toBe(reason)
    expect(c.state.log[0].key).toBe('answerRejectedLog')
  })

  test('a group answer becomes the own answer unless the device has its own pending', async () => {
    const { c, s } = await joined()
    s.receive({ t: 'group_answer', d: { sq_id: 1, payload: { choice: 'b' }, by: 'Kim' } })
    await flush()
    expect(c.state.myAnswers[1]).toEqual({ choice: 'b' })
    expect(c.state.answered[1]).toBe(true)
    expect(c.state.groupNotice).toMatchObject({ sq_id: 1, before: false })
    c.sendAnswer({ choice: 'a' })
    s.receive({ t: 'group_answer', d: { sq_id: 1, payload: { choice: 'b' }, by: 'Kim' } })
    await flush()
    expect(c.state.myAnswers[1]).toEqual({ choice: 'a' })
  })
})

describe('the review', () => {
  const reveal = { sq_id: 1, chart: { kind: 'choices', choices: ['a', 'b'], counts: [3, 1], correct: ['a'] }, solution_md: 'A' }
  test('kept only while allowed; a follow-up keeps it 1 to 30 days and the ended link has no key', async () => {
    const { c, s } = await joined()
    s.receive({ t: 'reveal', d: reveal })
    await flush()
    expect(store.get('hw_review_482915')).toBeUndefined()
    s.receive({ t: 'review', d: { on: true } })
    s.receive({ t: 'reveal', d: reveal })
    await flush()
    expect(JSON.parse(store.get('hw_review_482915')!).e).toHaveLength(1)
    for (const [days, kept] of [[45, 30], ['x', 1], [0, 1], [7, 7]] as const) {
      s.receive({ t: 'followup', d: { days, items: [] } })
      await flush()
      expect(c.state.nachlauf?.tage).toBe(kept)
    }
    s.receive({ t: 'session_end' })
    await flush()
    const rec = JSON.parse(store.get('hw_review_482915')!)
    expect(rec.ende).toBe(true)
    expect(rec.bis - rec.t).toBeCloseTo(7 * 86_400_000, -4)
    expect(rec.href).not.toContain('k=')
    expect(c.nachlaufAmEnde()).toBe(true)
  })
})
