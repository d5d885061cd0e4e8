// The rules behind the live page's moderation tools: participants and pace, the wheel, group
// plans and stations, the idea board, the question wall, handouts, instant questions and the
// phone remote. Pure functions over snapshot records; the components only draw and invoke.
import type { FernStatus, GroupsPlan, UploadFile } from '@hallwerk/bridge'
import { groupIdeas, normalizeIdea, pickSpelling, type IdeaCard } from '../../results/sketch'
import type { Participant } from '../../live/useLiveSession'
import type { CommandArgs } from '@hallwerk/bridge'

const isRec = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v)

export const isReservedSlot = (clientId: string) => clientId === 'plenum' || clientId.startsWith('group-')

// ---- pace --------------------------------------------------------------------------------------

export interface Tempo {
  enabled?: boolean
  window_ms?: number
  votes?: [string, number][] | Array<{ value: string; at_ms: number }>
}

export interface TempoCounts {
  fast: number
  ok: number
  slow: number
}

// A vote counts while it is younger than one window, measured from the later of the local
// clock and the newest vote (a slow local clock must not drop fresh votes).
export function tempoCounts(tempo: Tempo | null | undefined, nowMs: number): TempoCounts {
  const out = { fast: 0, ok: 0, slow: 0 }
  const votes = (tempo?.votes ?? []).map((v) => (Array.isArray(v) ? { value: String(v[0]), at: Number(v[1]) } : { value: String(v.value), at: Number(v.at_ms) }))
  const windowMs = tempo?.window_ms || 300000
  const ref = Math.max(nowMs, ...votes.map((v) => v.at))
  for (const v of votes) {
    if (!(ref - v.at < windowMs)) continue
    if (v.value === 'fast' || v.value === 'ok' || v.value === 'slow') out[v.value] += 1
  }
  return out
}

// ---- the wheel ---------------------------------------------------------------------------------

export const pickWeights = (names: readonly string[], counts: Readonly<Record<string, number>>) => names.map((n) => 1 / (1 + (counts[n] ?? 0)))

// `rnd` is a number in [0, 1).
export function weightedPick(names: readonly string[], counts: Readonly<Record<string, number>>, rnd: number): string | null {
  if (!names.length) return null
  const w = pickWeights(names, counts)
  let r = rnd * w.reduce((a, b) => a + b, 0)
  for (let i = 0; i < names.length; i++) {
    r -= w[i]
    if (r <= 0) return names[i]
  }
  return names[names.length - 1]
}

export interface PickChoice {
  scope: 'connected' | 'course'
  courseId: number | null
  expert: boolean
  anonymous: boolean
}
export const wheelUsesCourse = (c: PickChoice) => c.scope === 'course' && c.courseId !== null && c.expert && !c.anonymous

// ---- people ------------------------------------------------------------------------------------

export interface Person {
  client_id: string
  label: string
  connected: boolean
  group: string | null
  group_slot?: string | null
  code?: string
  guest?: boolean
  absent?: boolean
}

export function peopleList(participants: readonly Participant[], courseNames: readonly string[], hasCourse: boolean): Person[] {
  const list: Person[] = participants.map((p) => ({ ...p }))
  if (!hasCourse) return list
  const labels = new Set(participants.map((p) => p.label))
  for (const name of courseNames) if (!labels.has(name)) list.push({ client_id: 'absent:' + name, label: name, connected: false, group: null, absent: true })
  return list
}

export const devicesOf = <T extends { client_id: string }>(participants: readonly T[]): T[] => participants.filter((p) => !isReservedSlot(p.client_id))

// The head count of the course for the group dialog.
export function courseCount(participants: readonly Participant[], courseNames: readonly string[], anonymous: boolean): number {
  const devices = devicesOf(participants)
  if (anonymous) return Math.max(courseNames.length, devices.length)
  const labels = new Set(devices.map((p) => p.label))
  return devices.length + courseNames.filter((n) => !labels.has(n)).length
}

export interface Group {
  name: string
  letter?: string
  slot: string
  members: string[]
  member_ids?: (string | null)[]
}

