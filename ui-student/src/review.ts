// The review of a session and its recap: entries per revealed question, kept in this
// browser only, with their expiry, the images kept for offline reading and the
// stand-alone file a participant can save.
import { readJson, remove, writeJson } from '@hallwerk/ui-common/storage'

type Obj = Record<string, any>

export const DAY_MS = 86_400_000
export const IMAGE_BUDGET = 1_500_000
export const IMAGE_EDGE = 1_200
export const SMALL_VECTOR = 200_000

export interface Entry {
  sq_id: number
  q: Obj | null
  a: Obj | null
  r: Obj
  ok: boolean | null
  by: string | null
  r1?: { sq_id: number; a: Obj | null; r: Obj | null }
}

export interface ReviewRecord {
  t: number
  run?: number
  f?: Obj
  p?: Record<string, number>
  e: Entry[]
  s?: { right: number; graded: number } | null
  bis?: number
  tage?: number
  datum?: number
  ende?: boolean
  href?: string
}

export const reviewKey = (code: string) => 'hw_review_' + code

export function isValidRecord(r: unknown, now: number): boolean {
  if (!r || typeof r !== 'object') return false
  const o = r as Obj
  if (typeof o.bis === 'number') return now < o.bis
  return typeof o.t === 'number' && now < o.t + DAY_MS
}

// Every stored review or image record past its time goes at the start.
export function purgeExpired(storage: Storage, now: number): void {
  const keys: string[] = []
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i)
    if (k && k.startsWith('hw_review_')) keys.push(k)
  }
  for (const k of keys) if (!isValidRecord(readJson(k, null), now)) remove(k)
}

export function recapDays(days: unknown): number {
  const n = typeof days === 'number' ? days : Number.NaN
  if (!Number.isFinite(n)) return 1
  return Math.min(30, Math.max(1, Math.round(n)))
}

export const questionKey = (q: Obj) => JSON.stringify([q.qtype, q.title, q.body_md])

export const MEDIA_REF = /media\/[0-9a-fA-F]{16,}\.[A-Za-z0-9]+/g
export function mediaRefs(entries: Entry[]): string[] {
  const seen = new Set<string>()
  for (const e of entries) for (const m of JSON.stringify([e.q, e.r]).matchAll(MEDIA_REF)) seen.add(m[0])
  return [...seen]
}

// Images are taken in order while they fit into the budget; the rest stays out.
export function fitBudget(existing: Record<string, string>, candidates: [string, string][], budget = IMAGE_BUDGET): Record<string, string> {
  const out: Record<string, string> = { ...existing }
  let used = Object.values(out).reduce((n, u) => n + u.length, 0)
  for (const [name, url] of candidates) {
    if (name in out) continue
    if (used + url.length > budget) continue
    out[name] = url
    used += url.length
  }
  return out
}

// Applies a reveal to the entries (see the review's rules); returns whether anything changed.
export function applyReveal(
  rec: ReviewRecord,
  r: Obj,
  q: Obj | null,
  mine: Obj | null,
  by: string | null,
): boolean {
  const sq = r.sq_id
  const e = rec.e.find((x) => x.sq_id === sq)
  if (e) {
    e.r = { ...e.r, ...r, solution_md: r.solution_md ?? e.r.solution_md, explain: r.explain ?? e.r.explain, i18n: r.i18n ?? e.r.i18n }
    if (q) e.q = q
    e.a = mine ?? e.a
    e.by = by ?? e.by
    return true
  }
  const pairOf = rec.e.find((x) => x.r1?.sq_id === sq)
  if (pairOf && pairOf.r1) {
    pairOf.r1.r = r
    return true
  }
  if (!q) return false
  const entry: Entry = { sq_id: sq, q, a: mine, r, ok: null, by }
  if (q.round === 2) {
    const key = questionKey(q)
    const i = rec.e.findIndex((x) => x.q && x.q.round !== 2 && questionKey(x.q) === key)
    if (i >= 0) {
      const first = rec.e[i]
      entry.r1 = { sq_id: first.sq_id, a: first.a, r: first.r }
      rec.e.splice(i, 1, entry)
      return true
    }
    const known = rec.p?.[key]
    if (known !== undefined) entry.r1 = { sq_id: known, a: null, r: null }
  }
  rec.e.push(entry)
  return true
}

export function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c] as string)
}

const STYLE =
  'body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;max-width:46em;margin:2em auto;padding:0 1em;line-height:1.5;color:#1f262e}' +
  'img,svg{max-width:100%;height:auto}.entry{border-top:1px solid #dfe3e4;padding:1em 0}.label,b,strong{font-weight:bold}' +
  '.num{color:#0b6e66}.hidden{display:block!important}'

// A file that opens anywhere without the app: no scripts, nothing loaded from outside.
export function exportDocument(langCode: string, title: string, bodyHtml: string): string {
  const t = escapeHtml(title)
  return (
    `<!doctype html><html lang="${escapeHtml(langCode)}"><head><meta charset="utf-8">` +
    `<meta name="viewport" content="width=device-width, initial-scale=1">` +
    `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">` +
    `<title>${t}</title><style>${STYLE}</style></head><body><h1>${t}</h1>${bodyHtml}</body></html>`
  )
}

// The copy of the review for the file: formula layers, buttons and scripts out.
export function cleanForExport(root: Element): string {
  const c = root.cloneNode(true) as Element
  c.querySelectorAll('script, button, .katex-html, .no-export, input, select, textarea').forEach((n) => n.remove())
  c.querySelectorAll('*').forEach((n) => {
    for (const a of Array.from(n.attributes)) if (/^on/i.test(a.name) || a.name === 'style') n.removeAttribute(a.name)
    if (n.tagName === 'A') {
      const h = n.getAttribute('href') ?? ''
      if (!/^(https?:|mailto:)/i.test(h)) n.removeAttribute('href')
    }
  })
  return c.innerHTML
}

export function isoDate(ms: number): string {
  const d = new Date(ms)
  return [d.getFullYear(), String(d.getMonth() + 1).padStart(2, '0'), String(d.getDate()).padStart(2, '0')].join('-')
}

export const IN_APP_BROWSER = /; wv\)|FBAN|FBAV|FB_IAB|Instagram|WhatsApp|\bLine\/|MicroMessenger|Snapchat|Telegram|LinkedInApp|Twitter|GSA\//i

export function loadRecord(code: string, now: number): ReviewRecord | null {
  const r = readJson<ReviewRecord | null>(reviewKey(code), null)
  return r && isValidRecord(r, now) && Array.isArray(r.e) ? r : null
}
export function saveRecord(code: string, r: ReviewRecord | null): void {
  if (r) writeJson(reviewKey(code), r)
  else {
    remove(reviewKey(code))
    remove(reviewKey(code) + '_img')
  }
}
