// The front end's mirror of the running live session. The process owns the session: this
// model only takes its snapshots (merged key by key, texts in the session's question
// language), batches the arriving answers for the feed, and forwards the lecturer's commands.
// Pages never change the snapshot themselves; they wait for the next one. The process leaves
// a large part out of a message while it is what it sent last; the model keeps its copy and
// asks for the whole state when the part's revision says that copy is older.
import { computed, getCurrentScope, onScopeDispose, reactive, ref, shallowReactive, shallowRef, toRaw, type ComputedRef, type Ref, type ShallowRef } from 'vue'
import type { AnswerInEvent, AnswerRefusedEvent, CockpitState, GroupPhase as SnapshotGroupPhase, SessionParticipant, SessionQuestion } from '@hallwerk/bridge'
import { hasShell, type Unlisten } from '@hallwerk/ui-common/shell'
import { readRaw, remove, writeRaw } from '@hallwerk/ui-common/storage'
import { usePref } from '../prefs/usePrefs'
import { localiseSnapshot } from './qlang'
import { listenLive } from './spiegelAbos'
import { sessionCloseQuestion, sessionOpenQuestion, sessionPick, sessionRequestState, sessionReveal, sessionSetDeadline, sessionSetDeadlineLock } from '@hallwerk/client/live'
import { sessionCurrent, sessionEnd } from '@hallwerk/client/sessions'

type Rec = Record<string, unknown>

// A question of the session's list. Wider than the process sends: `round` is always a number
// there and `titles` always present; the pages read the titles as text, which the process
// passes on as the variants hold them (any JSON value).
export interface PlaylistEntry extends Omit<SessionQuestion, 'round' | 'titles'> {
  round: number | null
  titles?: Record<string, string> | null
}
export type Participant = SessionParticipant
export type GroupPhase = SnapshotGroupPhase

type Always = 'phase' | 'join_code' | 'connected'

// The snapshot as the process sends it (`session://state`, without its `revisions`); a payload
// need not carry every key, so all but the four the model starts with may still be missing.
export interface LiveSnapshot extends Pick<CockpitState, Always>, Partial<Omit<CockpitState, Always | 'playlist' | 'revisions'>> {
  playlist: PlaylistEntry[]
  [key: string]: unknown
}

export interface FeedEntry extends AnswerInEvent {
  at: number
}

// The process holds no more of a burst's answers for the feed (`kFeedMax` of src/live/forwarder.hpp).
export const FEED_MAX = 200
export const FEED_BATCH_MS = 150

export const initialSnapshot = (): LiveSnapshot => ({ phase: 'lobby', join_code: '', connected: 0, playlist: [] })

const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)

// The new value with every part equal to the old one replaced by the old one: the old value
// itself when nothing differs. Under load a snapshot arrives every 150 ms and mostly only a
// count has moved; views that read the unchanged parts then keep their work.
export function reuseEqual<T>(old: unknown, next: T): T {
  if (Object.is(old, next)) return old as T
  if (Array.isArray(next)) {
    if (!Array.isArray(old)) return next
    // A copy is made only from the first part that differs: the usual snapshot equals the
    // held one in all but a few places.
    let out: unknown[] | null = old.length === next.length ? null : []
    for (let i = 0; i < next.length; i++) {
      const r = i < old.length ? reuseEqual(old[i], next[i]) : next[i]
      if (out === null && r !== old[i]) out = old.slice(0, i)
      if (out !== null) out.push(r)
    }
    return (out ?? old) as T
  }
  if (isRec(next)) {
    if (!isRec(old)) return next
    const keys = Object.keys(next)
    let out: Rec | null = keys.length === Object.keys(old).length ? null : {}
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i]
      const had = Object.prototype.hasOwnProperty.call(old, k)
      const r = had ? reuseEqual(old[k], next[k]) : next[k]
      if (out === null && (!had || r !== old[k])) {
        out = {}
        for (let j = 0; j < i; j++) out[keys[j]] = old[keys[j]]
      }
      if (out !== null) out[k] = r
    }
    return (out ?? old) as T
  }
  return next
}

