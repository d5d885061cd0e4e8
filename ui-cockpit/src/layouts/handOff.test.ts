import { describe, expect, test, vi } from 'vitest'
import { HWX_EVENT, handOver } from './handOff'

function fakeWindow() {
  const events: string[] = []
  return { w: { dispatchEvent: (e: Event) => (events.push(e.type), true) } as unknown as Window, events }
}

describe('files opened with the program', () => {
  test('nothing handed over counts 0 and touches nothing', () => {
    const { w, events } = fakeWindow()
    const steps = { closeInvitation: vi.fn(), onPool: () => true, toPool: vi.fn(async () => undefined) }
    expect(handOver([], steps, w)).toBe(0)
    expect(handOver(null, steps, w)).toBe(0)
    expect(steps.closeInvitation).not.toHaveBeenCalled()
    expect(events).toEqual([])
  })

  test('paths are queued; the pool page hears of them at once, or after the navigation to it', async () => {
    const { w, events } = fakeWindow()
    let navigated = false
    const toPool = async () => {
      navigated = true
    }
    expect(handOver(['/a.hwx'], { closeInvitation: () => undefined, onPool: () => true, toPool }, w)).toBe(1)
    expect(events).toEqual([HWX_EVENT])
    expect(navigated).toBe(false)

    const closed = vi.fn()
    expect(handOver(['/b.hwx', '/c.hwx'], { closeInvitation: closed, onPool: () => false, toPool }, w)).toBe(2)
    expect(closed).toHaveBeenCalledOnce()
    expect(events).toEqual([HWX_EVENT])
    await Promise.resolve()
    await Promise.resolve()
    expect(navigated).toBe(true)
    expect(events).toEqual([HWX_EVENT, HWX_EVENT])
    expect(w.__hwxDateien).toEqual(['/a.hwx', '/b.hwx', '/c.hwx'])
  })
})
