// A list as a printed table that fits the sheet's width, and as a CSV file.
// Pure functions of the list's columns and rows.
import { escHtml } from './escape'

export interface ListColumn<R = unknown> {
  label: string
  rechts?: boolean
  wert: (row: R) => unknown
}

const text = (v: unknown) => (v === null || v === undefined ? '' : String(v))
const chars = (s: string) => Array.from(s).length

const NUMBER = /^(?:[−–-]?\d[\d.,:/]* ?(?:%|s|min|h|m)? ?)+$/
const DATE = /\d{1,4}[.\-/]\d{1,2}[.\-/]\d{2,4}/
const MONTH = '(?:Jan|Feb|Mär|Mar|Apr|Mai|May|Jun|Jul|Aug|Sep|Okt|Oct|Nov|Dez|Dec)[a-zäöü]*\\.?'
const WRITTEN_DATE = new RegExp(`\\d{1,2}\\.? ${MONTH} \\d{4}|${MONTH} \\d{1,2}, \\d{4}`)

const longestWord = (s: string) => s.split(/\s+/).reduce((m, w) => Math.max(m, chars(w)), 0)

// The length of the longer part when a value is broken once after a blank or a hyphen.
export function twoLineWidth(v: string): number {
  const cs = Array.from(v)
  let best = cs.length
  for (let i = 0; i < cs.length - 1; i++) {
    if (cs[i] === ' ') best = Math.min(best, Math.max(i, cs.length - i - 1))
    else if (cs[i] === '-') best = Math.min(best, Math.max(i + 1, cs.length - i - 1))
  }
  return best
}

export interface FittedColumn {
  label: string
  values: string[]
  right: boolean
  fixed: boolean
  length: number
  need: number
  width: string | null
}

export interface FittedTable {
  columns: FittedColumn[]
  notes: string[]
  tableClass: string
  html: string
}

const BUDGET = 96

export function fitList<R>(spalten: ReadonlyArray<ListColumn<R>>, zeilen: readonly R[]): FittedTable {
  let cols = spalten.map((c) => ({ c, values: zeilen.map((r) => text(c.wert(r))) }))
  if (zeilen.length) cols = cols.filter((x) => x.values.some((v) => v !== ''))
  const notes: string[] = []
  cols = cols.filter((x) => {
    const v = x.values[0]
    if (zeilen.length >= 3 && chars(v ?? '') >= 12 && x.values.every((y) => y === v)) {
      notes.push(`${x.c.label}: ${v}`)
      return false
    }
    return true
  })
  const fitted: Array<FittedColumn & { isDate: boolean }> = cols.map(({ c, values }) => {
    const counted = values.filter((v) => v !== '' && v !== '—' && v !== '–')
    const right =
      c.rechts ?? (counted.length > 0 && counted.every((v) => NUMBER.test(v)) && !counted.some((v) => DATE.test(v)))
    const isDate =
      counted.length > 0 && counted.every((v) => (DATE.test(v) || WRITTEN_DATE.test(v)) && chars(v) <= 24)
    const labelWord = longestWord(c.label)
    const length = Math.max(labelWord, ...counted.map(chars), 0)
    const widths = counted.map(twoLineWidth).sort((a, b) => a - b)
    const p85 = widths.length ? widths[Math.min(widths.length - 1, Math.floor(0.85 * widths.length))] : 0
    const need = Math.min(30, Math.max(8, labelWord, p85))
    return { label: c.label, values, right, fixed: isDate || length <= 8, length, need, width: null, isDate }
  })
  let left = BUDGET
  for (const f of fitted) if (f.fixed) left -= f.length + 2
  const open = fitted.filter((f) => !f.fixed && f.length <= 48).sort((a, b) => a.length - b.length)
  for (const f of open) {
    const unfixedAfter = fitted.filter((x) => !x.fixed).length - 1
    if (left - (f.length + 2) < 12 * unfixedAfter) break
    f.fixed = true
    left -= f.length + 2
  }
  const total = fitted.reduce((s, f) => s + (f.fixed ? f.length : f.need) + 2, 0)
  const density =
    total <= 100 ? '' : total <= 112 ? 'hw-t-eng' : total <= 120 ? 'hw-t-eng hw-t-dicht' : 'hw-t-eng hw-t-enger'
  const someOpen = fitted.some((f) => !f.fixed)
  if (density && someOpen) {
    for (const f of fitted) if (!f.fixed) f.width = (((f.need + 2) / total) * 100).toFixed(1) + '%'
  }
  const tableClass = fitted.length && !someOpen && left > 30 ? 'hw-t-schmal' : density
  const cellClass = (f: FittedColumn) => [f.right ? 'hw-r' : '', f.fixed ? 'hw-nw' : ''].filter(Boolean).join(' ')
  const attr = (cls: string) => (cls ? ` class="${cls}"` : '')
  const colgroup =
    density && someOpen
      ? '<colgroup>' + fitted.map((f) => (f.width ? `<col style="width: ${f.width}">` : '<col>')).join('') + '</colgroup>'
      : ''
  const head = '<thead><tr>' + fitted.map((f) => `<th${attr(f.right ? 'hw-r' : '')}>${escHtml(f.label)}</th>`).join('') + '</tr></thead>'
  const body =
    '<tbody>' +
    zeilen.map((_, i) => '<tr>' + fitted.map((f) => `<td${attr(cellClass(f))}>${escHtml(f.values[i])}</td>`).join('') + '</tr>').join('') +
    '</tbody>'
  const html = `<table${attr(tableClass)}>${colgroup}${head}${body}</table>`
  return {
    columns: fitted.map(({ isDate: _d, ...f }) => f),
    notes,
    tableClass,
    html,
  }
}

// A spreadsheet runs a cell that starts like this as a formula.
const FORMULA_START = /^[=+\-@\t\r]/
const PLAIN_NUMBER = /^[+-]?\d+(?:[.,]\d+)?$/

function csvField(v: string): string {
  const safe = FORMULA_START.test(v) && !PLAIN_NUMBER.test(v) ? "'" + v : v
  return /[";\n\r]/.test(safe) ? '"' + safe.replace(/"/g, '""') + '"' : safe
}

// Byte order mark, ";" between fields, CR LF after every line.
export function csvText<R>(spalten: ReadonlyArray<ListColumn<R>>, zeilen: readonly R[]): string {
  const lines = [spalten.map((c) => csvField(c.label))]
  for (const r of zeilen) lines.push(spalten.map((c) => csvField(text(c.wert(r)))))
  return '\uFEFF' + lines.map((l) => l.join(';') + '\r\n').join('')
}
