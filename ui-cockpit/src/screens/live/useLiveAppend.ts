// Taking more into the running session: the section for questions added later, rows of the
// tree, an exit ticket.
import { ref, watch } from 'vue'
import type { PlaylistItem } from '@hallwerk/bridge'
import { usePref } from '../../prefs/usePrefs'
import { cKey, isPlayed, qKey } from './rows'
import { ghostAndAfter, itemsBelow } from './tree'
import { childrenOf as childrenOfTree, subtreeItems, type TreeRow } from '../playlists/model'
import { sessionAppendPlaylistItems } from '@hallwerk/client/live'
import { playlistAddQuestions, playlistCreate, playlistDelete, playlistItemsSetPriority, playlistNodeCopyTo, playlistTree } from '@hallwerk/client/playlists'
import { vorlageAbschlussTicket } from '@hallwerk/client/questions'
import type { LiveCore } from './core'
import type { LiveRows } from './useLiveRows'
import type { Steering } from './useSteering'

export function useLiveAppend(x: { core: LiveCore; rows: LiveRows; steer: Steering }) {
  const c = x.core
  const r = x.rows
  const s = x.steer
  const { snap, hooks, fail, run } = c
  const { current, nodeInfo, items, nodes, treeRoot, loadTree, loadNextBeyond, rows, hasTree, itemOfKey, select, expectKey } = r
  const { pinnedKey, toggleMark, startRandom, addMark } = s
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
    expectKey(key)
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


  return {
    contentLang, ensureAddedSection, dropIfEmpty, appendFromSection, addDialog, openAdd, ensurePoolSection, poolAdded,
    poolClosed, addFromPlaylist, inSessionItems, appendItems, treeData, appendSection, appendGhost, toggleTreeMark,
    pinGhost, setTreePriority, randomFromNode, addExitTicket
  }
}
export type LiveAppend = ReturnType<typeof useLiveAppend>
