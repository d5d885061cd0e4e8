// The live page's state and actions: the selection in the playlist column, the steering of
// the next question, the primary action with its lock, opening, closing and revealing, the
// timer and the session-wide controls. Sub-components take it through `useLive()`.
import { errorText } from '@hallwerk/client'
import { computed, inject, onScopeDispose, provide, reactive, ref, shallowRef, watch, type InjectionKey } from 'vue'
import type { CurrentSession, NextPlaylistEntry, PlaylistItem, PlaylistNode, PlaylistNodeInfo } from '@hallwerk/bridge'
import { readRaw, remove, writeRaw } from '@hallwerk/ui-common/storage'
import { expectedAnswers, ohneAufloesung, reuseEqual, ohneAufloesungLaden, ohneAufloesungMerken, startSteuerung, useLiveSession, type PlaylistEntry } from '../../live/useLiveSession'
import { usePref } from '../../prefs/usePrefs'
import { useModus } from '../../shared/useModus'
import { contentLangCodes } from '../../shared/useContentLang'
import { clockOffset, countdown, createLock } from './clock'
import { primaryAction, type PrimaryAction } from './primary'
import {
  askAgainTarget,
  buildRows,
  cKey,
  dKey,
  drawRandom,
  isFirstRound,
  isPlayed,
  navigable,
  nextTarget,
  plannedTime,
  qKey,
  revealable,
  revealTarget,
  secondRoundOf,
  type RandomRun,
  type Row,
  type SteerMode,
} from './rows'
import { nextLanguage } from './status'
import { drawFromItems, ghostAndAfter, INSTANT_ID, itemsBelow, liveTreeRows, navigableTree } from './tree'
import { useAufklappMerk } from '../playlists/useAufklappMerk'
import { chainTo, childrenOf as childrenOfTree, subtreeItems, type TreeRow } from '../playlists/model'
import { useContentLang } from '../../shared/useContentLang'
import type { Wall } from './useWall'
import type { Feed } from './useFeed'
import { sessionAppendPlaylistItems, sessionCloseStations, sessionCloseUnit, sessionExcludeQuestion, sessionNextPlaylistEntries, sessionSendSolution, sessionSetBeamerOnly, sessionSetJoinClosed, sessionSetReview } from '@hallwerk/client/live'
import { playlistAddQuestions, playlistCreate, playlistDelete, playlistItemsSetPriority, playlistNodeCopyTo, playlistNodeInfo, playlistTree } from '@hallwerk/client/playlists'
import { vorlageAbschlussTicket } from '@hallwerk/client/questions'
import { fernStand, fernStatus } from '@hallwerk/client/services'
import { sessionCurrent, sessionDismissDiscussion, sessionOpenUnit, sessionPause, sessionPodium, sessionSetQuestionLang } from '@hallwerk/client/sessions'
import { sessionSuspend } from '@hallwerk/client/suspend'

export type Notice = (o: { type: 'negative' | 'positive' | 'warning' | 'info'; message: string; caption?: string; timeout?: number; actions?: unknown[] }) => void
export type Confirm = (o: { title: string; message?: string; ok: string; cancel: string; color: string }) => Promise<boolean>

export interface PageHooks {
  notify: Notice
  confirm: Confirm
  t: (key: string, params?: Record<string, unknown> | number, plural?: number) => string
  back: () => void
  go: (path: string, query?: Record<string, string>) => void
}


