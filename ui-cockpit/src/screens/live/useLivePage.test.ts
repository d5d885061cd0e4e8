import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'

// The page interface: state events pushed by the test, commands recorded.
const subs = new Map<string, Set<(e: any) => void>>()
const calls: [string, any][] = []
vi.mock('@hallwerk/ui-common/shell', () => ({
  hasShell: () => true,
  invoke: vi.fn(async (name: string, args: unknown) => {
    calls.push([name, args])
    if (name === 'session_current') return { session_id: 9, code: '123456', playlist_id: null, beamer_only: false, question_lang: 'de', paused: false, pause_talk: false, probe: false, join_url: '', join_mode: 'named' }
    if (name === 'session_request_state') return null
    return null
  }),
  listen: vi.fn((event: string, h: (e: any) => void) => {
    if (!subs.has(event)) subs.set(event, new Set())
    subs.get(event)!.add(h)
    return () => subs.get(event)!.delete(h)
  }),
  emit: vi.fn(),
}))
const push = (payload: unknown) => [...(subs.get('session://state') ?? [])].forEach((h) => h({ event: 'session://state', payload }))
const settle = async () => {
  for (let i = 0; i < 8; i++) await Promise.resolve()
  await nextTick()
}

import { createLivePage } from './context'
import { partsHolder, type LiveCore } from './core'
import type { LiveParts } from './useLivePage'

const entry = (sq_id: number, over: Record<string, unknown> = {}) => ({
  sq_id,
  question_id: sq_id,
  title: 'Q' + sq_id,
  qtype: 'mc_single',
  round: 1,
  complex_id: null,
  playlist_item_id: null,
  status: 'queued',
  answers: 0,
  gone_answers: 0,
  has_solution: false,
  solution_sent: false,
  ...over,
})
const openQ = (sq_id: number, deadline_ms: number | null = null) => ({ sq_id, qtype: 'mc_single', title: 'Q', deadline_ms, server_now_ms: Date.now() })

async function page() {
  const scope = effectScope()
  const notices: string[] = []
  const p = scope.run(() =>
    createLivePage({
      notify: (o) => void notices.push(o.message),
      confirm: async () => true,
      t: (k) => k,
      back: () => {},
      go: () => {},
    }),
  )!
  await p.startUp()
  await settle()
  return { p, scope, notices }
}

const commands = (name: string) => calls.filter(([n]) => n === name).map(([, a]) => a)

beforeEach(() => {
  subs.clear()
  calls.length = 0
  Object.assign(globalThis, { window: {}, document: { visibilityState: 'visible', addEventListener() {}, removeEventListener() {} } })
})
afterEach(() => vi.useRealTimers())

describe('closing a question from the primary action', () => {
  it('selects the queued second round after a first round, and keeps a plain question selected', async () => {
    const { p, scope } = await page()
    push({
      phase: 'active',
      playlist: [entry(1, { status: 'open' }), entry(2, { question_id: 1, round: 2 }), entry(3, { question_id: 3 })],
      active: openQ(1),
    })
    await settle()
    expect(p.action.value?.label).toBe('lp.act.closeDiscuss')
    p.weiter()
    await settle()
    expect(commands('session_close_question')).toEqual([{ sqId: 1 }])
    expect(p.selectedKey.value).toBe('q2')

    push({ playlist: [entry(1, { status: 'closed' }), entry(2, { question_id: 1, round: 2, status: 'closed' }), entry(3, { question_id: 3, status: 'open' })], active: openQ(3) })
    await settle()
    await new Promise((r) => setTimeout(r, 720))
    p.weiter()
    await settle()
    expect(p.selectedKey.value).toBe('q3')
    scope.stop()
  })

  it('runs two presses within the lock once', async () => {
    const { p, scope } = await page()
    push({ phase: 'active', playlist: [entry(1, { status: 'open' })], active: openQ(1) })
    await settle()
    p.weiter(true)
    p.weiter(true)
    await settle()
    expect(commands('session_close_question')).toHaveLength(1)
    scope.stop()
  })
})

describe('the timer', () => {
  it('sets the deadline at once when switched on while a question is open, and clears it when off', async () => {
    const { p, scope } = await page()
    push({ phase: 'active', playlist: [entry(1, { status: 'open' })], active: openQ(1) })
    await settle()
    p.useTimer.value = true
    await settle()
    p.useTimer.value = false
    await settle()
    expect(commands('session_set_deadline')).toEqual([{ timerS: 60 }, { timerS: null }])
    scope.stop()
  })

  it('"+1 Min" without a countdown only lengthens the next timer; with one it extends the running time once', async () => {
    const { p, scope } = await page()
    push({ phase: 'active', playlist: [entry(1)] })
    await settle()
    await p.extend(60)
    await settle()
    expect([p.timerSec.value, commands('session_set_deadline')]).toEqual([120, []])

    push({ playlist: [entry(1, { status: 'open' })], active: openQ(1, Date.now() + 30_000) })
    await settle()
    await p.extend(60)
    await settle()
    expect(commands('session_set_deadline')).toEqual([{ timerS: 90 }])
    expect(p.timerSec.value).toBe(180)
    scope.stop()
  })
})

describe('bookmarks', () => {
  it('are kept per session id and switch steering to the bookmark list', async () => {
    const store = new Map<string, string>()
    Object.assign(globalThis, { localStorage: { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v), removeItem: (k: string) => store.delete(k) } })
    const { p, scope } = await page()
    push({ phase: 'active', playlist: [entry(1), entry(2), entry(3)] })
    await settle()
    p.toggleMark('q3')
    await settle()
    expect([p.steerMode.value, p.next.value?.key, store.get('live.merk.9')]).toEqual(['marks', 'q3', '["q3"]'])
    scope.stop()
    delete (globalThis as { localStorage?: unknown }).localStorage
  })
})

describe('the parts of the live page', () => {
  it('names a part read before it is made, and refuses to make one twice', () => {
    const x = partsHolder<LiveParts>({ core: {} as LiveCore }, ['rows', 'append'])
    expect(() => x.append).toThrow(/"append" is read before it is made/)
    const rows = {} as LiveParts['rows']
    x.rows = rows
    expect(x.rows).toBe(rows)
    expect(() => (x.rows = {} as LiveParts['rows'])).toThrow(/"rows" is made twice/)
  })
})
