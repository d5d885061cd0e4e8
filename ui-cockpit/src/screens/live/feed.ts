// The answer feed of one question: one card per participant (a group counts once), the
// answer as text for the card and the wall, and the plenary answer's input.
import type { FeedEntry, Participant } from '../../live/useLiveSession'

type Rec = Record<string, any>

export interface Card {
  key: string
  entry: FeedEntry
  // A participant in a group shows under the group.
  group: string | null
  slot: string | null
}

// The participants by id, made once per list: the process replaces the list whole, and the
// feed's cards are made again with every batch of a burst against the same hall.
const indexes = new WeakMap<readonly Participant[], Map<string, Participant>>()
function byClientId(participants: readonly Participant[]): Map<string, Participant> {
  let index = indexes.get(participants)
  if (!index) {
    index = new Map()
    for (const p of participants) index.set(p.client_id, p)
    indexes.set(participants, index)
  }
  return index
}

// Newest first, one per participant (or per group).
export function feedCards(feed: readonly FeedEntry[], sqId: number | null, participants: readonly Participant[] = []): Card[] {
  if (sqId === null) return []
  const byId = byClientId(participants)
  const seen = new Set<string>()
  const out: Card[] = []
  for (const e of feed) {
    if (e.sq_id !== sqId) continue
    const p = e.client_id ? byId.get(e.client_id) : undefined
    const group = p?.group ?? null
    const who = group !== null ? 'g:' + group : e.client_id || e.label
    if (seen.has(who)) continue
    seen.add(who)
    out.push({ key: group !== null ? `${sqId}:g:${group}` : `${sqId}:${e.client_id || e.label}`, entry: e, group, slot: p?.group_slot ?? null })
  }
  return out
}

// Slots of the cards drawn: a card that stays keeps its slot, a new card takes over the slot
// of one that left (in the order they stood), then a spare one (a held card's), the rest get
// new ones. No two cards share one.
export interface FeedSlots {
  of: Map<string, number>
  count: number
}
export function feedSlots(prev: FeedSlots, cards: readonly Card[], spare: readonly number[] = []): FeedSlots {
  const keys = new Set(cards.map((c) => c.key))
  const free: number[] = []
  for (const [k, s] of prev.of) if (!keys.has(k)) free.push(s)
  free.push(...spare)
  free.reverse()
  let count = prev.count
  const of = new Map<string, number>()
  for (const c of cards) if (!of.has(c.key)) of.set(c.key, prev.of.get(c.key) ?? free.pop() ?? count++)
  return { of, count }
}

// The cards to draw, each in its slot. When the list gets shorter (the next question, before
// its first answer or with its first few) the cards drawn last that no card took over stay,
// held hidden, until `keep` cards stand: the next batch then takes over their slots instead
// of building its cards anew, which was much of what a question's first answers cost the
// page under a burst (its first state brings a few, the next the rest).
export interface SlottedCard {
  slot: number
  card: Card
  held: boolean
}
export function slottedCards(prev: FeedSlots, last: readonly SlottedCard[], cards: readonly Card[], keep: number) {
  const slots = feedSlots(
    prev,
    cards,
    last.filter((d) => d.held).map((d) => d.slot),
  )
  const list = cards.map((card): SlottedCard => ({ slot: slots.of.get(card.key)!, card, held: false }))
  if (list.length < keep) {
    const taken = new Set(slots.of.values())
    for (const d of last) {
      if (list.length >= keep) break
      if (!taken.has(d.slot)) list.push(d.held ? d : { ...d, held: true })
    }
  }
  return { slots, list }
}

// A snapshot record (exclusion, grade, answer group) belongs to the card of its participant
// or of the participant's group slot.
export const belongsTo = (rec: { sq_id: number; client_id: string }, card: Card) =>
  rec.sq_id === card.entry.sq_id && (rec.client_id === card.entry.client_id || (card.slot !== null && rec.client_id === card.slot))

// Markup that the HTML parser would turn into one text node of the same characters: no tags,
// no entities, no carriage returns or NULs (the parser rewrites those).
export const isPlainHtml = (html: string) => html !== '' && !/[<&\r\0]/.test(html)

export interface TextTexts {
  yes: string
  no: string
  ok: string
  ack: (label: string) => string
}

const letter = (i: number) => String.fromCharCode(65 + (i % 26)) + (i >= 26 ? String(Math.floor(i / 26)) : '')

// A number format is costly to make and a burst formats hundreds of answers: one per locale.
const numberFormats = new Map<string, Intl.NumberFormat>()
export function numberText(v: number, locale: string): string {
  let f = numberFormats.get(locale)
  if (!f) numberFormats.set(locale, (f = new Intl.NumberFormat(locale, { maximumFractionDigits: 10, useGrouping: false })))
  return f.format(v)
}

const pct = (x: number) => Math.round(x * 100) + ' %'
const plain = (md: unknown) => (typeof md === 'string' ? md.trim() : '')