// A value read afresh while `live` holds and kept as it was otherwise (first read aside), the
// old value itself while equal. A closed dialog fed this way is not drawn again by every
// snapshot, and opens with what is current.
export function followWhile<T>(live: Readonly<Ref<boolean>>, read: () => T): ComputedRef<T> {
  let first = true
  return computed<T>((old) => {
    if (!live.value && !first) return old as T
    first = false
    return reuseEqual(old, read())
  })
}

// The revision of each part the process may leave out, as the copy holds it.
export type Revisions = Record<string, number>

// Keys present in the payload replace the old values; keys absent keep theirs. A value equal
// to the one held is not set again, so nothing that reads it wakes. The payload's `revisions`
// are noted in `revisions` for the parts it carries; true when it leaves out a part whose
// revision the copy does not hold: that part of the copy is old (or was never received).
export function mergeSnapshot(snapshot: LiveSnapshot, payload: unknown, revisions: Revisions = {}): boolean {
  if (payload === null || typeof payload !== 'object') return false
  const { revisions: sent, ...parts } = payload as Rec
  const localised: Rec = { ...localiseSnapshot(parts) }
  const held: LiveSnapshot = toRaw(snapshot)
  for (const key of Object.keys(localised)) {
    const v = reuseEqual(held[key], localised[key])
    if (v !== held[key] || !(key in held)) snapshot[key] = v
  }
  let old = false
  if (isRec(sent))
    for (const [part, revision] of Object.entries(sent)) {
      if (part in parts) revisions[part] = revision as number
      else if (revisions[part] !== revision) old = true
    }
  return old
}

// A copy found old asks again only after this long: the whole state it asked for may still be
// on its way.
export const STATE_ASK_MS = 1000

// Collects answers and lets them into the feed, newest first, with the state message that
// follows them: the process holds a burst's answers and sends them (its newest FEED_MAX) just
// before the state that counts them, so that the cards and the counts are drawn in one frame.
// Without a state, FEED_BATCH_MS after the batch's first answer. An answer whose write failed
// leaves it again: the newest of its device for its question.
export function createAnswerFeed(now: () => number = Date.now) {
  const feed: ShallowRef<FeedEntry[]> = shallowRef([])
  // The batch: only its newest FEED_MAX can reach the feed, so once full each answer takes the
  // place of the oldest (`head`). Under a burst an answer held until the flush outlives the
  // young heap and fills the old one, whose collection then falls into a burst.
  let pending: FeedEntry[] = []
  let head = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  // The batch oldest first.
  const inOrder = () => {
    const out = head ? [...pending.slice(head), ...pending.slice(0, head)] : pending
    head = 0
    return out
  }
  const flush = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    const batch = inOrder().reverse()
    pending = []
    feed.value = [...batch, ...feed.value].slice(0, FEED_MAX)
  }
  return {
    feed,
    add(payload: AnswerInEvent) {
      const entry = { ...payload, at: now() }
      if (pending.length < FEED_MAX) pending.push(entry)
      else {
        pending[head] = entry
        head = (head + 1) % FEED_MAX
      }
      if (timer === null) timer = setTimeout(flush, FEED_BATCH_MS)
    },
    // A state message arrived (after the answers it counts).
    stated() {
      if (pending.length) flush()
    },
    refuse({ client_id, sq_id }: AnswerRefusedEvent) {
      const mine = (e: FeedEntry) => e.client_id === client_id && e.sq_id === sq_id
      pending = inOrder()
      for (let i = pending.length - 1; i >= 0; i--)
        if (mine(pending[i])) {
          pending.splice(i, 1)
          return
        }
      const i = feed.value.findIndex(mine)
      if (i >= 0) feed.value = feed.value.filter((_, k) => k !== i)
    },
    stop() {
      if (timer !== null) clearTimeout(timer)
      timer = null
      pending = []
      head = 0
    },
  }
}