export function createLivePage(hooks: PageHooks) {
  const model = useLiveSession()
  const snap = model.snapshot
  const { einfach, experte } = useModus()
  const prios = usePref('session.prios')
  const timerDefault = usePref('session.timerDefault')
  const timerLock = usePref('session.timerLock')

  const fail = (e: unknown) => hooks.notify({ type: 'negative', message: errorText(e) })
  const run = async <T>(p: Promise<T>): Promise<T | undefined> => {
    try {
      return await p
    } catch (e) {
      fail(e)
      return undefined
    }
  }

  // ---- the session as the process reports it ------------------------------------------------
  const current = ref<CurrentSession | null>(null)
  const nodeInfo = ref<PlaylistNodeInfo | null>(null)
  const nodeInfoAt = ref(0)
  const items = ref<PlaylistItem[]>([])
  const nodes = ref<PlaylistNode[]>([])
  const treeLoaded = ref(false)
  const nextBeyond = ref<NextPlaylistEntry | null>(null)
  const discussionRound = ref(false)
  const questionLang = ref('de')
  const paused = ref(false)
  const presenting = ref(false)
  const running = computed(() => current.value !== null && snap.phase !== 'ended')
  const sessionId = computed(() => current.value?.session_id ?? null)
  const probe = computed(() => current.value?.probe ?? false)

  async function loadNodeInfo() {
    const id = current.value?.playlist_id
    if (id === null || id === undefined) return
    try {
      nodeInfo.value = await playlistNodeInfo({ id, lang: questionLang.value })
      nodeInfoAt.value = Date.now()
    } catch {
      /* the clock and the path stay empty */
    }
  }
  const treeRoot = () => nodeInfo.value?.root_id ?? current.value?.playlist_id ?? null
  const collapsed = ref(new Set<number>())
  const collapseMemory = useAufklappMerk(collapsed, treeRoot)
  async function loadTree() {
    const root = treeRoot()
    if (root === null || root === undefined) return
    try {
      const tree = await playlistTree({ rootId: root })
      items.value = tree.items
      nodes.value = tree.nodes
      treeLoaded.value = true
      collapseMemory.wiederherstellen(tree.nodes)
    } catch {
      items.value = []
      nodes.value = []
      treeLoaded.value = false
    }
  }
  async function loadNextBeyond() {
    try {
      nextBeyond.value = (await sessionNextPlaylistEntries()) ?? null
    } catch {
      nextBeyond.value = null
    }
  }

  async function startUp() {
    let s: CurrentSession | null = null
    try {
      s = await sessionCurrent()
    } catch {
      s = null
    }
    current.value = s
    if (!s) return
    discussionRound.value = s.beamer_only
    questionLang.value = s.question_lang || 'de'
    paused.value = s.paused
    presenting.value = s.paused && s.pause_talk
    if (startSteuerung.umfrage) {
      startSteuerung.umfrage = false
      ohneAufloesung.value = true
      ohneAufloesungMerken(s.session_id, true)
    } else ohneAufloesungLaden(s.session_id)
    loadMarks()
    void readRemote()
    if (s.playlist_id !== null) {
      await loadNodeInfo()
      await loadTree()
    }
    await loadNextBeyond()
  }

  // ---- rows and selection -----------------------------------------------------------------------
  // Rows that stand as before keep their objects: a snapshot that moves one count then
  // changes one row, and what is drawn from the others is left alone.
  let lastRows: Row[] = []
  const rows = computed(() => (lastRows = reuseEqual(lastRows, buildRows(snap.playlist ?? [], (snap.complexes ?? {}) as Record<string, { title?: string }>))))
  const rowByKey = computed(() => new Map(rows.value.map((r) => [r.key, r])))
  const itemById = computed(() => new Map(items.value.map((i) => [i.id, i])))
  const priorityOf = (id: number | null | undefined) => (id ? itemById.value.get(id)?.priority : undefined)
  const expanded = reactive(new Set<number>())
  const selectedKey = ref<string | null>(null)
  const selectedRow = computed(() => (selectedKey.value ? rowByKey.value.get(selectedKey.value) ?? null : null))

  // With a playlist tree the column shows the session inside it; the flat rows above stay the
  // model of what runs and what comes next.
  const { locField } = useContentLang()
  const wallDiscussion = ref<string | null>(null)
  const hasTree = computed(() => treeLoaded.value && nodes.value.some((n) => n.parent_id === null))
  const treeRows = computed<TreeRow[]>(() => {
    if (!hasTree.value) return []
    const lang = questionLang.value
    return liveTreeRows({
      tree: { nodes: nodes.value, items: items.value },
      playlist: snap.playlist ?? [],
      prios: String(prios.value),
      simple: !!einfach.value,
      collapsed: collapsed.value,
      discussionKey: wallDiscussion.value,
      texts: {
        node: (n) => ({
          name: locField(n.name, n.i18n_json, 'name', lang),
          preamble_md: locField(n.preamble_md, n.i18n_json, 'preamble_md', lang),
          scenario_md: locField(n.scenario_md, n.scenario_i18n, 'body_md', lang),
        }),
        item: (i) => locField(i.title, i.titles_json, 'title', lang),
        entry: (e) => e.titles?.[lang] || e.title,
        instant: hooks.t('lp.list.instantSection'),
        run: (n) => hooks.t('lp.list.run', { n }),
      },
    })
  })
  const selectedGhost = computed<PlaylistItem | null>(() =>
    selectedKey.value?.startsWith('i') ? itemById.value.get(Number(selectedKey.value.slice(1))) ?? null : null,
  )
  const itemOfKey = (key: string): PlaylistItem | null => (key.startsWith('i') ? itemById.value.get(Number(key.slice(1))) ?? null : null)
  // A click in the tree: sections and blocks not yet in the session fold, the rest selects.
  function clickTreeRow(row: TreeRow) {
    if (row.type === 'discuss') return
    if (row.type === 'node') {
      if (row.kind === 'complex' && (row.total ?? 0) > 0) select(row.key)
      else if (row.id !== INSTANT_ID) toggleFold(row.id)
      return
    }
    select(row.key)
  }
  // Unfolds the nodes above a row so that it shows, then selects it.
  function goTo(key: string) {
    const tree = { nodes: nodes.value, items: items.value }
    let nodeId: number | null = null
    if (key.startsWith('c')) nodeId = nodes.value.find((n) => n.id === Number(key.slice(1)))?.parent_id ?? null
    else if (key.startsWith('q')) {
      const e = snap.playlist.find((x) => qKey(x.sq_id) === key)
      const item = e?.playlist_item_id ? itemById.value.get(e.playlist_item_id) : undefined
      nodeId = item?.playlist_id ?? null
    } else if (key.startsWith('i')) nodeId = itemOfKey(key)?.playlist_id ?? null
    if (nodeId !== null) {
      const chain = chainTo(tree, nodeId)
      if (chain.some((id) => collapsed.value.has(id))) collapsed.value = new Set([...collapsed.value].filter((id) => !chain.includes(id)))
    }
    select(key)
  }
  function toggleFold(nodeId: number) {
    const next = new Set(collapsed.value)
    if (next.has(nodeId)) next.delete(nodeId)
    else next.add(nodeId)
    collapsed.value = next
  }
  const selectedSq = computed<PlaylistEntry | null>(() => (selectedRow.value?.kind === 'q' ? selectedRow.value.sqs[0] ?? null : null))
  const stationsOpen = computed(() => (snap.stations?.length ?? 0) > 0)
  const openBlock = computed<number | null>(() => (snap.active_unit?.complex_id as number | undefined) ?? null)
  const openSq = computed<number | null>(() => (snap.active?.sq_id as number | undefined) ?? null)
  const somethingOpen = computed(() => openBlock.value !== null || openSq.value !== null || stationsOpen.value)

  function select(key: string | null) {
    if (key && key.startsWith('i')) {
      if (itemOfKey(key)) selectedKey.value = key
      return
    }
    const r = key ? rowByKey.value.get(key) : null
    if (r?.kind === 'd') return
    selectedKey.value = key
    if (r?.sub && r.complexId !== null) expanded.add(r.complexId)
  }
  // Nothing selected: the first queued row, else the first row.
  // A row just appended is selected before the snapshot that holds it arrives.
  let awaitedKey: string | null = null
  watch(rows, (rs) => {
    if (selectedKey.value && (rowByKey.value.has(selectedKey.value) || itemOfKey(selectedKey.value))) return
    if (selectedKey.value && selectedKey.value === awaitedKey) return
    const first = rs.find((r) => r.kind !== 'd' && !r.sub && r.status === 'queued') ?? rs.find((r) => r.kind !== 'd')
    selectedKey.value = first?.key ?? null
  })
  // A newly opened question or block becomes the selection, and the block unfolds.
  watch([openSq, openBlock], ([sq, block], [oldSq, oldBlock]) => {
    if (block !== null && block !== oldBlock) {
      expanded.add(block)
      if (!selectedRow.value || selectedRow.value.complexId !== block) select(cKey(block))
    } else if (sq !== null && sq !== oldSq) select(qKey(sq))
  })

  const nav = computed<{ key: string }[]>(() => (hasTree.value ? navigableTree(treeRows.value) : navigable(rows.value)))
  function step(dir: 1 | -1) {
    const list = nav.value
    const i = list.findIndex((r) => r.key === selectedKey.value)
    const j = i < 0 ? (dir > 0 ? 0 : list.length - 1) : i + dir
    if (j >= 0 && j < list.length) select(list[j].key)
  }

  // ---- steering -------------------------------------------------------------------------
  const steerMode = ref<SteerMode>('order')
  const marks = ref<string[]>([])
  const pinnedKey = ref<string | null>(null)
  const randomRun = ref<RandomRun | null>(null)
  const drawnKey = ref<string | null>(null)
  const lastRunning = ref<Set<string>>(new Set())

  // Bookmarks are kept per session: join codes recur across sessions.
  const marksKey = () => (sessionId.value !== null ? 'live.merk.' + sessionId.value : null)
  function loadMarks() {
    const k = marksKey()
    if (!k) return
    try {
      const v = JSON.parse(readRaw(k) ?? '[]')
      if (Array.isArray(v) && v.length) {
        marks.value = v.filter((x) => typeof x === 'string')
        steerMode.value = 'marks'
      }
    } catch {
      /* a damaged list is no list */
    }
  }
  watch(
    marks,
    (m) => {
      const k = marksKey()
      if (!k) return
      try {
        if (m.length) writeRaw(k, JSON.stringify(m))
        else remove(k)
      } catch {
        /* storage is optional */
      }
    },
    { deep: true },
  )

  function toggleMark(key: string | null = selectedKey.value) {
    const ghost = key ? itemOfKey(key) : null
    if (ghost) {
      void appendItems([ghost], true).then((k) => k && addMark(k))
      return
    }
    let r = key ? rowByKey.value.get(key) : undefined
    if (!r) return
    if (r.sub && r.complexId !== null) {
      const block = rowByKey.value.get(cKey(r.complexId))
      if (block && block.status === 'queued') r = block
    }
    const i = marks.value.indexOf(r.key)
    if (i >= 0) marks.value.splice(i, 1)
    else {
      if (r.status !== 'queued') return
      marks.value.push(r.key)
    }
    if (marks.value.length && steerMode.value === 'order') steerMode.value = 'marks'
  }
  // The old map itself while it holds the same numbers: the rows are built anew with every
  // snapshot, the numbers move only when a marked row is played.
  const markNumbers = computed<Map<string, number>>((old) => {
    const out = new Map<string, number>()
    let n = 0
    for (const k of marks.value) if (rowByKey.value.get(k)?.status === 'queued') out.set(k, ++n)
    return old && old.size === out.size && [...out].every(([k, v]) => old.get(k) === v) ? old : out
  })
  // The marks by their keys, not deeply through the rows: the rows come anew with every snapshot.
  watch([() => marks.value.join('\n'), rows], () => {
    if (steerMode.value !== 'marks') return
    if (!marks.value.length) steerMode.value = 'order'
    else if (marks.value.every((k) => rowByKey.value.get(k)?.status !== 'queued')) {
      marks.value = []
      steerMode.value = 'order'
      hooks.notify({ type: 'info', message: hooks.t('lp.list.marksDone') })
    }
  })

  function setSteer(mode: SteerMode) {
    if (mode === 'random') {
      startRandom({ name: hooks.t('lp.list.thisSession'), limit: null, keys: null })
      return
    }
    endRandom()
    steerMode.value = mode
  }
  // A run from a section of the tree draws over its playlist items, appending what is not
  // in the session yet.
  const runItems = ref<number[] | null>(null)
  function startRandom(r: { name: string; limit: number | null; keys: string[] | null; itemIds?: number[] }) {
    runItems.value = r.itemIds ?? null
    randomRun.value = { name: r.name, limit: r.limit, keys: r.keys, done: 0 }
    steerMode.value = 'random'
    draw()
  }
  function endRandom(notice?: string) {
    if (notice) hooks.notify({ type: 'info', message: notice })
    if (steerMode.value === 'random') steerMode.value = 'order'
    randomRun.value = null
    runItems.value = null
    drawnKey.value = null
  }
  function draw() {
    const run = randomRun.value
    if (!run) return
    if (runItems.value) {
      const d = drawFromItems({ ...run, itemIds: runItems.value }, { nodes: nodes.value, items: items.value }, snap.playlist ?? [], String(prios.value))
      if ('end' in d) endRandom(d.end === 'limit' ? hooks.t('lp.list.randomDone', { n: run.done }, run.done) : hooks.t('lp.list.randomEmpty', { name: run.name }))
      else if ('key' in d) drawnKey.value = d.key
      else
        void appendItems(d.append, true).then((k) => {
          if (k && randomRun.value === run) drawnKey.value = k
        })
      return
    }
    const d = drawRandom(run, rows.value, prios.value, priorityOf)
    if ('end' in d) {
      endRandom(d.end === 'limit' ? hooks.t('lp.list.randomDone', { n: run.done }, run.done) : hooks.t('lp.list.randomEmpty', { name: run.name }))
      return
    }
    drawnKey.value = d.key
  }
  // The drawn row left "queued": one more played, and the next draw.
  watch(
    () => (drawnKey.value ? rowByKey.value.get(drawnKey.value)?.status : undefined),
    (s, old) => {
      if (!randomRun.value || !drawnKey.value || old !== 'queued' || s === 'queued' || s === undefined) return
      // It counts once it was played, not while it is open.
      if (s === 'open') return
      randomRun.value.done += 1
      draw()
    },
  )
  // An open drawn row that closes counts as well (it went queued → open → closed).
  watch(
    () => (drawnKey.value ? rowByKey.value.get(drawnKey.value)?.status : undefined),
    (s, old) => {
      if (!randomRun.value || !drawnKey.value || old !== 'open' || !isPlayed(s)) return
      randomRun.value.done += 1
      draw()
    },
  )
  // A pin drops when its row leaves "queued".
  watch(rows, () => {
    if (pinnedKey.value && rowByKey.value.get(pinnedKey.value)?.status !== 'queued') pinnedKey.value = null
  })
  // The keys of what ran most recently, kept while nothing is open.
  watch(
    () => [openSq.value, openBlock.value, (snap.stations ?? []).map((s) => s.complex_id).join(',')] as const,
    ([sq, block]) => {
      const keys = new Set<string>()
      if (sq !== null) {
        keys.add(qKey(sq))
        const e = snap.playlist.find((x) => x.sq_id === sq)
        if (e?.complex_id) keys.add(cKey(e.complex_id))
      }
      if (block !== null) keys.add(cKey(block))
      for (const s of snap.stations ?? []) keys.add(cKey(s.complex_id as number))
      if (keys.size) lastRunning.value = keys
    },
  )

  const next = computed<Row | null>(() =>
    nextTarget({
      rows: rows.value,
      stationsOpen: stationsOpen.value,
      openBlock: openBlock.value,
      openSq: openSq.value,
      selectedKey: selectedKey.value,
      pinnedKey: pinnedKey.value,
      steerMode: steerMode.value,
      marks: marks.value,
      drawnKey: drawnKey.value,
      prios: prios.value,
      priorityOf,
    }),
  )
  watch(next, (n) => {
    if (!n) void loadNextBeyond()
  })
  const nextKey = computed(() => {
    if (stationsOpen.value) return null
    let k: string | null
    if (steerMode.value === 'order' && !somethingOpen.value && selectedRow.value && !isPlayed(selectedRow.value.status)) k = selectedKey.value
    else k = next.value?.key ?? null
    const r = k ? rowByKey.value.get(k) : null
    if (r?.sub && r.complexId !== null && rowByKey.value.get(cKey(r.complexId))?.status === 'queued') return cKey(r.complexId)
    return k
  })
  const reveal = computed(() => revealTarget({ playlist: snap.playlist ?? [], stationsOpen: stationsOpen.value, selectedSq: selectedSq.value?.sq_id ?? null }))
  const askAgain = computed(() => askAgainTarget(snap.playlist ?? [], rowByKey.value, selectedKey.value, stationsOpen.value, openSq.value))
  const nextSection = computed(() =>
    nextBeyond.value && nextBeyond.value.question_ids.length ? { name: nextBeyond.value.node_name, n: nextBeyond.value.question_ids.length } : null,
  )
  const action = computed<PrimaryAction | null>(() =>
    primaryAction({
      playlist: snap.playlist ?? [],
      rows: rows.value,
      selectedKey: selectedKey.value,
      ghostSelected: !!selectedGhost.value,
      stationsOpen: stationsOpen.value,
      openBlock: openBlock.value,
      openSq: openSq.value,
      steerMode: steerMode.value,
      survey: ohneAufloesung.value,
      next: next.value,
      reveal: reveal.value,
      askAgain: askAgain.value,
      lastRunning: lastRunning.value,
      nextSection: nextSection.value,
    }),
  )

  // ---- timer and deadline -----------------------------------------------------------------
  const useTimer = ref<boolean>(!!timerDefault.value)
  const timerSec = ref(60)
  let quietTimer = false
  const now = ref(Date.now())
  const offset = ref(0)
  watch(
    () => [snap.active?.server_now_ms, snap.active_unit?.server_now_ms] as const,
    () => {
      const o = clockOffset(snap.active, snap.active_unit, Date.now())
      if (o !== null) offset.value = o
    },
  )
  const ring = computed(() => countdown(snap.active, snap.active_unit, snap.paused_remaining_ms, offset.value, now.value))
  const deadlineRuns = computed(() => !!(snap.active?.deadline_ms ?? snap.active_unit?.deadline_ms) && !paused.value)
  const timerS = () => (useTimer.value ? timerSec.value : null)

  async function extend(s: number) {
    const c = countdown(snap.active, snap.active_unit, snap.paused_remaining_ms, offset.value, Date.now())
    if (!c) {
      timerSec.value += s
      return
    }
    try {
      await model.setDeadline(c.seconds + s)
    } catch (e) {
      fail(e)
      return
    }
    quietTimer = true
    timerSec.value += s
  }
  watch([useTimer, timerSec], () => {
    if (quietTimer) {
      quietTimer = false
      return
    }
    if (somethingOpen.value) void run(model.setDeadline(timerS()))
  })
  const toZero = () => run(model.setDeadline(0))
  watch(timerLock, (lock) => {
    if (running.value && snap.phase !== 'ended') void run(model.setDeadlineLock(!!lock))
  })
  watch(
    () => snap.phase,
    (ph, old) => {
      if ((old === undefined || old === 'ended' || old === 'lobby') && ph !== 'ended' && timerLock.value && current.value) void run(model.setDeadlineLock(true))
    },
  )
  // The planned time of the row the timer would act on.
  const timerRowKey = computed(() => (openBlock.value !== null ? cKey(openBlock.value) : openSq.value !== null ? qKey(openSq.value) : nextKey.value))
  const plannedOf = (key: string | null): number | null => {
    const r = key ? rowByKey.value.get(key) : null
    if (!r || !r.sqs.length) return null
    let sum = 0
    let any = false
    for (const e of r.sqs) {
      const item = e.playlist_item_id ? itemById.value.get(e.playlist_item_id) : undefined
      const p = plannedTime(item?.time_budget_s, e.round === 2)
      if (p !== null) {
        sum += p
        any = true
      }
    }
    return any ? sum : null
  }
  const plannedSeconds = computed(() => plannedOf(timerRowKey.value))
  // The playlist's budgets may arrive after the rows: their arrival counts as a change too.
  watch([timerRowKey, items], ([k]) => {
    const p = plannedOf(k)
    if (p !== null && p !== timerSec.value) {
      // Only the duration for what comes; an open question keeps its running deadline.
      if (somethingOpen.value) quietTimer = true
      timerSec.value = p
    }
  })

  // ---- the plenary answer hook (set by the plenary panel) ------------------------------------
  let savePlenum: (sqId: number) => Promise<void> = async () => {}
  const setPlenumSaver = (f: (sqId: number) => Promise<void>) => (savePlenum = f)

  // ---- opening, closing, revealing ------------------------------------------------------------
  async function stationsCheck(complexId: number): Promise<boolean> {
    if ((snap.group_phase?.groups?.length ?? 0) > 0) return true
    // Blocks side by side in one section are likely stations for group work.
    const node = nodes.value.find((n) => n.id === complexId)
    if (!node || !nodes.value.some((n) => n.id !== node.id && n.parent_id === node.parent_id && n.kind === 'complex')) return true
    return hooks.confirm({
      title: hooks.t('lp.stations.title'),
      message: hooks.t('lp.stations.text'),
      ok: hooks.t('lp.stations.ok'),
      cancel: hooks.t('lp.status.cancel'),
      color: 'primary',
    })
  }

  async function openRow(r: Row): Promise<boolean> {
    if (r.kind === 'c' && r.complexId !== null) {
      if (!(await stationsCheck(r.complexId))) return false
      return (await run(sessionOpenUnit({ complexId: r.complexId, timerS: timerS() }).then(() => true))) ?? false
    }
    const e = r.sqs[0]
    if (!e) return false
    const ok = (await run(model.openQuestion(e.sq_id, timerS()).then(() => true))) ?? false
    if (ok) select(r.key)
    return ok
  }

  async function closeQuestion(sqId: number): Promise<boolean> {
    await savePlenum(sqId)
    const ok = (await run(model.closeQuestion(sqId).then(() => true))) ?? false
    if (!ok) return false
    const pl = snap.playlist
    if (isFirstRound(pl, sqId)) {
      const second = secondRoundOf(pl, sqId)
      if (second && second.status === 'queued') select(qKey(second.sq_id))
    } else select(qKey(sqId))
    return true
  }

  async function closeUnit(complexId: number): Promise<boolean> {
    const ok = (await run(sessionCloseUnit({ complexId }).then(() => true))) ?? false
    if (!ok) return false
    const first = snap.playlist.find((e) => e.complex_id === complexId && revealable(e))
    if (first) select(qKey(first.sq_id))
    wallHooks.afterUnitClosed(complexId)
    return true
  }

  async function closeStations(): Promise<boolean> {
    const blocks = (snap.stations ?? []).map((s) => s.complex_id as number)
    const ok = (await run(sessionCloseStations().then(() => true))) ?? false
    if (!ok) return false
    const first = snap.playlist.find((e) => e.complex_id !== null && blocks.includes(e.complex_id) && revealable(e))
    if (first) select(qKey(first.sq_id))
    return true
  }

  async function closeOpen(): Promise<boolean> {
    if (stationsOpen.value) return closeStations()
    if (openBlock.value !== null) return closeUnit(openBlock.value)
    if (openSq.value !== null) return closeQuestion(openSq.value)
    return true
  }

  async function revealSmart(sqId: number | null | undefined) {
    if (sqId === null || sqId === undefined) return
    if (openSq.value === sqId && !(await closeQuestion(sqId))) return
    await savePlenum(sqId)
    const ok = await run(model.reveal(sqId).then(() => true))
    if (ok) {
      select(qKey(sqId))
      wallHooks.afterReveal()
    }
  }

  async function nextQuestion() {
    const target = next.value
    if (!target) return
    if (target.kind === 'c' && target.complexId !== null && !(await stationsCheck(target.complexId))) return
    if (!(await closeOpen())) return
    select(target.key)
    await openRow(target)
  }

  async function openSelection() {
    const r = selectedRow.value ?? rows.value.find((x) => x.kind === 'q' && !x.sub && x.status === 'queued')
    if (!r || r.kind === 'd' || r.status !== 'queued') return
    await openRow(r.sub && r.complexId !== null ? rowByKey.value.get(cKey(r.complexId)) ?? r : r)
  }

  async function askAgainRun() {
    const a = askAgain.value
    if (!a) return
    const groups = (snap.group_phase?.groups?.length ?? 0) > 0
    if (a.block && !groups && a.row.complexId !== null && !(await stationsCheck(a.row.complexId))) return
    if (!(await closeOpen())) return
    const sqs = a.row.sqs
    const res = await run(
      sessionAppendPlaylistItems({
        questionIds: sqs.map((e) => e.question_id),
        playlistItemIds: sqs.map((e) => e.playlist_item_id ?? 0),
        peerInstructionIds: [],
        repeatRun: a.block ? a.run : null,
      }),
    )
    const first = res?.[0]
    if (!first) return
    await loadNextBeyond()
    if (a.block && first.complex_id !== null) {
      select(cKey(first.complex_id))
      if (groups) hooks.notify({ type: 'info', message: hooks.t('lp.list.appendedBlock', { n: a.run }) })
      else await run(sessionOpenUnit({ complexId: first.complex_id, timerS: timerS() }))
    } else {
      select(qKey(first.sq_id))
      await run(model.openQuestion(first.sq_id, timerS()))
    }
  }

  async function appendNextSection() {
    const nb = nextBeyond.value
    if (!nb || !nb.question_ids.length) return
    if (!(await closeOpen())) return
    const res = await run(
      sessionAppendPlaylistItems({ questionIds: nb.question_ids, playlistItemIds: nb.item_ids, peerInstructionIds: nb.pi_question_ids }),
    )
    await loadNextBeyond()
    const first = res?.[0]
    if (!first) return
    if (first.complex_id !== null) {
      select(cKey(first.complex_id))
      await run(sessionOpenUnit({ complexId: first.complex_id, timerS: timerS() }))
    } else {
      select(qKey(first.sq_id))
      await run(model.openQuestion(first.sq_id, timerS()))
    }
  }

  // ---- appending through the section for questions added later ------------------------------
  const contentLang = usePref('content.lang')
  const ADDED_NAMES = ['Nachgelegt', 'Added later']
  interface AddedSection {
    id: number
    created: boolean
    before: Set<number>
  }
  async function ensureAddedSection(): Promise<AddedSection | null> {
    const root = nodeInfo.value?.root_id ?? current.value?.playlist_id ?? null
    if (root === null) {
      hooks.notify({ type: 'warning', message: hooks.t('lp.add.noPlaylist') })
      return null
    }
    await loadTree()
    const node = nodes.value.find((n) => n.parent_id === root && ADDED_NAMES.includes(n.name))
    if (node) return { id: node.id, created: false, before: new Set(items.value.filter((i) => i.playlist_id === node.id).map((i) => i.id)) }
    const id = await run(playlistCreate({ parentId: root, name: hooks.t('lp.add.section') }))
    return id === undefined ? null : { id, created: true, before: new Set() }
  }
  // A section made for nothing goes again.
  async function dropIfEmpty(sec: AddedSection) {
    if (!sec.created) return
    await loadTree()
    if (!items.value.some((i) => i.playlist_id === sec.id)) await playlistDelete({ id: sec.id }).catch(() => {})
  }
  async function appendFromSection(sec: AddedSection, questionIds: number[]) {
    await loadTree()
    const inSession = new Set(snap.playlist.map((e) => e.playlist_item_id).filter((x) => x !== null))
    const cands = items.value.filter((i) => i.playlist_id === sec.id && !i.archived && !inSession.has(i.id) && (!sec.before.has(i.id) || questionIds.includes(i.question_id)))
    if (!cands.length) {
      hooks.notify({ type: 'info', message: hooks.t('lp.add.nothing') })
      return
    }
    const res = await run(
      sessionAppendPlaylistItems({
        questionIds: cands.map((i) => i.question_id),
        playlistItemIds: cands.map((i) => i.id),
        peerInstructionIds: cands.filter((i) => i.peer_instruction).map((i) => i.question_id),
      }),
    )
    await loadNextBeyond()
    const first = res?.[0]
    if (!first) return
    select(first.complex_id !== null ? cKey(first.complex_id) : qKey(first.sq_id))
    hooks.notify({ type: 'positive', message: hooks.t('lp.list.added', { n: res.length }, res.length) })
  }

  // Which of the two adding dialogs is open (the column hosts them).
  const addDialog = ref<'pool' | 'playlist' | null>(null)
  function openAdd(which: 'pool' | 'playlist') {
    if (treeRoot() === null) {
      hooks.notify({ type: 'warning', message: hooks.t('lp.add.noPlaylist') })
      return
    }
    addDialog.value = which
  }
  // From the pool: the add-questions dialog fills the section; its change appends.
  let poolSection: AddedSection | null = null
  async function ensurePoolSection(): Promise<number | null> {
    poolSection = poolSection ?? (await ensureAddedSection())
    return poolSection?.id ?? null
  }
  async function poolAdded(questionIds: number[]) {
    const sec = poolSection
    if (!sec) return
    await appendFromSection(sec, questionIds)
    poolSection = { ...sec, created: false, before: new Set(items.value.filter((i) => i.playlist_id === sec.id).map((i) => i.id)) }
  }
  async function poolClosed() {
    const sec = poolSection
    poolSection = null
    if (sec) await dropIfEmpty(sec)
  }
  // From another playlist: blocks are copied whole, runs of items added as questions.
  async function addFromPlaylist(target: { id: number; rootId: number }) {
    let tree
    try {
      tree = await playlistTree({ rootId: target.rootId })
    } catch (e) {
      fail(e)
      return
    }
    const t2 = { nodes: tree.nodes, items: tree.items }
    const parts: ({ block: number } | { ids: number[] })[] = []
    const hasItem = (nodeId: number) => subtreeItems(t2, nodeId).some((i) => !i.archived)
    const chosen = tree.nodes.find((n) => n.id === target.id)
    if (chosen?.kind === 'complex') {
      if (hasItem(chosen.id)) parts.push({ block: chosen.id })
    } else {
      const walk = (nodeId: number) => {
        let runIds: number[] = []
        const flush = () => {
          if (runIds.length) parts.push({ ids: runIds })
          runIds = []
        }
        for (const c of childrenOfTree(t2, nodeId)) {
          if (c.type === 'item') {
            if (!c.item.archived) runIds.push(c.item.question_id)
            continue
          }
          flush()
          if (c.node.skipped) continue
          if (c.node.kind === 'complex') {
            if (hasItem(c.node.id)) parts.push({ block: c.node.id })
          } else walk(c.node.id)
        }
        flush()
      }
      walk(target.id)
    }
    if (!parts.length) {
      hooks.notify({ type: 'info', message: hooks.t('lp.add.noneThere') })
      return
    }
    const sec = await ensureAddedSection()
    if (!sec) return
    const added: number[] = []
    try {
      for (const part of parts) {
        if ('block' in part) {
          await playlistNodeCopyTo({ id: part.block, target: sec.id, newName: null })
          added.push(...subtreeItems(t2, part.block).filter((i) => !i.archived).map((i) => i.question_id))
        } else {
          await playlistAddQuestions({ playlistId: sec.id, questionIds: part.ids })
          added.push(...part.ids)
        }
      }
    } catch (e) {
      await dropIfEmpty(sec)
      fail(e)
      return
    }
    await appendFromSection(sec, added)
  }

  // ---- appending rows of the tree ------------------------------------------------------------
  const inSessionItems = () => new Set(snap.playlist.map((e) => e.playlist_item_id).filter((x): x is number => x !== null))
  // Appends playlist items that are not in the session yet; answers the first new row's key.
  async function appendItems(list: readonly PlaylistItem[], silent = false): Promise<string | null> {
    const have = inSessionItems()
    const cands = list.filter((i) => !i.archived && !have.has(i.id))
    if (!cands.length) {
      if (!silent) hooks.notify({ type: 'info', message: hooks.t('lp.add.nothing') })
      return null
    }
    const res = await run(
      sessionAppendPlaylistItems({
        questionIds: cands.map((i) => i.question_id),
        playlistItemIds: cands.map((i) => i.id),
        peerInstructionIds: cands.filter((i) => i.peer_instruction).map((i) => i.question_id),
      }),
    )
    if (!res?.length) return null
    void loadNextBeyond()
    void loadTree()
    const first = res[0]
    const key = first.complex_id !== null ? cKey(first.complex_id) : qKey(first.sq_id)
    awaitedKey = key
    select(key)
    if (!silent) hooks.notify({ type: 'positive', message: hooks.t('lp.list.added', { n: res.length }, res.length) })
    return key
  }
  const treeData = () => ({ nodes: nodes.value, items: items.value })
  const appendSection = (nodeId: number) => appendItems(itemsBelow(treeData(), nodeId))
  function appendGhost(row: TreeRow, fromHere: boolean) {
    const item = itemOfKey(row.key)
    if (item) void appendItems(ghostAndAfter(treeData(), item.id, fromHere))
  }
  // A bookmark on a ghost or a section first takes it into the session.
  async function toggleTreeMark(row: TreeRow) {
    if (row.type === 'ghost') {
      const item = itemOfKey(row.key)
      const key = item ? await appendItems([item], true) : null
      if (key) addMark(key)
      return
    }
    if (row.type === 'node' && row.kind !== 'complex' && row.key !== 'nInstant') {
      const key = await appendItems(itemsBelow(treeData(), row.id), true)
      if (key) addMark(key)
      return
    }
    toggleMark(row.key)
  }
  function addMark(key: string) {
    if (!marks.value.includes(key)) marks.value.push(key)
    if (steerMode.value === 'order') steerMode.value = 'marks'
  }
  // Pinning a ghost outside a block takes it into the session first.
  async function pinGhost(item: PlaylistItem) {
    const key = await appendItems([item], true)
    if (key) pinnedKey.value = key
  }
  async function setTreePriority(row: TreeRow, priority: number) {
    let ids: number[] = []
    if (row.type === 'node') ids = subtreeItems(treeData(), row.srcNodeId ?? row.id).map((i) => i.id)
    else if (row.type === 'ghost') ids = row.key.startsWith('i') ? [Number(row.key.slice(1))] : []
    else if (row.type === 'live') {
      const e = snap.playlist.find((x) => qKey(x.sq_id) === row.key)
      if (e?.playlist_item_id) ids = [e.playlist_item_id]
    }
    if (!ids.length) return
    if ((await run(playlistItemsSetPriority({ ids, priority }).then(() => true))) ?? false) await loadTree()
  }
  function randomFromNode(row: TreeRow, limit: number | null) {
    if (row.type !== 'node') return
    startRandom({ name: row.name, limit, keys: null, itemIds: itemsBelow(treeData(), row.id).map((i) => i.id) })
  }
  // The tree is read again whenever more session questions have been played.
  watch(
    () => (snap.playlist ?? []).filter((e) => isPlayed(e.status)).length,
    (n, old) => {
      if (n > (old ?? 0) && hasTree.value) void loadTree()
    },
  )

  async function addExitTicket() {
    const sec = await ensureAddedSection()
    if (!sec) return
    let ids: number[]
    try {
      ids = await vorlageAbschlussTicket({ lang: String(contentLang.value || 'de') })
      await playlistAddQuestions({ playlistId: sec.id, questionIds: ids })
    } catch (e) {
      await dropIfEmpty(sec)
      fail(e)
      return
    }
    await appendFromSection(sec, ids)
  }

  async function dismissDiscussion() {
    await run(sessionDismissDiscussion())
  }

  // "Alle auflösen": the block's closed revealable questions, last to first.
  const revealAllList = computed(() => {
    const r = selectedRow.value
    if (!r || r.complexId === null) return []
    const block = rowByKey.value.get(cKey(r.complexId))
    return (block?.sqs ?? []).filter((e) => e.status === 'closed' && revealable(e) && !isFirstRound(snap.playlist, e.sq_id))
  })
  async function revealAll() {
    const list = revealAllList.value
    if (list.length < 2) return
    for (const e of [...list].reverse()) {
      await savePlenum(e.sq_id)
      if (!(await run(model.reveal(e.sq_id).then(() => true)))) return
      if (e.has_solution) await run(sessionSendSolution({ sqId: e.sq_id }))
    }
    select(qKey(list[0].sq_id))
  }

  // ---- the primary action and its lock --------------------------------------------------------
  const lock = createLock()
  const lockOn = ref(false)
  async function runAction(a: PrimaryAction) {
    switch (a.runs) {
      case 'closeStations':
        await closeStations()
        break
      case 'closeUnit':
        if (openBlock.value !== null) await closeUnit(openBlock.value)
        break
      case 'closeQuestion':
        if (a.sqId !== null) await closeQuestion(a.sqId)
        break
      case 'next':
        await nextQuestion()
        break
      case 'startDiscussion':
        if (a.target) select(a.target.key)
        break
      case 'reveal':
        await revealSmart(a.sqId)
        break
      case 'askAgain':
        await askAgainRun()
        break
      case 'open':
        await openSelection()
        break
      default:
        break
    }
  }
  function weiter(viaKey = false) {
    const a = action.value
    if (!a || a.disabled || lock.locked) return
    if (!lock.take()) return
    lockOn.value = true
    setTimeout(() => (lockOn.value = false), 700)
    // Space and the remote's main key run the next question where the action is click-only.
    if (viaKey && a.clickOnly) void nextQuestion()
    else void runAction(a)
  }

  // ---- pause, presenting, language, joining ---------------------------------------------------
  const presentingBusy = ref(false)
  async function setPause(p: boolean, talk: boolean) {
    try {
      await sessionPause({ paused: p, talk })
    } catch (e) {
      fail(e)
      return false
    }
    paused.value = p
    presenting.value = p && talk
    if (nodeInfo.value) {
      try {
        current.value = (await sessionCurrent()) ?? current.value
      } catch {
        /* keep what we had */
      }
      await loadNodeInfo()
    }
    return true
  }
  async function togglePresenting() {
    if (presenting.value) return setPause(false, true)
    presentingBusy.value = true
    try {
      if (stationsOpen.value) await run(sessionCloseStations())
      if (openBlock.value !== null) await run(sessionCloseUnit({ complexId: openBlock.value }))
      if (openSq.value !== null) await run(model.closeQuestion(openSq.value))
      await run(sessionDismissDiscussion())
      await setPause(true, true)
    } finally {
      presentingBusy.value = false
    }
  }
  // Opening something ends a pause.
  watch(somethingOpen, (o) => {
    if (o && paused.value && !presentingBusy.value) void setPause(false, presenting.value)
  })

  const langBusy = ref(false)
  async function cycleLanguage() {
    const nextLang = nextLanguage(questionLang.value, contentLangCodes())
    langBusy.value = true
    try {
      await sessionSetQuestionLang({ lang: nextLang })
      questionLang.value = nextLang
    } catch (e) {
      fail(e)
    } finally {
      langBusy.value = false
    }
  }
  watch(
    () => snap.question_lang,
    (l) => {
      if (l && l !== questionLang.value) questionLang.value = l
    },
  )
  watch(questionLang, () => void loadNodeInfo())

  async function toggleDiscussionRound() {
    const on = !discussionRound.value
    if (await run(sessionSetBeamerOnly({ on }).then(() => true))) discussionRound.value = on
  }
  const toggleJoin = () => run(sessionSetJoinClosed({ closed: !snap.join_closed }))
  const toggleReview = () => run(sessionSetReview({ on: !snap.review }))
  async function podium(show: boolean, names: boolean) {
    const r = await run(sessionPodium({ show, names }))
    if (show && r !== undefined && !(r?.places?.length ?? 0)) hooks.notify({ type: 'warning', message: hooks.t('lp.status.podiumEmpty') })
  }
  const excludeQuestion = (sqId: number, excluded: boolean) => run(sessionExcludeQuestion({ sqId, excluded }))

  async function suspend() {
    const ok = await hooks.confirm({
      title: hooks.t('lp.status.suspendTitle'),
      message: hooks.t('lp.status.suspendText'),
      ok: hooks.t('lp.status.suspend'),
      cancel: hooks.t('lp.status.cancel'),
      color: 'warning',
    })
    if (!ok) return
    if (await run(sessionSuspend().then(() => true))) {
      current.value = null
      hooks.back()
    }
  }
  async function end() {
    const wasProbe = probe.value
    const id = sessionId.value
    const ok = await hooks.confirm({
      title: hooks.t(wasProbe ? 'lp.status.endProbeTitle' : 'lp.status.endTitle'),
      message: wasProbe ? hooks.t('lp.status.endProbeText') : undefined,
      ok: hooks.t(wasProbe ? 'lp.status.endDiscard' : 'lp.status.end'),
      cancel: hooks.t('lp.status.cancel'),
      color: 'negative',
    })
    if (!ok) return
    if (!(await run(model.end().then(() => true)))) return
    picked.value = ''
    current.value = null
    hooks.back()
    if (!wasProbe && id !== null)
      hooks.notify({
        type: 'positive',
        message: hooks.t('lp.status.ended'),
        timeout: 10_000,
        actions: [{ label: hooks.t('lp.status.openAnalysis'), color: 'white', handler: () => hooks.go('/cockpit/archive', { session: String(id) }) }],
      })
  }

  // ---- picked name, relay ---------------------------------------------------------------------
  const picked = ref('')
  let pickedTimer: ReturnType<typeof setTimeout> | null = null
  function onPicked(label: string) {
    picked.value = label
    if (pickedTimer) clearTimeout(pickedTimer)
    pickedTimer = setTimeout(() => (picked.value = ''), 5000)
  }
  watch(
    () => snap.phase,
    (ph) => {
      if (ph === 'ended') picked.value = ''
    },
  )
  const relayLost = ref(false)
  const relayReason = ref<string | null>(null)
  function onRelay(connected: boolean, reason: string | null) {
    const wasLost = relayLost.value
    if (reason === 'replaced' && relayReason.value !== 'replaced')
      hooks.notify({ type: 'warning', message: hooks.t('lp.status.relayReplaced'), caption: hooks.t('lp.status.relayReplacedTip'), timeout: 0, actions: [{ icon: 'close', color: 'white' }] })
    if (wasLost && connected) hooks.notify({ type: 'positive', message: hooks.t('lp.status.relayRestored') })
    relayLost.value = !connected
    relayReason.value = reason
  }

  // ---- the wall's hooks (set by the wall module) ---------------------------------------------
  const wallHooks = {
    afterUnitClosed: (_id: number) => {},
    afterReveal: () => {},
  }

  // ---- the phone remote ---------------------------------------------------------------------
  // Active while a phone is logged in (or its login code is open); every change of what the
  // remote should show is pushed to it.
  const remoteActive = ref(false)
  async function readRemote() {
    try {
      const st = await fernStatus()
      remoteActive.value = st.angemeldet || st.code_offen
    } catch {
      remoteActive.value = false
    }
  }
  watch(running, (r) => {
    if (!r) remoteActive.value = false
  })
  const remoteState = computed(() => {
    if (!running.value) return { session: false }
    const list = nav.value
    const i = list.findIndex((r) => r.key === selectedKey.value)
    const a = action.value
    const open = openSq.value !== null ? snap.playlist.find((e) => e.sq_id === openSq.value) : null
    return {
      session: true,
      titel: selectedRow.value?.title ?? (selectedGhost.value ? locField(selectedGhost.value.title, selectedGhost.value.titles_json, 'title', questionLang.value) : ''),
      position: i >= 0 ? hooks.t('lp.remote.position', { n: i + 1, m: list.length }) : '',
      haupt: a ? hooks.t(a.label) : '',
      hauptAus: !a || a.disabled,
      vor: i >= 0 ? i < list.length - 1 : list.length > 0,
      zurueck: i > 0,
      aufloesen: !!reveal.value,
      offen: open?.title ?? '',
      antworten: open ? open.answers : null,
      teilnehmende: open ? expectedAnswers(snap, open.sq_id) : null,
    }
  })
  // Worked out only while a remote listens: without one a snapshot costs it nothing.
  let lastRemote = ''
  watch(
    () => (remoteActive.value ? JSON.stringify(remoteState.value) : ''),
    (json) => {
      if (!json || json === lastRemote) return
      lastRemote = json
      fernStand({ stand: JSON.parse(json) }).catch(() => {})
    },
  )

  // ---- the start dialog's steering, used once both the session and the tree are known -------
  watch(
    () => [rows.value.length, treeLoaded.value] as const,
    () => {
      const v = startSteuerung.vorgabe
      if (!v || !rows.value.length || !treeLoaded.value) return
      startSteuerung.vorgabe = null
      // Bookmarks in the order the start dialog gave, without repeats.
      const keys: string[] = []
      for (const id of v.itemIds) {
        const r = rows.value.find((x) => !x.sub && x.kind !== 'd' && x.status === 'queued' && x.sqs.some((e) => e.playlist_item_id === id))
        if (r && !keys.includes(r.key)) keys.push(r.key)
      }
      if (v.mode === 'random') startRandom({ name: v.name, limit: v.limit, keys: null, itemIds: [...v.itemIds] })
      else if (keys.length) {
        marks.value = keys
        steerMode.value = 'marks'
      }
    },
  )

  // ---- the one-second clock -----------------------------------------------------------------
  const tick = setInterval(() => (now.value = Date.now()), 1000)
  onScopeDispose(() => {
    clearInterval(tick)
    if (pickedTimer) clearTimeout(pickedTimer)
  })

  const elapsedS = computed(() => {
    const base = nodeInfo.value?.time_s ?? 0
    return paused.value ? base : base + Math.max(0, (now.value - nodeInfoAt.value) / 1000)
  })
  const expected = computed(() => (openSq.value !== null ? expectedAnswers(snap, openSq.value) : 0))
  const openAnswers = computed(() => snap.playlist.find((e) => e.sq_id === openSq.value)?.answers ?? 0)

  // Running starts (again): read the session afresh.
  watch(
    () => snap.phase,
    (ph, old) => {
      if (ph && ph !== 'ended' && (old === 'ended' || current.value === null)) void startUp()
    },
  )

  return {
    model,
    snapshot: snap,
    einfach,
    experte,
    hooks,
    fail,
    run,
    // session
    current,
    running,
    sessionId,
    probe,
    nodeInfo,
    items,
    nodes,
    treeLoaded,
    nextBeyond,
    discussionRound,
    questionLang,
    paused,
    presenting,
    presentingBusy,
    langBusy,
    startUp,
    loadTree,
    // rows
    rows,
    treeRows,
    hasTree,
    collapsed,
    toggleFold,
    goTo,
    clickTreeRow,
    wallDiscussion,
    selectedGhost,
    itemOfKey,
    appendSection,
    appendGhost,
    toggleTreeMark,
    pinGhost,
    setTreePriority,
    randomFromNode,
    addDialog,
    openAdd,
    treeRoot,
    ensurePoolSection,
    poolAdded,
    poolClosed,
    addFromPlaylist,
    rowByKey,
    expanded,
    selectedKey,
    selectedRow,
    selectedSq,
    select,
    step,
    nav,
    stationsOpen,
    openBlock,
    openSq,
    somethingOpen,
    priorityOf,
    // steering
    steerMode,
    marks,
    markNumbers,
    toggleMark,
    pinnedKey,
    randomRun,
    drawnKey,
    setSteer,
    startRandom,
    endRandom,
    prios,
    next,
    nextKey,
    reveal,
    askAgain,
    action,
    nextSection,
    lastRunning,
    // actions
    weiter,
    lockOn,
    nextQuestion,
    revealSmart,
    revealAll,
    revealAllList,
    closeQuestion,
    closeUnit,
    closeStations,
    askAgainRun,
    appendNextSection,
    addExitTicket,
    dismissDiscussion,
    excludeQuestion,
    setPlenumSaver,
    wallHooks,
    // timer
    useTimer,
    timerSec,
    timerLock,
    ring,
    deadlineRuns,
    extend,
    toZero,
    plannedSeconds,
    // status
    setPause,
    togglePresenting,
    cycleLanguage,
    toggleDiscussionRound,
    toggleJoin,
    toggleReview,
    podium,
    suspend,
    end,
    picked,
    onPicked,
    relayLost,
    relayReason,
    onRelay,
    remoteActive,
    remoteState,
    elapsedS,
    expected,
    openAnswers,
    now,
    dKey,
  }
}

export type LivePage = ReturnType<typeof createLivePage>
export type LiveContext = LivePage & { wall: Wall; feed: Feed }
export const LIVE_KEY: InjectionKey<LiveContext> = Symbol('hallwerk.live')

export function provideLive(page: LiveContext) {
  provide(LIVE_KEY, page)
}
export function useLive() {
  const p = inject(LIVE_KEY)
  if (!p) throw new Error('useLive outside the live page')
  return p
}
