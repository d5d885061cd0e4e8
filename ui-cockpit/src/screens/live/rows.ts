// The rows of the playlist column, built from the session's questions in session order,
// and the questions about them the page keeps asking: what is played, what is a first
// round, what comes next under the chosen steering, what can be revealed.
import type { PlaylistEntry } from '../../live/useLiveSession'

export type Status = 'queued' | 'open' | 'closed' | 'revealed'

export interface Row {
  key: string
  kind: 'q' | 'c' | 'd'
  title: string
  status: Status
  answers: number
  // Session questions of the row: one for a question, the block's for a block row.
  sqs: PlaylistEntry[]
  // A question row inside a block.
  sub: boolean
  complexId: number | null
  // "Durchlauf n" from 2 on.
  run: number | null
  // For a discussion row: the first round's sq_id.
  firstRound?: number
}

export const qKey = (sqId: number) => 'q' + sqId
export const cKey = (complexId: number) => 'c' + complexId
export const dKey = (sqId: number) => 'd' + sqId

export const isPlayed = (s: Status | undefined) => s === 'closed' || s === 'revealed'

// The sq_ids of round-1 questions that a later session question repeats as round 2, in
// one pass. Snapshots replace their playlist whole, so one pass per playlist serves every
// row and every question asked of it.
const firstRoundsOf = new WeakMap<readonly PlaylistEntry[], Set<number>>()
export function firstRoundIds(playlist: readonly PlaylistEntry[]): Set<number> {
  const known = firstRoundsOf.get(playlist)
  if (known) return known
  const out = new Set<number>()
  const firstAt = new Map<number, number>()
  playlist.forEach((e, i) => firstAt.has(e.sq_id) || firstAt.set(e.sq_id, i))
  const laterRound2 = new Set<number>()
  for (let i = playlist.length - 1; i >= 0; i--) {
    const e = playlist[i]
    if (e.round === 1 && firstAt.get(e.sq_id) === i && laterRound2.has(e.question_id)) out.add(e.sq_id)
    if (e.round === 2) laterRound2.add(e.question_id)
  }
  firstRoundsOf.set(playlist, out)
  return out
}

export const isFirstRound = (playlist: readonly PlaylistEntry[], sqId: number): boolean => firstRoundIds(playlist).has(sqId)

export function secondRoundOf(playlist: readonly PlaylistEntry[], sqId: number): PlaylistEntry | null {
  const i = playlist.findIndex((e) => e.sq_id === sqId)
  if (i < 0) return null
  const q = playlist[i].question_id
  return playlist.slice(i + 1).find((e) => e.question_id === q && e.round === 2) ?? null
}

// Whether the results of a question can be revealed: every type but a notice, and a
// notice only with a model solution.
export const revealable = (e: PlaylistEntry) => e.qtype !== 'info' || e.has_solution

export function blockStatus(sqs: readonly PlaylistEntry[]): Status {
  if (sqs.some((e) => e.status === 'open')) return 'open'
  if (sqs.length && sqs.every((e) => e.status === 'revealed')) return 'revealed'
  if (sqs.length && sqs.every((e) => isPlayed(e.status))) return 'closed'
  return 'queued'
}

// The flat list: a block row where a block first occurs, followed by its questions as
// sub rows; a single question with its run number; a discussion row after a first round.
export function buildRows(playlist: readonly PlaylistEntry[], complexes: Record<string, { title?: string }> = {}): Row[] {
  const rows: Row[] = []
  const firstRounds = firstRoundIds(playlist)
  const seenBlocks = new Set<number>()
  const runsOfItem = new Map<string, number>()
  for (const e of playlist) {
    if (e.complex_id !== null && e.complex_id !== undefined) {
      const id = e.complex_id
      if (seenBlocks.has(id)) continue
      seenBlocks.add(id)
      const sqs = playlist.filter((x) => x.complex_id === id)
      rows.push({
        key: cKey(id),
        kind: 'c',
        title: complexes[String(id)]?.title || e.title,
        status: blockStatus(sqs),
        answers: sqs.reduce((s, x) => s + (x.answers ?? 0), 0),
        sqs,
        sub: false,
        complexId: id,
        run: null,
      })
      for (const x of sqs)
        rows.push({ key: qKey(x.sq_id), kind: 'q', title: x.title, status: x.status, answers: x.answers ?? 0, sqs: [x], sub: true, complexId: id, run: null })
      continue
    }
    let run: number | null = null
    if (e.round !== 2) {
      const item = e.playlist_item_id === null || e.playlist_item_id === undefined ? 'q' + e.question_id : 'i' + e.playlist_item_id
      const n = (runsOfItem.get(item) ?? 0) + 1
      runsOfItem.set(item, n)
      run = n >= 2 ? n : null
    }
    rows.push({ key: qKey(e.sq_id), kind: 'q', title: e.title, status: e.status, answers: e.answers ?? 0, sqs: [e], sub: false, complexId: null, run })
    if (firstRounds.has(e.sq_id)) {
      const second = secondRoundOf(playlist, e.sq_id)
      rows.push({
        key: dKey(e.sq_id),
        kind: 'd',
        title: e.title,
        status: second && second.status !== 'queued' ? 'closed' : 'queued',
        answers: 0,
        sqs: [],
        sub: false,
        complexId: null,
        run: null,
        firstRound: e.sq_id,
      })
    }
  }
  return rows
}