// How many answers a question can expect: the connected devices (in a group phase the groups
// and the connected participants without a group) plus the answers of devices that left.
export function expectedAnswers(snapshot: LiveSnapshot, sqId: number): number {
  const gone = snapshot.playlist?.find((e) => e.sq_id === sqId)?.gone_answers ?? 0
  const phase = snapshot.group_phase
  if (!phase) return (snapshot.connected ?? 0) + gone
  const loners = (snapshot.participants ?? []).filter(
    (p) => p.connected && !p.group && p.client_id !== 'plenum' && !p.client_id.startsWith('group-'),
  ).length
  return (phase.groups?.length ?? 0) + loners + gone
}

const requestState = () => sessionRequestState().catch(() => {})

// One model per calling component (or effect scope): subscribed while it lives.
export function useLiveSession() {
  // Reactive by key only: the process replaces whole values and nothing below a key changes
  // in place, so the large lists (participants, playlist, matrix) need no proxies.
  const snapshot = shallowReactive(initialSnapshot()) as LiveSnapshot
  const revisions: Revisions = {}
  const feed = createAnswerFeed()
  const stops: Unlisten[] = []
  let ended = false
  let askedAt = -Infinity
  const ask = () => {
    askedAt = Date.now()
    void requestState()
  }
  const onState = (payload: unknown) => {
    if (mergeSnapshot(snapshot, payload, revisions) && !ended && Date.now() - askedAt >= STATE_ASK_MS) ask()
    feed.stated()
  }

  const keep = (p: Promise<Unlisten>) =>
    p.then((stop) => (ended ? stop() : stops.push(stop))).catch(() => {})

  void (async () => {
    await keep(listenLive<Partial<CockpitState>>('session://state', (e) => onState(e.payload)))
    void keep(listenLive<AnswerRefusedEvent>('session://answer_refused', (e) => feed.refuse(e.payload)))
    await keep(listenLive<AnswerInEvent>('session://answer_in', (e) => feed.add(e.payload)))
    if (!ended) ask()
  })()

  const onVisible = () => {
    if (globalThis.document?.visibilityState === 'visible') ask()
  }
  globalThis.document?.addEventListener?.('visibilitychange', onVisible)

  if (getCurrentScope())
    onScopeDispose(() => {
      ended = true
      globalThis.document?.removeEventListener?.('visibilitychange', onVisible)
      for (const stop of stops.splice(0)) stop()
      feed.stop()
    })

  return {
    snapshot,
    answerFeed: feed.feed,
    openQuestion: (sqId: number, timerS?: number | null) => sessionOpenQuestion({ sqId, timerS: timerS ?? null }),
    closeQuestion: (sqId: number) => sessionCloseQuestion({ sqId }),
    reveal: (sqId: number) => sessionReveal({ sqId }),
    setDeadline: (timerS?: number | null) => sessionSetDeadline({ timerS: timerS ?? null }),
    setDeadlineLock: (lock: boolean) => sessionSetDeadlineLock({ lock: !!lock }),
    pick: async (onlyAnsweredActive: boolean) => (await sessionPick({ onlyAnsweredActive: !!onlyAnsweredActive })) ?? null,
    end: () => sessionEnd(),
  }
}

// Whether a session runs, one flag per window; false in a page that cannot reach the process.
const liveRunning = ref(false)
let runningStarted = false

export function useLiveRunning(): { liveRunning: Ref<boolean> } {
  if (!runningStarted) {
    runningStarted = true
    if (hasShell()) {
      sessionCurrent()
        .then((s) => (liveRunning.value = s !== null && s !== undefined))
        .catch(() => {})
      void listenLive<Partial<CockpitState> | null>('session://state', (e) => {
        const phase = e.payload?.phase
        liveRunning.value = typeof phase === 'string' && phase !== 'ended'
      }).catch(() => {})
    }
  }
  return { liveRunning }
}

// ---- the next entry of a playlist ---------------------------------------------------

