import { describe, expect, test } from 'vitest'
import { takeQuery } from './query'
import { exportPath } from './useResultsExport'
import { deadOptions } from './figures'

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
