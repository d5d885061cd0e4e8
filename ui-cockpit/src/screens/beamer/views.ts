// Which one view the wall shows, what the corner carries, and the countdowns: all read from
// the session snapshot and the display state, nothing else.
import type { GroupAnswer, QaCockpitEntry, Station } from '@hallwerk/bridge'
import type { LiveSnapshot, PlaylistEntry } from '../../live/useLiveSession'
import type { Zustand } from './zustand'

type Rec = Record<string, unknown>
const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)

export type ViewName =
  | 'picked'
  | 'qa'
  | 'podium'
  | 'farewell'
  | 'pause'
  | 'answer'
  | 'clusters'
  | 'scenario'
  | 'compare'
  | 'board'
  | 'stations'
  | 'unit'
  | 'question'
  | 'discussion'
  | 'result'
  | 'lobby'

export const VIEW_ORDER: ViewName[] = [
  'picked', 'qa', 'podium', 'farewell', 'pause', 'answer', 'clusters', 'scenario',
  'compare', 'board', 'stations', 'unit', 'question', 'discussion', 'result', 'lobby',
]

export function shownQa(s: LiveSnapshot): QaCockpitEntry | null {
  const qa = s.qa
  if (!qa || qa.shown === null || qa.shown === undefined) return null
  return (qa.items ?? []).find((i) => i.id === qa.shown) ?? null
}

export function stationsOf(s: LiveSnapshot): { list: Station[]; standing: boolean } {
  if (s.stations?.length) return { list: s.stations, standing: false }
  if (s.standing_stations?.length) return { list: s.standing_stations, standing: true }
  return { list: [], standing: false }
}

// The playlist entry whose discussion slide is due, or null. The process names it when it
// knows; otherwise a closed round-1 question whose round-2 twin waits next.
export function discussionEntry(s: LiveSnapshot): PlaylistEntry | null {
  const list = s.playlist ?? []
  if ('discussion_sq' in s) {
    if (s.discussion_sq === null || s.discussion_sq === undefined) return null
    return list.find((e) => e.sq_id === s.discussion_sq) ?? null
  }
  let at = -1
  for (let i = list.length - 1; i >= 0; i--)
    if (list[i].status === 'closed' || list[i].status === 'revealed') {
      at = i
      break
    }
  if (at < 0) return null
  const e = list[at]
  const next = list[at + 1]
  return e.round === 1 && e.status === 'closed' && next && next.round === 2 && next.status === 'queued' ? e : null
}

export function groupAnswersFor(s: LiveSnapshot, sqId: number): GroupAnswer[] {
  const list = s.group_answers?.[String(sqId)]
  return Array.isArray(list) ? list : []
}

// What of the display state decides the view: the beamer passes its own, the live page's wall
// line the same facts from its direction state, so that the line names what the wall shows.
export interface WallFacts {
  paused: boolean
  review: unknown
  curatedAnswer: unknown
  clusterView: unknown
  scenario: unknown
  compare: { sq_id: number } | null
  groupsView: boolean
}

export function pickView(s: LiveSnapshot, z: WallFacts, picked: string): ViewName {
  if (picked) return 'picked'
  if (shownQa(s)) return 'qa'
  if (s.podium?.view) return 'podium'
  if (s.phase === 'ended') return 'farewell'
  if (z.paused) return 'pause'
  if (!z.review) {
    if (z.curatedAnswer) return 'answer'
    if (z.clusterView) return 'clusters'
    if (z.scenario) return 'scenario'
    if (z.compare && groupAnswersFor(s, z.compare.sq_id).length) return 'compare'
    if (z.groupsView) return 'board'
    if (stationsOf(s).list.length) return 'stations'
    if (s.active_unit) return 'unit'
    const due = discussionEntry(s)
    if (s.active || (s.closed_standing && !due)) return 'question'
    if (due) return 'discussion'
  }
  if (z.review || s.revealed) return 'result'
  return 'lobby'
}

export type Corner = 'review' | 'groups' | 'stations' | 'unit' | 'question' | 'revealed' | null

