// The dialogs of a playlist's nodes: properties, sections, blocks, groups and what they change.
import { computed, ref } from 'vue'
import { Dialog } from 'quasar'
import type { PlaylistRoot } from '@hallwerk/bridge'
import { categoryTargets, childrenOf, emptySelection, groupPosition, indexOf, itemKey, newSectionPosition, nodeKey, sharedScenario, type Category } from './model'
import { fail } from './notify'
import { useEinmal } from '../../shared/einmal'
import { playlistCreate, playlistDelete, playlistItemCopy, playlistItemRemove, playlistItemSetPi, playlistItemsMove, playlistItemsSetPriority, playlistMove, playlistNodeCopy, playlistRename, playlistSetComplex, playlistSetNext, playlistSetPool, playlistSetSkipped, playlistUngroup } from '@hallwerk/client/playlists'
import type { PlaylistsState } from './usePlaylistsState'

export function usePlaylistNodeDialogs(st: PlaylistsState) {
  const {
    t, locNode, locMeta, selectedRoot, roots, tree, sel, loadList, loadTree, reloadAll, rows, root, anchorItem,
    anchorNode, sectionOrBlock, selItems, target, piPossible
  } = st

  const propsOpen = ref(false)
  const propsFor = ref<PlaylistRoot | null>(null)
  function openProperties(row: PlaylistRoot | null): void {
    propsFor.value = row ? (roots.value.find((r) => r.id === row.id) ?? null) : null
    propsOpen.value = true
  }
  async function afterProperties(id: number): Promise<void> {
    await loadList()
    if (selectedRoot.value !== id) selectedRoot.value = id
    else await loadTree()
  }

  const sectionOpen = ref(false)
  const renaming = ref(false)
  const sectionInitial = ref('')
  const sectionI18n = ref('{}')
  function openNewSection(): void {
    renaming.value = false
    sectionInitial.value = ''
    sectionI18n.value = '{}'
    sectionOpen.value = true
  }
  function openRename(): void {
    if (!anchorNode.value) return
    renaming.value = true
    sectionInitial.value = anchorNode.value.name
    sectionI18n.value = anchorNode.value.i18n_json || '{}'
    sectionOpen.value = true
  }
  const { laeuft: sectionBusy, einmal } = useEinmal()
  const sectionOk = einmal(async (name: string, i18nJson: string): Promise<void> => {
    try {
      if (renaming.value && anchorNode.value) {
        await playlistRename({ id: anchorNode.value.id, name, i18nJson })
      } else {
        const parent = target.value
        if (parent === null) return
        const position = anchorItem.value ? newSectionPosition(tree.value, anchorItem.value.id) : null
        const id = await playlistCreate({ parentId: parent, name })
        if (position !== null) await playlistMove({ id, parentId: parent, position })
        await playlistRename({ id, name, i18nJson })
      }
      sectionOpen.value = false
      await reloadAll()
    } catch (e) {
      fail(e)
    }
  })

  const blockOpen = ref(false)
  const groupOpen = ref(false)
  const grouping = ref(false)
  async function groupOk(v: { name: string; preamble: string; nameI18n: string; preambleI18n: string }): Promise<void> {
    const ids = selItems.value
    const node = indexOf(tree.value).items.get(ids[0])?.playlist_id
    if (node === undefined) return
    const position = groupPosition(tree.value, ids)
    const scenarioId = sharedScenario(tree.value, ids)
    grouping.value = true
    try {
      const id = await playlistCreate({ parentId: node, name: v.name })
      await playlistRename({ id, name: v.name, i18nJson: v.nameI18n })
      await playlistItemsMove({ itemIds: ids, target: id })
      await playlistMove({ id, parentId: node, position })
      await playlistSetComplex({ id, complex: true, preambleMd: v.preamble || null, scenarioId, i18nJson: v.preambleI18n })
      groupOpen.value = false
      sel.value = { anchor: nodeKey(id), extra: [] }
      await reloadAll()
    } catch (e) {
      fail(e)
      await reloadAll()
    } finally {
      grouping.value = false
    }
  }

  async function dissolve(): Promise<void> {
    if (!sectionOrBlock.value || !anchorNode.value) return
    try {
      await playlistUngroup({ id: anchorNode.value.id })
      sel.value = emptySelection()
      await reloadAll()
    } catch (e) {
      fail(e)
    }
  }
  const dissolveTip = computed(() =>
    anchorNode.value?.kind === 'complex' ? `${t('pl.dissolveBlock')}: ${t('pl.dissolveBlockTip')}` : `${t('pl.dissolveSection')}: ${t('pl.dissolveSectionTip')}`,
  )

  function openPool(): void {
    const n = anchorNode.value
    if (!n || n.kind !== 'section') return
    const m = childrenOf(tree.value, n.id).filter((c) => c.type === 'item').length
    Dialog.create({
      title: t('pl.poolTitle'),
      message: t('pl.poolMessage', { m }),
      prompt: { model: n.pool_n > 0 ? String(n.pool_n) : '', type: 'number', isValid: (v: string) => v === '' || (/^\d+$/.test(v) && Number(v) <= 500) },
      cancel: true,
    }).onOk(async (v: string) => {
      try {
        await playlistSetPool({ id: n.id, n: v === '' ? 0 : Number(v) })
        await loadTree()
      } catch (e) {
        fail(e)
      }
    })
  }

  async function toggleSkip(): Promise<void> {
    const n = anchorNode.value
    if (!n) return
    try {
      await playlistSetSkipped({ id: n.id, skipped: !n.skipped })
      await loadTree()
    } catch (e) {
      fail(e)
    }
  }

  async function togglePi(): Promise<void> {
    const i = anchorItem.value
    if (!i || !piPossible.value) return
    try {
      await playlistItemSetPi({ id: i.id, pi: !i.peer_instruction })
      await loadTree()
    } catch (e) {
      fail(e)
    }
  }

  async function setPriority(ids: number[], priority: Category): Promise<void> {
    if (!ids.length) return
    try {
      await playlistItemsSetPriority({ ids, priority })
      await loadTree()
    } catch (e) {
      fail(e)
    }
  }
  const setCategory = (c: Category) => setPriority(categoryTargets(tree.value, rows.value, sel.value), c)

  async function setNext(on: boolean): Promise<void> {
    if (!root.value) return
    try {
      await playlistSetNext({
        rootId: root.value.id,
        nodeId: on && anchorNode.value ? anchorNode.value.id : null,
        itemId: on && anchorItem.value ? anchorItem.value.id : null,
      })
      await loadTree()
    } catch (e) {
      fail(e)
    }
  }

  function duplicateSelection(): void {
    const i = anchorItem.value
    if (i) {
      void (async () => {
        try {
          const id = await playlistItemCopy({ id: i.id })
          await reloadAll()
          sel.value = { anchor: itemKey(id), extra: [] }
        } catch (e) {
          fail(e)
        }
      })()
      return
    }
    const n = anchorNode.value
    if (!n || n.parent_id === null) return
    Dialog.create({
      title: t(n.kind === 'complex' ? 'pl.dupBlock' : 'pl.dupSection'),
      prompt: { model: t('pl.copyName', { title: String(locNode(n).name) }), type: 'text' },
      cancel: true,
    }).onOk(async (name: string) => {
      try {
        const id = await playlistNodeCopy({ id: n.id, newName: name.trim() || null })
        await reloadAll()
        sel.value = { anchor: nodeKey(id), extra: [] }
      } catch (e) {
        fail(e)
      }
    })
  }

  function deleteNode(id: number, name: string, isRoot: boolean): void {
    Dialog.create({ title: t('pl.delete'), message: t('pl.deleteMessage', { name }), cancel: true, ok: { label: t('pl.delete'), color: 'negative', unelevated: true } }).onOk(async () => {
      try {
        await playlistDelete({ id })
        if (isRoot) {
          if (selectedRoot.value === id) selectedRoot.value = null
          await loadList()
        }
        await loadTree()
      } catch (e) {
        // Perhaps deleted in another window already: the page shows what is stored.
        fail(e)
        await reloadAll()
      }
    })
  }

  function deleteSelection(): void {
    const i = anchorItem.value
    if (i) {
      const index = rows.value.findIndex((r) => r.key === itemKey(i.id))
      Dialog.create({ title: t('pl.removeItem'), message: t('pl.removeMessage', { title: String(locMeta(i).title) }), cancel: true, ok: { label: t('pl.removeItem'), color: 'negative', unelevated: true } }).onOk(async () => {
        try {
          await playlistItemRemove({ id: i.id })
          await reloadAll()
          if (!sel.value.anchor && rows.value.length) sel.value = { anchor: rows.value[Math.min(index, rows.value.length - 1)].key, extra: [] }
        } catch (e) {
          fail(e)
          await reloadAll()
        }
      })
      return
    }
    const n = anchorNode.value
    if (n) deleteNode(n.id, String(locNode(n).name), n.parent_id === null)
  }

  const noteOpen = ref(false)
  const noteId = ref<number | null>(null)
  const noteName = ref('')
  const noteTitle = ref('')
  function openNote(id: number): void {
    const n = indexOf(tree.value).nodes.get(id)
    if (!n) return
    noteId.value = id
    noteName.value = String(locNode(n).name)
    noteTitle.value = t(n.kind === 'root' ? 'pl.noteRoot' : n.kind === 'complex' ? 'pl.noteBlock' : 'pl.noteSection')
    noteOpen.value = true
  }

  return {
    propsOpen, propsFor, openProperties, afterProperties, sectionOpen, renaming, sectionInitial, sectionI18n, sectionBusy,
    openNewSection, openRename, sectionOk, blockOpen, groupOpen, grouping, groupOk, dissolve, dissolveTip, openPool,
    toggleSkip, togglePi, setPriority, setCategory, setNext, duplicateSelection, deleteNode, deleteSelection, noteOpen,
    noteId, noteName, noteTitle, openNote
  }
}
export type PlaylistNodeDialogs = ReturnType<typeof usePlaylistNodeDialogs>
