import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mapStorage } from '@hallwerk/ui-common/fake-browser'

const stored = new Map<string, string>()
const calls: { name: string; args: unknown }[] = []
let failing = ''

vi.mock('@hallwerk/ui-common/shell', () => ({
  invoke: vi.fn(async (name: string, args: unknown) => {
    calls.push({ name, args })
    if (name === failing) throw { code: 'io', message: 'weg' }
    return name === 'topics_tree' ? [{ id: calls.length }] : []
  }),
}))
vi.mock('quasar', () => ({ Notify: { create: vi.fn() } }))

beforeEach(() => {
  stored.clear()
  calls.length = 0
  failing = ''
  Object.assign(globalThis, { localStorage: mapStorage(stored) })
  vi.resetModules()
})

async function opened(topic: number | null, experte: boolean, scope: 'topic' | 'subtree' | 'all') {
  const { usePref } = await import('../../prefs/usePrefs')
  usePref('pool.selectedTopic').value = topic
  usePref('ui.experte').value = experte
  usePref('pool.scope').value = scope
  const start = await import('./poolStart')
  start.startPool()
  return start
}

describe('the pool page\'s early commands', () => {
  it.each([
    // topic, expert, stored scope → the scope the page searches with
    [7, true, 'subtree', 'subtree'],
    [7, false, 'subtree', 'topic'],
    [null, true, 'topic', 'all'],
  ] as const)('topic %s, expert %s, stored scope %s: the page\'s own first filter finds the early answer', async (topic, experte, stored, scope) => {
    const s = await opened(topic, experte, stored)
    expect(calls.map((c) => c.name)).toEqual([...(topic === null ? [] : ['scenario_list']), 'question_search', 'topics_tree'])
    expect(s.earlyAnswer('question_search', { filter: s.searchFilter('', topic, scope, false, null, false) })).toBeDefined()
    // Any other filter asks the process itself.
    expect(s.earlyAnswer('question_search', { filter: s.searchFilter('x', topic, scope, false, null, false) })).toBeUndefined()
    expect(s.earlyAnswer('question_search', { filter: s.searchFilter('', topic, scope, false, null, true) })).toBeUndefined()
  })

  it('the tree and the page share the early tree until the page has mounted, then ask afresh', async () => {
    const s = await opened(7, false, 'topic')
    const util = await import('./util')
    const first = await util.topicsTree()
    expect(await util.topicsTree()).toBe(first)
    expect(calls.filter((c) => c.name === 'topics_tree')).toHaveLength(1)
    s.endEarly()
    expect(await util.topicsTree()).not.toBe(first)
    expect(calls.filter((c) => c.name === 'topics_tree')).toHaveLength(2)
    expect(s.earlyAnswer('scenario_list', { topicId: 7, includeArchived: false })).toBeUndefined()
  })

  it('opened again while kept, the page asks once its first frame is drawn; the tree shares the calls', async () => {
    const frames: (() => void)[] = []
    Object.assign(globalThis, { requestAnimationFrame: (f: () => void) => frames.push(f) })
    try {
      const { usePref } = await import('../../prefs/usePrefs')
      usePref('pool.selectedTopic').value = 7
      const s = await import('./poolStart')
      const util = await import('./util')
      s.poolPageKept(true)
      s.startPool()
      const taken = s.earlyAnswer('question_search', { filter: s.searchFilter('', 7, 'topic', false, null, false) })
      const tree = util.topicsTree()
      await Promise.resolve()
      expect(taken).toBeDefined()
      expect(calls).toEqual([])
      for (const f of frames.splice(0)) f()
      await taken
      expect(await tree).toEqual([{ id: 3 }])
      expect(calls.map((c) => c.name)).toEqual(['scenario_list', 'question_search', 'topics_tree'])
      // A page built anew needs the answers for its first frame: it asks at once.
      s.poolPageKept(false)
      s.startPool()
      expect(calls).toHaveLength(6)
    } finally {
      Reflect.deleteProperty(globalThis, 'requestAnimationFrame')
    }
  })

  it('a failed early call reaches the page that takes it', async () => {
    failing = 'question_search'
    const s = await opened(7, false, 'topic')
    const taken = s.earlyAnswer('question_search', { filter: s.searchFilter('', 7, 'topic', false, null, false) })
    await expect(taken).rejects.toEqual({ code: 'io', message: 'weg' })
  })
})

describe('the answers kept for the page\'s next first frame', () => {
  it('keeps the last answer of each command, for exactly the arguments it answered', async () => {
    const s = await opened(7, false, 'topic')
    const filter = s.searchFilter('', 7, 'topic', false, null, false)
    const early = await s.earlyAnswer('topics_tree', {})
    await s.earlyAnswer('question_search', { filter })
    expect(s.keptAnswer('topics_tree', {})).toEqual(early)
    expect(s.keptAnswer('question_search', { filter })).toEqual([])
    expect(s.keptAnswer('question_search', { filter: { ...filter, query: 'x' } })).toBeUndefined()
    expect(s.keptAnswer('scenario_list', { topicId: 7, includeArchived: true })).toBeUndefined()
    // A later answer takes the place of the one kept, also under other arguments.
    s.keepAnswer('question_search', { filter: { ...filter, query: 'x' } }, [])
    expect(s.keptAnswer('question_search', { filter })).toBeUndefined()
    s.endEarly()
    const util = await import('./util')
    const fresh = await util.topicsTree()
    await Promise.resolve()
    expect(fresh).not.toEqual(early)
    expect(s.keptAnswer('topics_tree', {})).toEqual(fresh)
  })

  it('a failed call keeps nothing', async () => {
    failing = 'topics_tree'
    const s = await opened(7, false, 'topic')
    await expect(s.earlyAnswer('topics_tree', {})).rejects.toBeDefined()
    expect(s.keptAnswer('topics_tree', {})).toBeUndefined()
  })
})
