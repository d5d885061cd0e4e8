import { describe, expect, test, vi } from 'vitest'

vi.mock('@hallwerk/client/app', () => ({ startStand: vi.fn() }))
vi.mock('./StartFortschritt.vue', () => ({ default: {} }))
vi.mock('../frame/window', () => ({ queryHas: () => false, inFrame: () => false }))

const { untilReady } = await import('./anlauf')
const { percent } = await import('./stand')

type Stand = Parameters<typeof percent>[0]
const stand = (phase: string, done: number, total: number, bereit = false): Stand => ({ bereit, phase, done, total, fehler: '' })

describe('the start before the cockpit boots', () => {
  test.each([
    ['ready at once', [stand('', 0, 0, true)], []],
    ['no such state (a start that did not wait)', [null], []],
    [
      'steps, a lost answer, the lift, then ready',
      [stand('schritte', 13, 56), stand('schritte', 40, 56), null, stand('sprachfassungen', 5, 9), stand('', 0, 0, true)],
      ['schritte 13', 'schritte 40', 'none', 'sprachfassungen 5', 'ready'],
    ],
  ])('%s', async (_name, answers, shown) => {
    const queue = [...answers]
    const seen: string[] = []
    const pause = vi.fn(async () => undefined)
    await untilReady(
      async () => queue.shift() ?? null,
      (s) => seen.push(s === null ? 'none' : s.bereit ? 'ready' : `${s.phase} ${s.done}`),
      pause,
    )
    expect(seen).toEqual(shown)
    expect(queue).toEqual([])
    expect(pause).toHaveBeenCalledTimes(Math.max(0, answers.length - 1))
  })

  test.each([
    [stand('kopie', 0, 0), null],
    [stand('schritte', 13, 56), 23],
    [stand('sprachfassungen', 99, 100), 99],
    [stand('sprachfassungen', 100, 100), 100],
  ])('%o shows %s percent', (s, p) => expect(percent(s)).toBe(p))
})
