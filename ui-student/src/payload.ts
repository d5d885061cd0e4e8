// What each question type sends, and when its Send button is enabled. The inputs
// hold their value in the payload's own form, so an own answer loads straight back.
import { isValid } from './sketch'
import { questionType } from './questionTypes'

type Obj = Record<string, any>

export const OPEN_LIMIT = 32_768
export const PER_FILE = 1_024
export const OTHER_MAX = 200

export function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length
}

const blank = (s: unknown) => typeof s !== 'string' || !s.trim()
export const NUMBER_TEXT = /^-?(\d+([.,]\d*)?|[.,]\d+)$/

// A number as typed into the numeric field: comma or point as the decimal separator, an
// optional sign and exponent. Whatever a double would not carry exactly (more than 15
// significant digits, beyond its range) is refused rather than sent as another number.
export type NumberRead = { value: number } | { error: 'numNotNumber' | 'numTooManyDigits' | 'numOutOfRange' }
const TYPED_NUMBER = /^([+-]?)(\d*)(?:[.,](\d*))?(?:[eE]([+-]?\d+))?$/
export function readNumber(typed: string): NumberRead {
  const m = TYPED_NUMBER.exec(typed.trim())
  if (!m || (!m[2] && !m[3])) return { error: 'numNotNumber' }
  const digits = (m[2] + (m[3] ?? '')).replace(/^0+/, '').replace(/0+$/, '')
  if (digits.length > 15) return { error: 'numTooManyDigits' }
  const value = Number(`${m[1]}${m[2] || '0'}.${m[3] ?? ''}${m[4] ? 'e' + m[4] : ''}`)
  // Overflow gives Infinity; underflow 0 (or a subnormal with fewer digits than typed).
  if (!Number.isFinite(value) || (digits && Math.abs(value) < 1e-300)) return { error: 'numOutOfRange' }
  return { value }
}

// The start of a number still being typed: no error shown for it until the field is left.
export const numberUnfinished = (typed: string) => /^[+-]?\d*[.,]?$|^[+-]?(\d+[.,]?\d*|[.,]\d+)[eE][+-]?$/.test(typed.trim())

export function openTooLarge(v: Obj, files: number): boolean {
  const body = { text: v.text ?? '', sketch: v.sketch ?? null }
  return utf8Length(JSON.stringify(body)) > OPEN_LIMIT - PER_FILE * files
}

const ids = (list: unknown) => (Array.isArray(list) ? list.map((x: Obj) => String(x?.id)) : [])
export const gridIds = (o: Obj) => {
  const i = ids(o.items)
  return i.length ? i : ['p']
}
export function clozeGapCount(body: string): number {
  return (body.match(/⟦g\d+:\d+(?::c:[^⟧]*)?⟧/g) ?? []).length
}
export function scaleSteps(o: Obj): number[] {
  let lo = Number.isInteger(o.min) ? o.min : 1
  let hi = Number.isInteger(o.max) ? o.max : 5
  if (hi <= lo) [lo, hi] = [1, 5]
  return Array.from({ length: hi - lo + 1 }, (_, i) => lo + i)
}
export const budgetTotal = (o: Obj) => (typeof o.total === 'number' && o.total > 0 ? o.total : 100)