// A group member by position: the device with the listed id, else a participant of that
// label in the group, else an absent course member, else a placeholder.
export function resolveMember(g: Group, i: number, people: readonly Person[]): Person {
  const label = g.members[i]
  const id = g.member_ids?.[i]
  const found =
    (id ? people.find((p) => p.client_id === id) : undefined) ??
    people.find((p) => !p.absent && p.label === label && (p.group === g.name || p.group_slot === g.slot)) ??
    people.find((p) => p.absent && p.label === label)
  if (found) return found.group ? found : { ...found, group: g.name }
  return { client_id: '', label, connected: false, group: g.name, absent: true }
}

export type MoveTarget = { label: string; letter?: string | null; slot?: string | null; disabled: boolean; out?: boolean }

export function moveTargets(person: Person, groups: readonly Group[], letters: readonly string[]): MoveTarget[] {
  const inGroup = (g: Group) => person.group === g.name || (!!person.group_slot && person.group_slot === g.slot)
  const none = !groups.some(inGroup) && !person.group
  if (letters.length) {
    const t: MoveTarget[] = letters.map((l) => ({ label: l, letter: l, disabled: groups.some((g) => g.letter === l && inGroup(g)) }))
    t.push({ label: '', letter: null, disabled: none, out: true })
    return t
  }
  const t: MoveTarget[] = groups.filter((g) => !g.letter && g.slot).map((g) => ({ label: g.name, slot: g.slot, disabled: inGroup(g) }))
  t.push({ label: '', slot: null, disabled: none, out: true })
  return t
}
export const canMove = (person: Person, groups: readonly Group[], letters: readonly string[]) =>
  letters.length ? !person.absent : groups.some((g) => !!g.slot && !g.letter)

export type MoveRequest = { client_id: string | null; label: string; absent: boolean } & ({ letter: string | null } | { slot: string | null })

export function moveCommand(
  req: MoveRequest,
): { name: 'session_move_to_group'; args: CommandArgs<'session_move_to_group'> } | { name: 'session_move_member'; args: CommandArgs<'session_move_member'> } {
  if ('letter' in req) return { name: 'session_move_to_group', args: { clientId: req.client_id ?? '', letter: req.letter } }
  return { name: 'session_move_member', args: { clientId: req.absent ? null : req.client_id, label: req.label, slot: req.slot } }
}

// ---- group plans -------------------------------------------------------------------------------

export type GroupPlan = GroupsPlan

export interface HeadInput {
  source: 'course' | 'connected'
  courseId: number | null
  anonymous: boolean
  courseCount: number
  connected: number
}
export function peopleAvailable(h: HeadInput): number {
  if (h.source === 'course' && h.courseId !== null) return h.anonymous ? Math.max(h.courseCount, h.connected) : h.courseCount
  return h.connected
}
const posInt = (v: unknown) => {
  const n = Number(v)
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0
}
export function previewGroups(nGroups: unknown, size: unknown, people: number): number {
  const g = posInt(nGroups)
  if (g > 0) return Math.min(g, Math.max(1, people))
  const s = posInt(size)
  if (s > 0) return Math.max(1, Math.ceil(people / s))
  return 2
}
export const previewKind = (h: HeadInput) => (h.source === 'course' && h.courseId !== null ? (h.anonymous ? 'seats' : 'course') : 'connected')

export const planKey = (source: string, nGroups: unknown, size: unknown, rounds: unknown, people: number) =>
  JSON.stringify([source, nGroups ?? '', size ?? '', rounds ?? '', people])

export function planArgs(nGroups: unknown, size: unknown, rounds: unknown, scope: string) {
  return { nGroups: posInt(nGroups) || null, groupSize: posInt(size) || null, rounds: posInt(rounds) || 1, scope }
}

export function taskAssignments(form: string, assign: Readonly<Record<number, number | null>>): [number, number][] | null {
  if (form !== 'different') return null
  return Object.entries(assign)
    .filter(([, g]) => g !== null && g !== -1 && g !== undefined)
    .map(([sq, g]) => [Number(sq), Number(g)])
}

// ---- stations ----------------------------------------------------------------------------------

export interface Block {
  complex_id: number
  title: string
  status: string
  items: { sq_id: number }[]
  section: string
  near?: boolean
}

