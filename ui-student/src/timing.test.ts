import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { baseDelay, mayReload, withJitter } from './reconnect'

describe('reconnect delays', () => {
  test.each([
    [{ lastErrorCode: null, awayMs: 0, retries: 0 }, 500],
    [{ lastErrorCode: null, awayMs: 0, retries: 2 }, 2000],
    [{ lastErrorCode: null, awayMs: 0, retries: 12 }, 5000],
    [{ lastErrorCode: 'full', awayMs: 0, retries: 0 }, 15000],
    [{ lastErrorCode: 'room_full', awayMs: 700_000, retries: 0 }, 15000],
    [{ lastErrorCode: null, awayMs: 60_000, retries: 1 }, 1000],
    [{ lastErrorCode: null, awayMs: 60_001, retries: 0 }, 15000],
    [{ lastErrorCode: null, awayMs: 11 * 60_000, retries: 0 }, 60000],
  ])('%j → %i ms', (input, ms) => {
    expect(baseDelay(input)).toBe(ms)
  })

  test('jitter stays within ±20 %', () => {
    expect(withJitter(5000, 0)).toBe(4000)
    expect(withJitter(5000, 0.999999)).toBeCloseTo(6000, 0)
  })
})

describe('version reload', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  test('reloads at most once in five minutes', () => {
    vi.setSystemTime(1_000_000)
    expect(mayReload(null, Date.now())).toBe(true)
    const last = Date.now()
    vi.advanceTimersByTime(299_999)
    expect(mayReload(last, Date.now())).toBe(false)
    vi.advanceTimersByTime(1)
    expect(mayReload(last, Date.now())).toBe(true)
  })
})
