// Moving rows of a playlist, and moving or copying them elsewhere through the picker.
import { computed, ref } from 'vue'
import { emptySelection, indentPlace, itemKey, moveAmongSiblings, nodeKey, outdentPlaces, type Direction, type Place } from './model'
import { fail, info } from './notify'
import { playlistItemPlace, playlistItemsCopyTo, playlistItemsMove, playlistMove, playlistNodeCopyTo, playlistNodeMoveTo, playlistRootCopyInto } from '@hallwerk/client/playlists'
import type { PlaylistsState } from './usePlaylistsState'
import type { PlaylistRoots } from './usePlaylistRoots'

export function usePlaylistMoves(st: PlaylistsState, rts: PlaylistRoots) {
  const {
    t, locNode, selectedRoot, tree, sel, loadTree, reloadAll, rows, root, anchorNode, anchorIsRoot, selItems, selNodes,
    target
  } = st
  const { rootPlace, moveRoot } = rts

  async function applyPlaces(places: Place[]): Promise<void> {
    try {
      for (const p of places) {
        if (p.kind === 'item') await playlistItemPlace({ id: p.id, parentId: p.parentId, position: p.position })
        else await playlistMove({ id: p.id, parentId: p.parentId, position: p.position })
      }
    } catch (e) {
      fail(e)
    }
    await loadTree()
  }

  async function moveAnchor(dir: Direction): Promise<void> {
    if (!sel.value.anchor) return
    if (anchorIsRoot.value && root.value) {
      await moveRoot(root.value.id, dir)
      return
    }
    const p = moveAmongSiblings(tree.value, sel.value.anchor, dir)
    if (p) await applyPlaces([p])
  }
  async function indent(): Promise<void> {
    const p = indentPlace(tree.value, sel.value.anchor)
    if (p) await applyPlaces([p])
  }
  async function outdent(): Promise<void> {
    const places = outdentPlaces(tree.value, sel.value.anchor, selItems.value)
    if (!places) return
    const first = places[0]
    await applyPlaces(places)
    if (first.kind === 'item') sel.value = { anchor: itemKey(first.id), extra: [] }
  }

  const treeMoves = computed(() => {
    const a = sel.value.anchor
    const sib = (dir: Direction) => (a ? (anchorIsRoot.value && root.value ? rootPlace(root.value.id, dir) : moveAmongSiblings(tree.value, a, dir)) : null)
    return [
      { dir: 'top', label: 'pl.moveTop', hint: '', place: sib('top'), run: () => moveAnchor('top') },
      { dir: 'up', label: 'pl.moveUp', hint: '⇧↑', place: sib('up'), run: () => moveAnchor('up') },
      { dir: 'down', label: 'pl.moveDown', hint: '⇧↓', place: sib('down'), run: () => moveAnchor('down') },
      { dir: 'bottom', label: 'pl.moveBottom', hint: '', place: sib('bottom'), run: () => moveAnchor('bottom') },
      { dir: 'out', label: 'pl.outdent', hint: '⇧←', place: outdentPlaces(tree.value, a, selItems.value), run: outdent },
      { dir: 'in', label: 'pl.indent', hint: '⇧→', place: indentPlace(tree.value, a), run: indent },
    ]
  })


  const pickerOpen = ref(false)
  const picker = ref<{ kind: 'items' | 'root' | 'node'; op: 'move' | 'copy'; title: string; ok: string; note: string; exclude: number[] | null }>({
    kind: 'items', op: 'move', title: '', ok: '', note: '', exclude: null,
  })
  const moveLabel = computed(() => {
    if (selItems.value.length) return t('pl.moveItems', { n: selItems.value.length })
    if (selNodes.value.length > 1) return t('pl.moveNodes', { n: selNodes.value.length })
    return t(anchorNode.value?.kind === 'complex' ? 'pl.moveBlock' : 'pl.moveSection')
  })
  const copyLabel = computed(() => {
    if (selItems.value.length) return t('pl.copyItems', { n: selItems.value.length })
    if (anchorIsRoot.value) return t('pl.copyRoot')
    if (selNodes.value.length > 1) return t('pl.copyNodes', { n: selNodes.value.length })
    return t(anchorNode.value?.kind === 'complex' ? 'pl.copyBlock' : 'pl.copySection')
  })
  function openPicker(op: 'move' | 'copy'): void {
    const items = selItems.value
    const kind = items.length ? 'items' : anchorIsRoot.value ? 'root' : 'node'
    const nodes = selNodes.value
    const one = anchorNode.value ? String(locNode(anchorNode.value).name) : ''
    const title =
      kind === 'items'
        ? t(op === 'move' ? 'pl.pickMoveItems' : 'pl.pickCopyItems', { n: items.length }, items.length)
        : kind === 'node' && nodes.length > 1
          ? t(op === 'move' ? 'pl.pickMoveNodes' : 'pl.pickCopyNodes', { n: nodes.length })
          : t(op === 'move' ? 'pl.pickMoveOne' : 'pl.pickCopyOne', { name: one })
    const note =
      kind === 'items' ? t(op === 'move' ? 'pl.moveItemsHint' : 'pl.copyItemsHint') : t(op === 'move' ? (nodes.length > 1 ? 'pl.moveNodesHint' : 'pl.moveNodeHint') : nodes.length > 1 ? 'pl.copyNodesHint' : 'pl.copyNodeHint')
    picker.value = { kind, op, title, ok: t(op === 'move' ? 'pl.move' : 'pl.copy'), note, exclude: kind === 'root' ? [root.value!.id] : kind === 'node' ? nodes : null }
    pickerOpen.value = true
  }
  async function onPick(target: { id: number; label: string; rootId: number }): Promise<void> {
    const { kind, op } = picker.value
    let select: string | null = null
    try {
      if (kind === 'items') {
        const ids = selItems.value
        if (op === 'copy') select = itemKey((await playlistItemsCopyTo({ itemIds: ids, target: target.id }))[0])
        else {
          await playlistItemsMove({ itemIds: ids, target: target.id })
          select = itemKey(ids[0])
        }
      } else if (kind === 'root' && root.value) {
        select = nodeKey(await playlistRootCopyInto({ id: root.value.id, target: target.id }))
      } else {
        for (const id of selNodes.value) {
          if (op === 'copy') {
            const c = await playlistNodeCopyTo({ id, target: target.id, newName: null })
            select ??= nodeKey(c)
          } else {
            await playlistNodeMoveTo({ id, target: target.id })
            select ??= nodeKey(id)
          }
        }
      }
    } catch (e) {
      fail(e)
    }
    sel.value = emptySelection()
    await reloadAll()
    if (target.rootId === selectedRoot.value && select && rows.value.some((r) => r.key === select)) sel.value = { anchor: select, extra: [] }
    else if (target.rootId !== selectedRoot.value) info(t(op === 'copy' ? 'pl.copiedTo' : 'pl.movedTo', { target: target.label }))
  }

  const addOpen = ref(false)

  return {
    applyPlaces, moveAnchor, indent, outdent, treeMoves, pickerOpen, picker, moveLabel, copyLabel, openPicker, onPick,
    addOpen
  }
}
export type PlaylistMoves = ReturnType<typeof usePlaylistMoves>