export interface TreeNode {
  id: number
  parent_id: number | null
  name: string
  kind?: string
  sort_order: number
  skipped?: boolean
  next_item_id?: number | null
  next_node_id?: number | null
}
export interface TreeItem {
  id: number
  playlist_id: number
  title: string
  sort_order: number
  archived?: boolean
}
export interface PlaylistTree {
  nodes: TreeNode[]
  items: TreeItem[]
  progress?: { id: number; used: number; total: number }[]
}
export interface NextMark {
  type: 'item' | 'node'
  id: number
  name: string
  manual: boolean
}

// The marker the lecturer set, else the first section (depth first, skipped sections left
// out) that directly holds an unplayed entry.
export function nextMark(tree: PlaylistTree, usedItemIds?: Set<number> | null): NextMark | null {
  const root = tree.nodes.find((n) => n.parent_id === null || n.parent_id === undefined)
  if (!root) return null
  if (root.next_item_id != null) {
    const item = tree.items.find((i) => i.id === root.next_item_id)
    if (item) return { type: 'item', id: item.id, name: item.title, manual: true }
  }
  if (root.next_node_id != null) {
    const node = tree.nodes.find((n) => n.id === root.next_node_id)
    if (node) return { type: 'node', id: node.id, name: node.name, manual: true }
  }
  const progress = new Map((tree.progress ?? []).map((p) => [p.id, p]))
  const unplayed = (item: TreeItem): boolean => {
    if (usedItemIds) return !item.archived && !usedItemIds.has(item.id)
    const p = progress.get(item.playlist_id)
    return !!p && p.used < p.total
  }
  const bySort = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order
  const walk = (node: TreeNode): TreeNode | null => {
    const items = tree.items.filter((i) => i.playlist_id === node.id).sort(bySort)
    const children = tree.nodes.filter((n) => n.parent_id === node.id).sort(bySort)
    // Items before nodes on equal sort order, in one depth-first sequence.
    let i = 0
    let j = 0
    while (i < items.length || j < children.length) {
      if (j >= children.length || (i < items.length && items[i].sort_order <= children[j].sort_order)) {
        if (unplayed(items[i++])) return node
      } else {
        const child = children[j++]
        const found = child.skipped ? null : walk(child)
        if (found) return found
      }
    }
    return null
  }
  const found = walk(root)
  return found ? { type: 'node', id: found.id, name: found.name, manual: false } : null
}

// ---- the start hand-over and the survey flag ------------------------------------------

export type Vorgabe =
  | { mode: 'marks'; itemIds: number[] }
  | { mode: 'random'; itemIds: number[]; limit: number | null; name: string }

// Written by the start dialog just before it navigates to the live page, read there.
export const startSteuerung = reactive<{ vorgabe: Vorgabe | null; umfrage: boolean }>({ vorgabe: null, umfrage: false })

// The current session runs as a survey (no solutions revealed); kept per session.
export const ohneAufloesung = ref(false)
const surveyKey = (id: number) => 'session.ohneAufloesung.' + id

export function ohneAufloesungLaden(sessionId: number | null | undefined): void {
  if (sessionId === null || sessionId === undefined) return
  ohneAufloesung.value = readRaw(surveyKey(sessionId)) === '1'
}

export function ohneAufloesungMerken(sessionId: number | null | undefined, on: boolean): void {
  if (sessionId === null || sessionId === undefined) return
  if (on) writeRaw(surveyKey(sessionId), '1')
  else remove(surveyKey(sessionId))
}

// The session defaults of the settings, bound both ways to their preferences.
export function useSessionPrefs() {
  return {
    beamerOnStart: usePref('session.beamerOnStart'),
    beamerOnEnd: usePref('session.beamerOnEnd'),
    timerDefault: usePref('session.timerDefault'),
    timerLock: usePref('session.timerLock'),
    reviewDefault: usePref('session.reviewDefault'),
    followupDefault: usePref('session.followupDefault'),
    beamerFit: usePref('session.beamerFitDefault'),
    beamerQrTop: usePref('session.beamerQrTopDefault'),
    beamerWifiQr: usePref('session.beamerWifiQrDefault'),
    feedNamesDefault: usePref('session.feedNamesDefault'),
  }
}