export function cornerContext(s: LiveSnapshot, z: Zustand, picked: string): Corner {
  if (picked || s.phase === 'ended' || z.paused) return null
  if (z.review) return 'review'
  if (z.curatedAnswer || z.clusterView || z.scenario) return null
  if (z.compare && groupAnswersFor(s, z.compare.sq_id).length) return null
  if (z.groupsView) return 'groups'
  if (stationsOf(s).list.length) return 'stations'
  if (s.active_unit) return 'unit'
  if (s.active) return 'question'
  if (s.revealed) return 'revealed'
  return null
}

// ---- countdowns ------------------------------------------------------------------------------

export interface Shown {
  seconds: number
  fraction: number
  warn: boolean
}

// Countdowns by name; each remembers the longest span it has seen, so that an extended
// deadline refills the ring instead of overflowing it.
export function createCountdowns() {
  const spans = new Map<string, number>()
  return {
    read(name: string, deadline: number | null | undefined, nowMs: number, offsetMs: number): Shown | null {
      if (typeof deadline !== 'number') {
        spans.delete(name)
        return null
      }
      const remaining = deadline - (nowMs + offsetMs)
      const span = Math.max(1000, spans.get(name) ?? 0, remaining)
      spans.set(name, span)
      const seconds = Math.max(0, Math.ceil(remaining / 1000))
      return { seconds, fraction: Math.min(1, Math.max(0, remaining / span)), warn: seconds <= 10 }
    },
  }
}

// The process's clock minus ours, from whichever stamp the snapshot carries.
export function serverStamp(s: LiveSnapshot): number | null {
  const a = s.active
  const u = s.active_unit
  if (typeof a?.server_now_ms === 'number') return a.server_now_ms
  if (typeof u?.server_now_ms === 'number') return u.server_now_ms
  if (!a && !u && typeof s.server_now_ms === 'number') return s.server_now_ms
  return null
}

// ---- language --------------------------------------------------------------------------------

export function wallLocale(questionLang: string | null | undefined, available: readonly string[], start: string): string {
  if (!questionLang) return start
  if (available.includes(questionLang)) return questionLang
  const base = questionLang.split('-')[0]
  return available.includes(base) ? base : 'en'
}

// ---- answers of groups and the plenary -------------------------------------------------------

export const letterAt = (i: number) => String.fromCharCode(65 + Math.max(0, i))

export interface AnswerParts {
  md?: string
  letters?: string
  value?: number
  order?: string
}

// An answer's payload as the phones send it, by type.
export function answerParts(payload: unknown, choiceIds: readonly string[]): AnswerParts {
  const p: Rec = isRec(payload) ? payload : {}
  const letter = (id: string) => {
    const i = choiceIds.indexOf(id)
    return i >= 0 ? letterAt(i) : String(id).toUpperCase()
  }
  if (typeof p.text === 'string') return { md: p.text }
  if (typeof p.choice === 'string') return { letters: letter(p.choice) }
  if (Array.isArray(p.choices)) return { letters: p.choices.map((c: unknown) => letter(String(c))).sort().join(', ') }
  if (typeof p.value === 'number') return { value: p.value }
  if (Array.isArray(p.order)) return { order: p.order.join(' → ') }
  return {}
}

// The plenary's answer as the live page sends it (`session://plenum`: the payload beside its
// question), or the bare payload.
function plenumPayload(p: unknown): Rec {
  const pl = isRec(p) ? (p.payload ?? p) : {}
  return isRec(pl) ? pl : {}
}

export function plenumText(p: unknown, formatValue: (v: number) => string): string {
  const pl = plenumPayload(p)
  if (typeof pl.text === 'string' && pl.text.trim()) return pl.text
  if (typeof pl.value === 'number') return formatValue(pl.value)
  if (Array.isArray(pl.words) && pl.words.length) return pl.words.join(' · ')
  return ''
}

export function plenumChoices(p: unknown): string[] {
  const pl = plenumPayload(p)
  if (Array.isArray(pl.choices)) return pl.choices.map(String)
  if (typeof pl.choice === 'string') return [pl.choice]
  return []
}
