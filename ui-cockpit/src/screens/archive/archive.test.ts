import { describe, expect, test, vi } from 'vitest'
import { takeQuery } from './query'
import { exportPath } from './useResultsExport'
import { deadOptions, decimal2, negativeDiscrimination, overPlan, overPlanPct } from './figures'
import { useFigures, useReportFilter } from './useReportFilter'

vi.mock('./useSessions', () => ({ listCourses: async () => [] }))

describe('the query keys of the analytics page', () => {
  test.each([
    [{ session: '7', other: 'x' }, { tab: 'sessions', session: 7 }, { other: 'x' }],
    [{ session: 'abc' }, { tab: 'sessions', session: null }, {}],
    [{ frage: ['3', '4'] }, { tab: 'questions', frage: 3 }, {}],
    [{ muster: '' }, { tab: 'patterns', thema: null }, {}],
    [{ other: '1' }, null, { other: '1' }],
  ])('%j', (query, taken, rest) => {
    expect(takeQuery(query)).toEqual({ taken, rest })
  })
})

describe('the export file name', () => {
  // The process writes a workbook only for a name ending in .xlsx, anything else as CSV.
  test.each([
    ['/tmp/Ergebnisse', 'xlsx', '/tmp/Ergebnisse.xlsx', 'xlsx'],
    ['/tmp/Ergebnisse', 'csv', '/tmp/Ergebnisse.csv', 'csv'],
    ['/tmp/a.XLSX', 'csv', '/tmp/a.XLSX', 'xlsx'],
    ['/tmp/a.csv', 'xlsx', '/tmp/a.csv', 'csv'],
    ['/tmp/a.xls', 'xlsx', '/tmp/a.xls.xlsx', 'xlsx'],
  ] as const)('%s as %s', (path, format, out, outFormat) => {
    expect(exportPath(path, format)).toEqual({ path: out, format: outFormat })
  })
})

describe('dead options', () => {
  const opts = (counts: number[]) => counts.map((count, i) => ({ id: String(i), text_md: '', count, pct: 0, correct: i === 0 }))
  test.each([
    // below ten answers nothing is marked
    [9, [9, 0, 0], []],
    // from 10 to 50 answers only options nobody chose
    [50, [49, 1, 0], ['2']],
    // from 51 on, 2 % of the answers: once is below 1.02
    [51, [49, 1, 1, 0], ['1', '2', '3']],
    [100, [96, 2, 1, 1], ['2', '3']],
    // the right option is never dead
    [10, [0, 10], []],
  ])('%i answers, counts %j', (n, counts, dead) => {
    expect([...deadOptions(opts(counts), n)]).toEqual(dead)
  })
})

describe('the marks of the statistics', () => {
  test.each([
    // from ten answers on a negative discrimination is marked, not below
    [-0.2, 10, true],
    [-0.2, 9, false],
    [0, 40, false],
    [null, 40, false],
  ])('discrimination %s with %i answers: %s', (disc, n, marked) => {
    expect(negativeDiscrimination(disc, n)).toBe(marked)
  })
  test.each([
    // a playlist over 120 % of its plan; no plan is never over it
    [600, 721, true],
    [600, 720, false],
    [null, 5000, false],
    [0, 5000, false],
  ])('playlist planned %s s, stood %i s: %s', (plan, stand, marked) => {
    expect(overPlan(plan, stand)).toBe(marked)
  })
  test.each([
    [121, true],
    [120, false],
    [null, false],
  ])('question at %s %% of its time: %s', (pct, marked) => {
    expect(overPlanPct(pct)).toBe(marked)
  })
  test.each([
    [0.333, 'de', '0,33'],
    [-0.5, 'en', '-0.50'],
    [null, 'de', '–'],
  ])('discrimination %s in %s reads %s', (v, locale, text) => {
    expect(decimal2(v, locale)).toBe(text)
  })
})

describe('the report filter', () => {
  const span = { from: '2026-03-01', to: '2026-07-31' }
  test.each([
    // the lecturer's own dates stand against the semester's span
    [{ from: '2026-05-01', to: '' }, span, { from: '2026-05-01', to: '2026-07-31' }],
    [{ from: '', to: '2026-06-01' }, span, { from: '2026-03-01', to: '2026-06-01' }],
    [{ from: '', to: '' }, span, { from: '2026-03-01', to: '2026-07-31' }],
    [{ from: '', to: '' }, undefined, { from: null, to: null }],
  ])('dates %j within %j', (dates, given, expected) => {
    const { state, statsFilter } = useReportFilter()
    Object.assign(state, { courseId: 4, samples: true, ...dates })
    expect(statsFilter(given)).toEqual({ ...expected, course_id: 4, topic_id: null, include_samples: true })
  })
})

describe('a view\'s figures', () => {
  // Answers that arrive in another order than they were asked for.
  function deferred<T>() {
    let resolve!: (v: T) => void
    let reject!: (e: unknown) => void
    const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
    return { promise, resolve, reject }
  }
  test.each([
    ['answers', (d: ReturnType<typeof deferred<string>>) => d.resolve('old')],
    ['fails', (d: ReturnType<typeof deferred<string>>) => d.reject('old failed')],
  ])('an older request that %s late leaves the newer figures', async (_, settleOld) => {
    const asked = [deferred<string>(), deferred<string>()]
    let i = 0
    const f = useFigures(() => asked[i++].promise, (e) => String(e))
    const first = f.run()
    const second = f.run()
    asked[1].resolve('new')
    await second
    expect(f.data.value).toBe('new')
    expect(f.loading.value).toBe(false)
    settleOld(asked[0])
    await first
    expect([f.data.value, f.failed.value, f.loading.value]).toEqual(['new', '', false])
  })
  test('while the newer one runs, an older answer neither shows nor ends the waiting', async () => {
    const asked = [deferred<string>(), deferred<string>()]
    let i = 0
    const f = useFigures(() => asked[i++].promise, (e) => String(e))
    const first = f.run()
    void f.run()
    asked[0].resolve('old')
    await first
    expect([f.data.value, f.loading.value]).toEqual([null, true])
    asked[1].reject('broken')
    await Promise.resolve()
    await new Promise((r) => setTimeout(r, 0))
    expect([f.data.value, f.failed.value, f.loading.value]).toEqual([null, 'broken', false])
  })
})