// What the flat column draws of a row besides its answer count: everything a snapshot leaves
// as it was while answers come in (the count is drawn by the row on its own).
export interface RowLook {
  key: string
  kind: Row['kind']
  title: string
  status: Status
  sub: boolean
  complexId: number | null
  run: number | null
  round: number | null
  // Questions of a block row.
  size: number
  firstRound: boolean
  out: boolean
}

export function rowLook(r: Row, firstRound: boolean, out: boolean): RowLook {
  return { key: r.key, kind: r.kind, title: r.title, status: r.status, sub: r.sub, complexId: r.complexId, run: r.run, round: r.sqs[0]?.round ?? null, size: r.sqs.length, firstRound, out }
}

// Rows that Left/Right, the buttons and the remote move between.
export function navigable(rows: readonly Row[]): Row[] {
  const blockOf = new Map(rows.filter((r) => r.kind === 'c').map((r) => [r.complexId, r]))
  return rows.filter((r) => r.kind !== 'd' && !(r.sub && blockOf.get(r.complexId)?.status === 'queued'))
}

// ---- priorities ----------------------------------------------------------------------

// The digits of the priorities in play ("123" = all); a missing priority counts as "Soll".
export const inPlay = (prio: number | null | undefined, prios: string) => prios.includes(String(prio ?? 2))

export type PriorityOf = (playlistItemId: number | null | undefined) => number | null | undefined

export function rowInPlay(row: Row, prios: string, priorityOf: PriorityOf): boolean {
  const ps = row.sqs.length ? row.sqs.map((e) => priorityOf(e.playlist_item_id)) : [undefined]
  return ps.some((p) => inPlay(p, prios))
}

// ---- steering and the next target ------------------------------------------------------

export type SteerMode = 'order' | 'marks' | 'random'

export interface NextInput {
  rows: readonly Row[]
  stationsOpen: boolean
  openBlock: number | null
  openSq: number | null
  selectedKey: string | null
  pinnedKey: string | null
  steerMode: SteerMode
  marks: readonly string[]
  drawnKey: string | null
  prios: string
  priorityOf: PriorityOf
}

// Candidates: the rows without discussion rows and without the sub rows of unplayed blocks.
function candidates(rows: readonly Row[]): Row[] {
  const blockOf = new Map(rows.filter((r) => r.kind === 'c').map((r) => [r.complexId, r]))
  return rows.filter((r) => r.kind !== 'd' && !(r.sub && !isPlayed(blockOf.get(r.complexId)?.status)))
}

export function nextTarget(n: NextInput): Row | null {
  if (n.stationsOpen) return null
  const rows = candidates(n.rows)
  const byKey = new Map(n.rows.map((r) => [r.key, r]))
  const queued = (k: string | null) => {
    const r = k ? byKey.get(k) : undefined
    return r && r.status === 'queued' ? r : null
  }
  const pinned = queued(n.pinnedKey)
  if (pinned) return pinned
  if (n.steerMode === 'marks') return n.marks.map(queued).find((r) => r) ?? null
  if (n.steerMode === 'random') return queued(n.drawnKey)
  const openKey = n.openBlock !== null ? cKey(n.openBlock) : n.openSq !== null ? qKey(n.openSq) : null
  const refKey = openKey ?? n.selectedKey
  if (n.selectedKey && n.selectedKey !== openKey) {
    const sel = byKey.get(n.selectedKey)
    const target = sel?.sub ? byKey.get(cKey(sel.complexId!)) : sel
    if (target && target.status === 'queued' && target.kind !== 'd') return target
  }
  let refIdx = refKey ? rows.findIndex((r) => r.key === refKey) : -1
  if (refIdx < 0 && refKey) {
    // A sub row of a queued block is not a candidate: its block stands for it.
    const ref = byKey.get(refKey)
    if (ref?.sub) refIdx = rows.findIndex((r) => r.key === cKey(ref.complexId!))
  }
  const ok = (r: Row) => r.status === 'queued' && rowInPlay(r, n.prios, n.priorityOf)
  const after = rows.slice(refIdx + 1).find(ok)
  if (after) return after
  return rows.find((r, i) => i !== refIdx && ok(r)) ?? null
}

// ---- reveals ----------------------------------------------------------------------------