// Group i gets block (i + round − 1) mod n of the queued ones; once nothing is queued, each
// group moves on from the block it worked on last.
export function stationStart(offered: readonly Block[], nGroups: number, round: number, workedOn: Readonly<Record<number, number[]>>): (number | null)[] {
  const out: (number | null)[] = Array.from({ length: nGroups }, () => null)
  if (!offered.length) return out
  const queued = offered.filter((b) => b.status === 'queued')
  const preferred = queued.length ? queued : offered
  const lastOf = (gi: number) => {
    let idx = -1
    offered.forEach((b, bi) => {
      if (b.items.some((q) => (workedOn[q.sq_id] ?? []).includes(gi))) idx = bi
    })
    return idx
  }
  const anyWorked = Array.from({ length: nGroups }, (_, gi) => lastOf(gi)).some((i) => i >= 0)
  for (let gi = 0; gi < nGroups; gi++) {
    if (!queued.length && anyWorked) {
      const last = lastOf(gi)
      out[gi] = offered[last >= 0 ? (last + 1) % offered.length : gi % offered.length].complex_id
    } else out[gi] = preferred[(gi + round - 1) % preferred.length].complex_id
  }
  return out
}

export function nearBlocks(blocks: readonly Block[], refId: number | null): Block[] {
  const ref = blocks.find((b) => b.complex_id === refId) ?? blocks[0]
  return blocks.map((b) => ({ ...b, near: !!ref && b.section === ref.section }))
}

// ---- idea board --------------------------------------------------------------------------------

export interface FeedAnswer {
  sq_id: number
  client_id: string
  label?: string
  payload: unknown
}

export interface BoardIdea {
  key: string
  client_id: string
  idx: number
  text: string
  group: string
}

export function clusterListOf(name: string | undefined): string[] {
  if (!name) return []
  try {
    const v = JSON.parse(name)
    return Array.isArray(v) ? v.map((x) => (typeof x === 'string' ? x : '')) : []
  } catch {
    return []
  }
}

export function boardIdeas(answers: readonly FeedAnswer[], clusterOf: (a: FeedAnswer) => string | undefined): BoardIdea[] {
  const out: BoardIdea[] = []
  for (const a of answers) {
    const ideas: unknown[] = isRec(a.payload) && Array.isArray(a.payload.ideas) ? a.payload.ideas : []
    const groups = clusterListOf(clusterOf(a))
    ideas.forEach((text: unknown, i: number) => out.push({ key: `${a.client_id}:${i}`, client_id: a.client_id, idx: i, text: String(text ?? ''), group: groups[i] ?? '' }))
  }
  return out
}

export interface BoardCard extends IdeaCard {
  group: string
  ideas: BoardIdea[]
  cardKey: string
}

export function boardCards(ideas: readonly BoardIdea[]): BoardCard[] {
  const byGroup = new Map<string, BoardIdea[]>()
  for (const i of ideas) byGroup.set(i.group, [...(byGroup.get(i.group) ?? []), i])
  const out: BoardCard[] = []
  for (const [group, list] of byGroup) {
    for (const c of groupIdeas(list)) {
      const members = c.keys.map((k) => list.find((i) => i.key === k)!)
      out.push({ ...c, group, ideas: members, cardKey: `${group}|${c.norm}` })
    }
  }
  return out
}