// The payload as it leaves the device, null when Send must stay disabled.
export function payloadFor(q: Obj, v: Obj | null, extra: { uploading?: boolean } = {}): Obj | null {
  const o = q.options ?? {}
  v = v ?? {}
  const type = questionType(q.qtype)
  if (!type) return null
  switch (type) {
    case 'mc_single':
    case 'poll':
      return typeof v.choice === 'string' ? { choice: v.choice } : null
    case 'mc_multi':
    case 'poll_multi':
      return Array.isArray(v.choices) && v.choices.length ? { choices: [...v.choices] } : null
    case 'numeric':
    case 'estimate': {
      if (typeof v.value === 'number') return Number.isFinite(v.value) ? { value: v.value } : null
      const read = readNumber(String(v.value ?? ''))
      return 'value' in read ? { value: read.value } : null
    }
    case 'order':
    case 'ranking': {
      const order = Array.isArray(v.order) && v.order.length ? v.order : ids(o.items)
      return order.length ? { order: [...order] } : null
    }
    case 'budget': {
      const items = ids(o.items)
      const points: Obj = {}
      let sum = 0
      for (const id of items) {
        const n = Math.max(0, Math.round(Number(v.points?.[id] ?? 0)))
        points[id] = n
        sum += n
      }
      return items.length && sum === budgetTotal(o) ? { points } : null
    }
    case 'matching': {
      const items = ids(o.items)
      const assign = v.assign ?? {}
      return items.length && items.every((i) => typeof assign[i] === 'string') ? { assign: Object.fromEntries(items.map((i) => [i, assign[i]])) } : null
    }
    case 'cloze': {
      const n = clozeGapCount(q.body_md ?? '')
      const gaps = Array.from({ length: n }, (_, i) => String(v.gaps?.[i] ?? '').trim())
      return gaps.some((g) => g) ? { gaps } : null
    }
    case 'info': {
      const ack = o.ack ?? 'ok'
      if (ack === 'none') return null
      if (ack === 'yesno') return typeof v.yes === 'boolean' ? { ack: true, yes: v.yes, label: v.label ?? '' } : null
      return { ack: true, label: v.label ?? '' }
    }
    case 'scale': {
      const st = ids(o.statements)
      if (st.length) return st.every((id) => Number.isInteger(v.values?.[id])) ? { values: Object.fromEntries(st.map((id) => [id, v.values[id]])) } : null
      return Number.isInteger(v.value) ? { value: v.value } : null
    }
    case 'hotspot':
      return typeof v.x === 'number' && typeof v.y === 'number' ? { x: v.x, y: v.y } : null
    case 'wordcloud': {
      const words = (v.words ?? []).map((w: string) => String(w ?? '').trim()).filter((w: string) => w)
      return words.length ? { words } : null
    }
    case 'ideas': {
      const ideas = (v.ideas ?? []).map((w: string) => String(w ?? '').trim()).filter((w: string) => w)
      return ideas.length ? { ideas } : null
    }
    case 'grid': {
      const need = gridIds(o)
      const pts = v.points ?? {}
      return need.every((id) => Array.isArray(pts[id])) ? { points: Object.fromEntries(need.map((id) => [id, pts[id]])) } : null
    }
    case 'formula':
      return blank(v.text) ? null : { text: String(v.text).trim() }
    case 'open': {
      if (extra.uploading) return null
      const text = String(v.text ?? '').trim()
      const sketch = o.sketch && isValid(v.sketch) && v.sketch.s.length ? v.sketch : null
      const files: Obj[] = o.upload && Array.isArray(v.files) ? v.files.map((f: Obj) => (f.ref ? { ref: f.ref, name: f.name, mime: f.mime, size: f.size } : f)) : []
      if (!text && !sketch && !files.length) return null
      if (openTooLarge({ text, sketch }, files.length)) return null
      if (o.number_only && !NUMBER_TEXT.test(text)) return null
      const p: Obj = { text }
      if (sketch) p.sketch = sketch
      if (files.length) {
        p.file = files[0]
        if (files.length > 1) p.more_files = files.slice(1)
      }
      return p
    }
  }
  return unhandled(type)
}

// Reached only when a case above is missing, which the type check reports.
function unhandled(type: never): null {
  void type
  return null
}

// other_text and confidence ride along with every payload.
export function withExtras(q: Obj, p: Obj, v: Obj | null): Obj {
  const o = q.options ?? {}
  const out = { ...p }
  const chosen: string[] = typeof v?.choice === 'string' ? [v.choice] : Array.isArray(v?.choices) ? v.choices : []
  const free = (o.choices ?? []).some((c: Obj) => c.free_text && chosen.includes(c.id))
  if (free && !blank(v?.other_text)) out.other_text = Array.from(String(v?.other_text).trim()).slice(0, OTHER_MAX).join('')
  if (o.confidence && ['sure', 'unsure', 'guess'].includes(v?.confidence)) out.confidence = v?.confidence
  return out
}

// The number-only field keeps digits, one separator and a leading minus.
export function numberOnly(s: string): string {
  let out = ''
  let sep = false
  for (const c of s) {
    if (c >= '0' && c <= '9') out += c
    else if (c === '-' && out === '') out += c
    else if ((c === '.' || c === ',') && !sep) {
      sep = true
      out += c
    }
  }
  return out
}

export const round3 = (x: number) => Math.round(Math.min(1, Math.max(0, x)) * 1000) / 1000

// The inputs' value from an own answer (the payload as sent).
export function valueFromPayload(q: Obj, p: Obj | null | undefined): Obj | null {
  if (!p || typeof p !== 'object') return null
  if (q.qtype === 'open') return { ...p, files: [p.file, ...(Array.isArray(p.more_files) ? p.more_files : [])].filter(Boolean) }
  return { ...p }
}