// The answer of a card as text, by the first rule that applies to its payload.
export function answerText(payload: unknown, options: Rec, locale: string, tx: TextTexts): string {
  if (!payload || typeof payload !== 'object') return ''
  const p = payload as Rec
  if (typeof p.text === 'string' && p.text.trim() !== '') return p.text
  if (p.value !== undefined && p.value !== null) {
    const n = typeof p.value === 'number' ? p.value : Number(String(p.value).replace(',', '.'))
    return Number.isFinite(n) ? numberText(n, locale) : String(p.value)
  }
  if (Array.isArray(p.words)) return p.words.join(' · ')
  if (Array.isArray(p.ideas)) return p.ideas.join('\n')
  const items: Rec[] = Array.isArray(options.items) ? options.items : []
  const itemLabel = (it: Rec) => plain(it.text_md) || String(it.id)
  if (p.points && typeof p.points === 'object') {
    const entries = Object.entries(p.points as Rec)
    if (entries.length && entries.every(([, v]) => Array.isArray(v) && v.length === 2 && v.every((x) => typeof x === 'number'))) {
      const pair = (v: number[]) => `${pct(v[0])} / ${pct(v[1])}`
      if (items.length)
        return items
          .map((it, i) => (Array.isArray(p.points[it.id]) ? `${i + 1}: ${pair(p.points[it.id])}` : null))
          .filter((x) => x !== null)
          .join('\n')
      return entries.map(([k, v]) => (k === 'p' ? pair(v as number[]) : `${k}: ${pair(v as number[])}`)).join('\n')
    }
    if (entries.length && entries.every(([, v]) => typeof v === 'number')) {
      const list = items.length ? items.filter((it) => typeof p.points[it.id] === 'number').map((it) => [itemLabel(it), p.points[it.id]] as const) : entries
      return list.map(([k, v]) => `${k}: ${numberText(v as number, locale)}`).join(' · ')
    }
  }
  if (p.ack === true) {
    if (typeof p.yes === 'boolean') return plain(p.label) || (p.yes ? tx.yes : tx.no)
    return tx.ack(plain(p.label) || tx.ok)
  }
  if (p.assign && typeof p.assign === 'object') {
    const cats: Rec[] = Array.isArray(options.categories) ? options.categories : []
    const catLabel = (id: string) => plain(cats.find((c) => c.id === id)?.text_md) || id
    const list = items.length ? items.filter((it) => p.assign[it.id] !== undefined) : Object.keys(p.assign).map((id) => ({ id }))
    return list.map((it: Rec) => `${itemLabel(it)} → ${catLabel(String(p.assign[it.id]))}`).join('\n')
  }
  if (Array.isArray(p.gaps)) return p.gaps.map((g: unknown, i: number) => `${i + 1}. ${plain(g) || '—'}`).join('\n')
  const ids: unknown[] = typeof p.choice === 'string' ? [p.choice] : Array.isArray(p.choices) ? p.choices : Array.isArray(p.order) ? p.order : []
  if (ids.length) {
    const choices: Rec[] = Array.isArray(options.choices) ? options.choices : Array.isArray(options.items) ? options.items : []
    return ids
      .map((id) => {
        const i = choices.findIndex((c) => c.id === id)
        if (i < 0) return String(id).toUpperCase()
        const l = letter(i)
        const text = plain(choices[i].text_md)
        let s = text && text !== l ? `${l} — ${text}` : l
        if (choices[i].free_text && typeof p.other_text === 'string' && p.other_text.trim() !== '') s = `${s}: ${p.other_text.trim()}`
        return s
      })
      .join(', ')
  }
  return ''
}

// ---- the plenary answer ---------------------------------------------------------------------

export type PlenumKind = 'choice' | 'choices' | 'text' | 'words' | 'value' | 'none'

export function plenumKind(qtype: string | null | undefined): PlenumKind {
  switch (qtype) {
    case 'mc_single':
    case 'poll':
      return 'choice'
    case 'mc_multi':
    case 'poll_multi':
      return 'choices'
    case 'open':
      return 'text'
    case 'wordcloud':
      return 'words'
    case 'numeric':
    case 'estimate':
    case 'scale':
      return 'value'
    default:
      return 'none'
  }
}

// A typed number: blanks dropped, the first comma read as a point; null when not finite.
export function parseValue(text: string): number | null {
  const t = text.replace(/\s+/g, '').replace(',', '.')
  if (t === '') return null
  const n = Number(t)
  return Number.isFinite(n) ? n : null
}

export function plenumWords(text: string, maxWords = 3): string[] {
  return text
    .split(/[,;\n\r]+/)
    .map((w) => w.trim())
    .filter((w) => w !== '')
    .slice(0, Math.max(1, maxWords))
}

export interface PlenumInput {
  choice: string | null
  choices: string[]
  text: string
  number: string
}

// The payload the plenary input stands for, or null for none.
export function plenumPayload(kind: PlenumKind, input: PlenumInput, options: Rec): Rec | null {
  switch (kind) {
    case 'choice':
      return input.choice ? { choice: input.choice } : null
    case 'choices':
      return input.choices.length ? { choices: [...input.choices] } : null
    case 'text': {
      const t = input.text.trim()
      return t ? { text: t } : null
    }
    case 'words': {
      const w = plenumWords(input.text, typeof options.max_words === 'number' ? options.max_words : 3)
      return w.length ? { words: w } : null
    }
    case 'value': {
      const v = parseValue(input.number)
      return v === null ? null : { value: v }
    }
    default:
      return null
  }
}
