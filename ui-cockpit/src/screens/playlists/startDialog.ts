// The start dialog's rules: its section tree, the presets and the opening selection, the mark
// order, the start record and the arguments `session_prepare` gets for it.
import type { CommandArgs } from '@hallwerk/bridge'
import type { Vorgabe } from '../../live/useLiveSession'
import { included, type StartItem } from './model'

export interface SectionEntry {
  key: string
  label: string
  kind: string
  children: SectionEntry[]
  direct?: boolean
}

export interface SectionTree {
  top: SectionEntry[]
  leaves: string[]
  leafOf: Map<number, string>
  byKey: Map<string, SectionEntry>
}

export const DIRECT = 'direkt'

export function sectionTree(items: readonly StartItem[], texts: { none: string; direct: string }): SectionTree {
  const byKey = new Map<string, SectionEntry>()
  const own = new Set<string>()
  const top: SectionEntry[] = []
  for (const it of items) {
    if (!it.chain.length) {
      if (!byKey.has(DIRECT)) {
        const e = { key: DIRECT, label: texts.none, kind: 'section', children: [] }
        byKey.set(DIRECT, e)
        top.push(e)
      }
      continue
    }
    let list = top
    for (const c of it.chain) {
      const key = 'n' + c.id
      let e = byKey.get(key)
      if (!e) {
        e = { key, label: c.name, kind: c.kind, children: [] }
        byKey.set(key, e)
        list.push(e)
      }
      list = e.children
    }
    own.add('n' + it.chain[it.chain.length - 1].id)
  }
  // An entry with sub-entries and questions of its own gets a leaf for those first.
  for (const key of own) {
    const e = byKey.get(key)!
    if (e.children.length) {
      const d = { key: 'd' + key.slice(1), label: texts.direct, kind: 'section', children: [], direct: true }
      byKey.set(d.key, d)
      e.children.unshift(d)
    }
  }
  const leafOf = new Map<number, string>()
  for (const it of items) {
    if (!it.chain.length) leafOf.set(it.id, DIRECT)
    else {
      const key = 'n' + it.chain[it.chain.length - 1].id
      leafOf.set(it.id, byKey.get(key)!.children.length ? 'd' + key.slice(1) : key)
    }
  }
  const leaves: string[] = []
  const walk = (e: SectionEntry) => (e.children.length ? e.children.forEach(walk) : leaves.push(e.key))
  top.forEach(walk)
  return { top, leaves, leafOf, byKey }
}

export function leavesUnder(e: SectionEntry): string[] {
  if (!e.children.length) return [e.key]
  return e.children.flatMap(leavesUnder)
}

export type TickState = 'all' | 'none' | 'some'
export function tickState(e: SectionEntry, ticked: ReadonlySet<string>): TickState {
  const l = leavesUnder(e)
  const n = l.filter((k) => ticked.has(k)).length
  return n === 0 ? 'none' : n === l.length ? 'all' : 'some'
}

export interface SummaryTexts {
  all: string
  none: string
  without: (name: string, ohne: string) => string
  partly: (name: string) => string
}

function entrySummary(e: SectionEntry, ticked: ReadonlySet<string>, tx: SummaryTexts): string {
  const st = tickState(e, ticked)
  if (st === 'none') return ''
  if (st === 'all' || !e.children.length) return e.label
  const complete = e.children.filter((c) => tickState(c, ticked) === 'all')
  if (complete.length * 2 > e.children.length) {
    const ohne = e.children
      .filter((c) => tickState(c, ticked) !== 'all')
      .map((c) => (tickState(c, ticked) === 'none' ? c.label : tx.partly(c.label)))
      .join(', ')
    return tx.without(e.label, ohne)
  }
  return e.label + ': ' + e.children.map((c) => entrySummary(c, ticked, tx)).filter((s) => s !== '').join(', ')
}

export function sectionSummary(tree: SectionTree, ticked: ReadonlySet<string>, tx: SummaryTexts): string {
  if (tree.leaves.every((k) => ticked.has(k))) return tx.all
  const parts = tree.top.map((e) => entrySummary(e, ticked, tx)).filter((s) => s !== '')
  return parts.length ? parts.join(' · ') : tx.none
}

// ---- selection and presets --------------------------------------------------------

export type Preset = 'from' | 'open' | 'all' | 'weak'
export type StartMode = 'auto' | 'from' | 'open' | 'all'

export function startIndex(items: readonly StartItem[], anchorId: number | null, sectionId: number | null): number | null {
  if (anchorId !== null) {
    const i = items.findIndex((it) => it.id === anchorId)
    if (i >= 0) return i
  }
  if (sectionId !== null) {
    const i = items.findIndex((it) => it.chain.some((c) => c.id === sectionId))
    if (i >= 0) return i
  }
  return null
}

// The items a preset selects (null: `weak` found nothing and changes nothing).
export function presetSelection(items: readonly StartItem[], preset: Preset, ctx: { start: number | null; ticked: ReadonlySet<string>; leafOf: Map<number, string> }): number[] | null {
  const live = items.filter((i) => !i.archived)
  switch (preset) {
    case 'from':
      return ctx.start === null ? [] : items.slice(ctx.start).filter((i) => !i.archived).map((i) => i.id)
    case 'open':
      return live.filter((i) => !i.used).map((i) => i.id)
    case 'all':
      return live.map((i) => i.id)
    case 'weak': {
      const weak = live.filter((i) => ctx.ticked.has(ctx.leafOf.get(i.id) ?? '') && i.score !== null && i.score !== undefined && i.score <= 50)
      return weak.length ? weak.map((i) => i.id) : null
    }
  }
}

