// The session as the process reports it, its playlist tree, and the rows of the playlist column with
// the selection.
import { computed, reactive, ref, watch } from 'vue'
import type { CurrentSession, NextPlaylistEntry, PlaylistItem, PlaylistNode, PlaylistNodeInfo } from '@hallwerk/bridge'
import { reuseEqual, type PlaylistEntry } from '../../live/useLiveSession'
import { buildRows, cKey, navigable, qKey, type Row } from './rows'
import { INSTANT_ID, liveTreeRows, navigableTree } from './tree'
import { useAufklappMerk } from '../playlists/useAufklappMerk'
import { chainTo, type TreeRow } from '../playlists/model'
import { useContentLang } from '../../shared/useContentLang'
import { sessionNextPlaylistEntries } from '@hallwerk/client/live'
import { playlistNodeInfo, playlistTree } from '@hallwerk/client/playlists'
import type { LiveCore } from './core'

export function useLiveRows(x: { core: LiveCore }) {
  const c = x.core
  const { model, snap, einfach, prios, hooks, run } = c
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
  const expectKey = (key: string) => (awaitedKey = key)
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


  return {
    current, nodeInfo, nodeInfoAt, items, nodes, treeLoaded, nextBeyond, discussionRound, questionLang, paused,
    presenting, running, sessionId, probe, loadNodeInfo, treeRoot, collapsed, loadTree, loadNextBeyond, rows, rowByKey,
    itemById, priorityOf, expanded, selectedKey, selectedRow, locField, wallDiscussion, hasTree, treeRows,
    selectedGhost, itemOfKey, clickTreeRow, goTo, toggleFold, selectedSq, stationsOpen, openBlock, openSq,
    somethingOpen, select, expectKey, nav, step
  }
}
export type LiveRows = ReturnType<typeof useLiveRows>