export interface RevealInput {
  playlist: readonly PlaylistEntry[]
  stationsOpen: boolean
  selectedSq: number | null
}

const closedRevealable = (playlist: readonly PlaylistEntry[], e: PlaylistEntry) =>
  e.status === 'closed' && revealable(e) && !isFirstRound(playlist, e.sq_id)

// The next revealable question after a question of a block: the first other closed one of
// the same block, else the first closed one after it that belongs to another block.
export function nextRevealableAfter(playlist: readonly PlaylistEntry[], sqId: number): PlaylistEntry | null {
  const i = playlist.findIndex((e) => e.sq_id === sqId)
  const me = playlist[i]
  if (!me || me.complex_id === null || me.complex_id === undefined) return null
  const same = playlist.find((e) => e.sq_id !== sqId && e.complex_id === me.complex_id && closedRevealable(playlist, e))
  if (same) return same
  return playlist.slice(i + 1).find((e) => e.complex_id !== null && e.complex_id !== me.complex_id && closedRevealable(playlist, e)) ?? null
}

export function revealTarget(r: RevealInput): PlaylistEntry | null {
  if (r.stationsOpen) return null
  const pl = r.playlist
  const open = pl.find((e) => e.status === 'open')
  if (open && revealable(open) && !isFirstRound(pl, open.sq_id)) return open
  const sel = r.selectedSq !== null ? pl.find((e) => e.sq_id === r.selectedSq) : undefined
  if (sel && isPlayed(sel.status) && revealable(sel) && !isFirstRound(pl, sel.sq_id))
    return sel.status === 'revealed' ? nextRevealableAfter(pl, sel.sq_id) : sel
  for (let i = pl.length - 1; i >= 0; i--) if (closedRevealable(pl, pl[i])) return pl[i]
  return null
}

// ---- asking again ----------------------------------------------------------------------

export interface AskAgain {
  row: Row
  run: number
  block: boolean
}

// Decided with every snapshot: the rows by key, and the playlist read only for a played
// selection (under a burst the open question is selected).
export function askAgainTarget(
  playlist: readonly PlaylistEntry[],
  rowByKey: ReadonlyMap<string, Row>,
  selectedKey: string | null,
  stationsOpen: boolean,
  openSq: number | null,
): AskAgain | null {
  if (!selectedKey || stationsOpen) return null
  const sel = rowByKey.get(selectedKey)
  if (!sel || sel.kind === 'd') return null
  const block = sel.complexId !== null ? rowByKey.get(cKey(sel.complexId))! : null
  if (!isPlayed((block ?? sel).status)) return null
  if (openSq !== null && isFirstRound(playlist, openSq)) return null
  if (block) {
    if (!block.sqs.every((e) => e.playlist_item_id)) return null
    const items = new Set(block.sqs.map((e) => e.playlist_item_id))
    const blocks = new Set(playlist.filter((e) => items.has(e.playlist_item_id) && e.complex_id !== null).map((e) => e.complex_id))
    return { row: block, run: blocks.size + 1, block: true }
  }
  const e = sel.sqs[0]
  if (!e || !isPlayed(e.status) || e.round === 2 || isFirstRound(playlist, e.sq_id)) return null
  const runs = playlist.filter((x) => x.question_id === e.question_id && x.round !== 2 && (x.playlist_item_id ?? null) === (e.playlist_item_id ?? null))
  return { row: sel, run: runs.length + 1, block: false }
}

// ---- random runs -----------------------------------------------------------------------

export interface RandomRun {
  name: string
  limit: number | null
  done: number
  // The rows the run draws from (block or single-question keys); all session rows when null.
  keys: string[] | null
}

export type Draw = { end: 'limit' | 'empty' } | { key: string }

// One qualifying row with equal chance; rows of one block count once.
export function drawRandom(run: RandomRun, rows: readonly Row[], prios: string, priorityOf: PriorityOf, rnd: () => number = Math.random): Draw {
  if (run.limit !== null && run.done >= run.limit) return { end: 'limit' }
  const pool = rows.filter(
    (r) =>
      !r.sub &&
      r.kind !== 'd' &&
      r.status === 'queued' &&
      r.sqs.some((e) => e.playlist_item_id) &&
      (run.keys === null || run.keys.includes(r.key)) &&
      rowInPlay(r, prios, priorityOf),
  )
  if (!pool.length) return { end: 'empty' }
  return { key: pool[Math.min(pool.length - 1, Math.floor(rnd() * pool.length))].key }
}

// ---- planned time ------------------------------------------------------------------------

// A second round gets half the budget, on 15-second steps, at least 30 seconds.
export function plannedTime(budget: number | null | undefined, secondRound: boolean): number | null {
  if (budget === null || budget === undefined) return null
  return secondRound ? Math.max(30, Math.round(budget / 2 / 15) * 15) : budget
}