export function groupList(ideas: readonly BoardIdea[], emptyGroups: readonly string[]): { name: string; count: number }[] {
  const counts = new Map<string, number>()
  for (const i of ideas) if (i.group) counts.set(i.group, (counts.get(i.group) ?? 0) + 1)
  for (const g of emptyGroups) if (g && !counts.has(g)) counts.set(g, 0)
  return [...counts].map(([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count || a.name.localeCompare(b.name))
}

// Which ungrouped ideas go where: to the group that already holds most of that wording.
export function pullInMoves(ideas: readonly BoardIdea[]): { idea: BoardIdea; to: string }[] {
  const byNorm = new Map<string, Map<string, number>>()
  for (const i of ideas) {
    if (!i.group) continue
    const n = normalizeIdea(i.text)
    const m = byNorm.get(n) ?? new Map<string, number>()
    m.set(i.group, (m.get(i.group) ?? 0) + 1)
    byNorm.set(n, m)
  }
  const moves: { idea: BoardIdea; to: string }[] = []
  for (const i of ideas) {
    if (i.group) continue
    const m = byNorm.get(normalizeIdea(i.text))
    if (!m) continue
    let best = ''
    let bestN = 0
    for (const [g, n] of m) if (n > bestN) [best, bestN] = [g, n]
    moves.push({ idea: i, to: best })
  }
  return moves
}

export function voteChoices(groups: readonly { name: string; count: number }[]): string[] | null {
  const filled = groups.filter((g) => g.count > 0).slice(0, 10)
  return filled.length >= 2 ? filled.map((g) => g.name) : null
}

export const cleanName = (s: string) => s.replace(/\s+/g, ' ').trim()

export function nameSuggestions(ideas: readonly BoardIdea[], groups: readonly string[]): { text: string; count: number }[] {
  const taken = new Set(groups.map(normalizeIdea))
  const byNorm = new Map<string, string[]>()
  for (const i of ideas) {
    const n = normalizeIdea(i.text)
    if (!n || taken.has(n)) continue
    byNorm.set(n, [...(byNorm.get(n) ?? []), i.text])
  }
  return [...byNorm.values()]
    .map((texts) => ({ text: pickSpelling(texts), count: texts.length }))
    .sort((a, b) => b.count - a.count)
    .slice(0, 6)
}

// The cards a move takes: the selection when the acted-on card is selected, else that card.
export function movedCards(card: BoardCard, selected: ReadonlySet<string>, all: readonly BoardCard[]): BoardCard[] {
  return selected.has(card.cardKey) ? all.filter((c) => selected.has(c.cardKey)) : [card]
}

// The latest answer per party: one per group while groups answer together.
export function partyAnswers<T extends FeedAnswer>(feed: readonly T[], sqId: number, groupOf: (a: T) => string | null): T[] {
  const seen = new Set<string>()
  const out: T[] = []
  for (const a of feed) {
    if (a.sq_id !== sqId) continue
    const g = groupOf(a)
    const key = g ? `${sqId}:g:${g}` : `${sqId}:${a.client_id || a.label}`
    if (seen.has(key)) continue
    seen.add(key)
    out.push(a)
  }
  return out
}

// ---- answer clusters ---------------------------------------------------------------------------

export function clusterSummary(names: readonly string[]): { groups: { name: string; count: number }[]; ungrouped: number } {
  const counts = new Map<string, number>()
  let ungrouped = 0
  for (const n of names) {
    if (!n) ungrouped += 1
    else counts.set(n, (counts.get(n) ?? 0) + 1)
  }
  return { groups: [...counts].map(([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count || a.name.localeCompare(b.name)), ungrouped }
}

// ---- question wall -----------------------------------------------------------------------------

export interface QaItem {
  id: number
  client_id: string
  text: string
  label: string
  votes: number
  down: number
  tag: string
  flagged: boolean
  below: boolean
  status: 'pending' | 'open' | 'answered' | 'hidden'
  at_ms: number
  reach: 'teacher' | 'all' | 'group'
  group?: string
  file: { ref: string; mime: string; size: number; deleted?: boolean } | null
}

export interface QaState {
  enabled: boolean
  moderated: boolean
  all_allowed: boolean
  attach_allowed: boolean
  shown: number | null
  shown_file: boolean
  hide_below: number
  items: QaItem[]
}

export const qaDefault = (): QaState => ({ enabled: false, moderated: false, all_allowed: false, attach_allowed: false, shown: null, shown_file: false, hide_below: 0, items: [] })

const STATUS_ORDER = { pending: 0, open: 1, answered: 2, hidden: 3 } as const
// The order the process delivers; kept here to check it and for records that come unsorted.
export const qaOrder = (a: QaItem, b: QaItem) => STATUS_ORDER[a.status] - STATUS_ORDER[b.status] || b.votes - b.down - (a.votes - a.down) || a.id - b.id
export const qaBelow = (item: Pick<QaItem, 'votes' | 'down'>, hideBelow: number) => hideBelow > 0 && item.down - item.votes >= hideBelow
export const isPicture = (ref: string) => ['jpg', 'png', 'webp', 'gif'].includes(ref.slice(ref.lastIndexOf('.') + 1).toLowerCase())

export function qaButtons(item: QaItem, qa: Pick<QaState, 'shown' | 'shown_file'>) {
  const shownHere = qa.shown === item.id
  const pic = !!item.file && !item.file.deleted && isPicture(item.file.ref)
  return {
    approve: item.status === 'pending',
    show: shownHere ? ('unshow' as const) : ('show' as const),
    picture: pic ? (shownHere && qa.shown_file ? ('show' as const) : ('showfile' as const)) : null,
    answer: item.status === 'open',
    reopen: item.status === 'answered' || item.status === 'hidden',
    hide: item.status !== 'hidden',
  } as const
}
export const qaTags = (items: readonly QaItem[]) => [...new Set(items.map((i) => i.tag).filter((t) => !!t))].sort()
export const qaSetArgs = (qa: QaState, change: Partial<{ enabled: boolean; moderated: boolean; allAllowed: boolean }>) => ({
  enabled: qa.enabled,
  moderated: qa.moderated,
  allAllowed: qa.all_allowed,
  ...change,
})

// ---- handouts ----------------------------------------------------------------------------------

export const MAX_FILES = 10
// A file picked for a handout, as the process keeps it until it is sent.
export type HandoutFile = UploadFile

export function sizeText(bytes: number, locale: string): string {
  const mib = 1024 * 1024
  if (bytes >= mib) return new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(bytes / mib) + ' MB'
  return Math.max(1, Math.round(bytes / 1024)) + ' kB'
}

export type Audience = 'alle' | 'gruppen' | 'personen'
export function canSend(files: number, text: string, busyAdding: boolean, audience: Audience, groups: number, clients: number): boolean {
  if (busyAdding) return false
  if (!files && !text.trim()) return false
  return audience === 'alle' || (audience === 'gruppen' && groups > 0) || (audience === 'personen' && clients > 0)
}

export function addressed(audience: Audience, people: readonly { client_id: string }[], groups: readonly Group[], chosenGroups: readonly string[], chosenClients: readonly string[]): string[] {
  if (audience === 'alle') return people.map((p) => p.client_id)
  if (audience === 'personen') return [...chosenClients]
  const ids = new Set<string>()
  for (const g of groups) if (chosenGroups.includes(g.slot)) for (const id of g.member_ids ?? []) if (id) ids.add(id)
  return [...ids]
}

// ---- instant questions -------------------------------------------------------------------------

export interface InstantForm {
  type: string
  multi: boolean
  title: string
  count: number | string | null
  texts: string[]
}

export const effectiveCount = (count: unknown) => Math.min(10, Math.max(2, posInt(count)))
export const sentType = (f: Pick<InstantForm, 'type' | 'multi'>) => (f.type === 'poll' && f.multi ? 'poll_multi' : f.type)

export function instantArgs(f: InstantForm) {
  const poll = f.type === 'poll'
  const n = effectiveCount(f.count)
  const texts = Array.from({ length: n }, (_, i) => (f.texts[i] ?? '').trim())
  const title = f.title.trim()
  const entered = f.count === '' || f.count === null ? null : Number(f.count)
  return {
    qtype: sentType(f),
    title: title || null,
    choiceCount: poll ? entered : null,
    choiceTexts: poll && texts.filter((t) => t).length >= 2 ? texts : null,
  }
}

export function instantPreview(f: InstantForm, fallbackTitle: string) {
  const n = effectiveCount(f.count)
  const texts = f.texts.slice(0, n).map((t) => (t ?? '').trim()).filter((t) => t)
  const choices = f.type === 'poll' && texts.length >= 2 ? texts.map((text, i) => ({ id: String.fromCharCode(97 + i), text_md: text })) : []
  return {
    preview: true,
    sq_id: 0,
    title: f.title.trim() || fallbackTitle,
    qtype: sentType(f),
    body_md: '',
    options: choices.length ? { choices } : {},
    chart: { kind: 'none' },
    solution_md: '',
    solution_sent: false,
  }
}

// ---- phone remote ------------------------------------------------------------------------------

export type { FernStatus }
// The code to show: the process's open one, which replaces the issued code after too many
// wrong tries; none while no code is open or a phone is signed in.
export function remoteCode(st: FernStatus, issued: string | undefined): string | null {
  if (st.angemeldet || !st.code_offen) return null
  return st.code ?? issued ?? null
}

export const CONNECTED_WITHIN_MS = 5000
export type RemoteLine = 'connected' | 'idle' | null
export function remoteLine(st: FernStatus, askedAt: number): RemoteLine {
  if (!st.angemeldet) return null
  return askedAt - st.zuletzt_ms < CONNECTED_WITHIN_MS ? 'connected' : 'idle'
}