export interface OpenInput {
  mode: StartMode
  anchorId: number | null
  markItemId: number | null
  sectionId: number | null
}
export interface OpenState {
  selected: Set<number>
  preset: Preset | null
  ticked: Set<string>
  expanded: Set<string>
  info: 'noFrom' | 'noOpen' | null
}

// What the dialog shows when it opens.
export function openSelection(items: readonly StartItem[], tree: SectionTree, input: OpenInput): OpenState {
  const start = startIndex(items, input.anchorId, input.sectionId)
  const st: OpenState = { selected: new Set(), preset: null, ticked: new Set(), expanded: new Set(), info: null }
  const shownSelected = () => items.some((i) => st.selected.has(i.id) && st.ticked.has(tree.leafOf.get(i.id) ?? ''))
  if (input.mode === 'from' && start !== null) {
    st.preset = 'from'
    st.selected = new Set(presetSelection(items, 'from', { start, ticked: st.ticked, leafOf: tree.leafOf }))
    for (const i of items.slice(start)) st.ticked.add(tree.leafOf.get(i.id)!)
    if (!shownSelected()) st.info = 'noFrom'
    return st
  }
  if (input.mode === 'from') st.info = 'noFrom'
  st.ticked = new Set(tree.leaves)
  const section = input.sectionId !== null ? tree.byKey.get('n' + input.sectionId) : undefined
  if (section) {
    st.ticked = new Set(leavesUnder(section))
    const first = items.find((i) => i.chain.some((c) => c.id === input.sectionId))
    if (first)
      for (const c of first.chain) {
        if (c.id === input.sectionId) break
        st.expanded.add('n' + c.id)
      }
  }
  const auto = input.mode === 'auto' || input.mode === 'from'
  const mark = input.markItemId !== null ? items.findIndex((i) => i.id === input.markItemId) : -1
  if (auto && mark >= 0 && input.sectionId === null) {
    st.preset = 'from'
    st.selected = new Set(items.slice(mark).filter((i) => !i.archived).map((i) => i.id))
    return st
  }
  const ctx = { start, ticked: st.ticked, leafOf: tree.leafOf }
  st.preset = input.mode === 'all' ? 'all' : 'open'
  st.selected = new Set(presetSelection(items, st.preset, ctx))
  if (!shownSelected()) {
    if (input.mode === 'open') st.info = 'noOpen'
    else {
      st.preset = 'all'
      st.selected = new Set(presetSelection(items, 'all', ctx))
    }
  }
  return st
}

export const isIncluded = (it: StartItem, prios: string, ticked: ReadonlySet<string>, leafOf: Map<number, string>): boolean =>
  included(prios, it.priority) && ticked.has(leafOf.get(it.id) ?? '')

// Bookmark order: the ticking order of the chosen items, then the other chosen ones in order.
export function markOrder(items: readonly StartItem[], chosen: ReadonlySet<number>, tickOrder: readonly number[]): number[] {
  const first = tickOrder.filter((id) => chosen.has(id))
  const seen = new Set(first)
  return [...first, ...items.filter((i) => chosen.has(i.id) && !seen.has(i.id)).map((i) => i.id)]
}

export const randomLimit = (count: number | string | null | undefined): number | null => {
  const n = Math.max(0, Math.floor(Number(count) || 0))
  return n === 0 ? null : n
}

export type Steering = 'order' | 'marks' | 'random'
export type JoinMode = 'anonymous' | 'pseudonym' | 'named' | 'verified'

export interface StartRecord {
  chosen: StartItem[]
  steuerung: Vorgabe | null
  joinMode: JoinMode
  beamerOnly: boolean
  allowGuests: boolean
  allowReview: boolean
  followupDays: number
  questionLang: string
  probe: boolean
  umfrage: boolean
}

export function steeringRecord(steering: Steering, chosen: readonly StartItem[], marks: readonly number[], count: number, name: string): Vorgabe | null {
  if (steering === 'marks') return { mode: 'marks', itemIds: [...marks] }
  if (steering === 'random') return { mode: 'random', itemIds: chosen.map((i) => i.id), limit: randomLimit(count), name }
  return null
}

export function offeredModes(expert: boolean, hasCourse: boolean): JoinMode[] {
  if (expert) return ['anonymous', 'pseudonym', 'named', 'verified']
  return hasCourse ? ['anonymous', 'named'] : ['anonymous']
}

export function verifiedPossible(participants: readonly { active: boolean; import_ref: string | null }[]): boolean {
  const active = participants.filter((p) => p.active)
  return active.length > 0 && active.every((p) => (p.import_ref ?? '').trim() !== '')
}

const PI_TYPES = new Set(['mc_single', 'mc_multi'])

export interface PrepareContext {
  courseId: number | null
  playlistId: number
  relayUrl: string | null
  saal: boolean
  expert: boolean
  questionLangPref: string
  contentLang: string
}

export function prepareArgs(r: StartRecord, ctx: PrepareContext): CommandArgs<'session_prepare'> {
  return {
    courseId: ctx.courseId,
    joinMode: r.joinMode,
    questionIds: r.chosen.map((i) => i.question_id),
    peerInstructionIds: r.chosen.filter((i) => i.peer_instruction && PI_TYPES.has(i.qtype)).map((i) => i.question_id),
    relayUrl: ctx.relayUrl,
    saal: ctx.saal,
    beamerOnly: r.beamerOnly,
    playlistId: ctx.playlistId,
    playlistItemIds: r.chosen.map((i) => i.id),
    allowGuests: r.allowGuests,
    allowReview: r.beamerOnly ? false : r.allowReview,
    followupDays: r.beamerOnly ? 0 : r.followupDays,
    questionLang: ctx.expert ? ctx.questionLangPref : ctx.contentLang,
    probe: r.probe,
  }
}
