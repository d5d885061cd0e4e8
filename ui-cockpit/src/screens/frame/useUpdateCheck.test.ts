import { beforeEach, describe, expect, test, vi } from 'vitest'

const stored = new Map<string, string>()
const dialogs: string[] = []
let feed: () => unknown = () => null
let feedConfigured = true
let checks = 0

vi.mock('@hallwerk/ui-common/shell', () => ({
  hasShell: () => false,
  invoke: vi.fn(async (name: string) => {
    if (name === 'umgebung_vorgaben') return { relay_url: null, update_feed: feedConfigured }
    if (name !== 'update_check') return null
    checks++
    return feed()
  }),
}))
vi.mock('quasar', () => ({
  Dialog: { create: (d: { title: string }) => (dialogs.push(d.title), { onOk: () => undefined }) },
  Notify: { create: vi.fn() },
}))

beforeEach(() => {
  stored.clear()
  dialogs.length = 0
  checks = 0
  feed = () => null
  feedConfigured = true
  vi.useFakeTimers()
  Object.assign(globalThis, {
    localStorage: {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, String(v)),
      removeItem: (k: string) => void stored.delete(k),
    },
  })
})

const HOUR = 3_600_000
const v = (version: string) => ({ version, url: 'https://example.org/dl', notes: '', news: {} })

async function fresh() {
  vi.resetModules()
  const m = await import('./useUpdateCheck')
  const live = await import('../../live/useLiveSession')
  return { u: m.useUpdateCheck(), m, running: live.useLiveRunning().liveRunning }
}

describe('the update check', () => {
  test('the version found at start is never announced; a newer one is, once, and not during a session', async () => {
    feed = () => v('2.0.0')
    const { u, running } = await fresh()
    await u.checkAtStart()
    await u.checkAtStart()
    expect(checks).toBe(1)
    expect(u.available.value?.version).toBe('2.0.0')

    const t0 = Date.now()
    await u.checkIfDue(t0 + 1000)
    expect(dialogs).toEqual([])

    feed = () => v('2.1.0')
    running.value = true
    await u.checkIfDue(t0 + 25 * HOUR)
    expect(checks).toBe(2)
    expect(dialogs).toEqual([])
    running.value = false
    await u.checkIfDue(t0 + 25 * HOUR + 1000)
    await u.checkIfDue(t0 + 26 * HOUR)
    expect(dialogs).toEqual(['Version 2.1.0 von HallWerk ist verfügbar'])
  })

  test('a failed start check leaves the time at zero, so the next tick checks again', async () => {
    feed = () => {
      throw new Error('offline')
    }
    const { u } = await fresh()
    await u.checkAtStart()
    expect(u.available.value).toBeNull()
    feed = () => v('3.0.0')
    await vi.advanceTimersByTimeAsync(600_000)
    expect(checks).toBe(2)
    expect(dialogs).toEqual(['Version 3.0.0 von HallWerk ist verfügbar'])
  })

  test.each([
    ['update.checkOnStart', '0', 0],
    ['update.intervalHours', '0', 1],
  ])('with %s = %s the program checks %d times', async (key, value, expected) => {
    stored.set(key, value)
    feed = () => v('2.0.0')
    const { u } = await fresh()
    await u.checkAtStart()
    await vi.advanceTimersByTimeAsync(600_000 * 3)
    await u.checkIfDue(Date.now() + 100 * HOUR)
    expect(checks).toBe(expected)
  })

  // Without a feed each check could only be refused: a failed request at every page load.
  test('without a feed the page never checks by itself; the user still may', async () => {
    feedConfigured = false
    feed = () => {
      throw new Error('Die Verbindung kam nicht zustande')
    }
    const { u } = await fresh()
    await u.checkAtStart()
    await vi.advanceTimersByTimeAsync(600_000 * 3)
    await u.checkIfDue(Date.now() + 100 * HOUR)
    expect(checks).toBe(0)
    await expect(u.checkNow()).rejects.toThrow('Die Verbindung kam nicht zustande')
    expect(checks).toBe(1)
  })

  test('hiding the card lasts until a different version is found', async () => {
    feed = () => v('2.0.0')
    const { u } = await fresh()
    await u.checkNow()
    u.dismissed.value = true
    await u.checkNow()
    expect(u.dismissed.value).toBe(true)
    feed = () => v('2.0.1')
    await u.checkNow()
    expect(u.dismissed.value).toBe(false)
  })

  test.each([
    ['de-AT', { en: 'e', de: 'd' }, 'd'],
    ['fr', { en: 'e', de: 'd' }, 'e'],
    ['fr', { de: 'd' }, 'd'],
    ['fr', { it: 'i' }, 'i'],
    ['fr', {}, null],
  ])('the news page for %s from %j is %s', async (locale, news, expected) => {
    const { m } = await fresh()
    expect(m.newsUrlOf({ version: '1', url: '', notes: null, news: news as Record<string, string> }, locale)).toBe(expected)
  })
})
