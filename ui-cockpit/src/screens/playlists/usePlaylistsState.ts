// The playlists page's state: the main playlists, the tree of the one selected, what is
// selected in it and what follows from the selection.
import { computed, ref, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { useI18n } from 'vue-i18n'
import type { CourseRow, PlaylistRoot, PlaylistTreeData, QuestionRow, SuspendedSessionRow, TopicNode } from '@hallwerk/bridge'
import { renderMarkdown } from '@hallwerk/ui-common/renderMarkdown'
import { useArchivWechsel } from '../../lists/archiv'
import { useHwx } from '../../lists/useHwx'
import { useStaffelstab } from '../bank/staffelstab/useStaffelstab'
import { usePref } from '../../prefs/usePrefs'
import { useModus } from '../../shared/useModus'
import { useContentLang } from '../../shared/useContentLang'
import { useSampleVisibility } from '../../shared/useSampleVisibility'
import { useWorkflowHelp } from '../../shared/freigabe'
import { onRefocus } from '../../composables/useSecondWindow'
import { nextMark, useLiveRunning } from '../../live/useLiveSession'
import { buildRows, canGroup, childrenOf, clickSelect, emptySelection, idOfKey, indexOf, nodeKey, pausedSessionOf, pendingMarks, rootOf, selectedItemIds, selectedNodeIds, targetNode, type Selection, type TreeRow } from './model'
import { useAufklappMerk } from './useAufklappMerk'
import { useSpontan } from './useSpontan'
import { useConnectionMode } from '../connection/useConnectionMode'
import { fail } from './notify'
import { sessionSuspendedList } from '@hallwerk/client/archive'
import { playlistRoots, playlistTree, playlistUsedItems } from '@hallwerk/client/playlists'
import { questionGet } from '@hallwerk/client/questions'

export function usePlaylistsState() {
  const { t } = useI18n()
  const route = useRoute()
  const router = useRouter()
  const { experte } = useModus()
  const { locRoot, locNode, locMeta, locQuestion, contentLang } = useContentLang()
  const { keepEntry, zumAusprobieren, probeZuerst, wechsel } = useSampleVisibility()
  const { onArchiveChange, signalArchiveChange } = useArchivWechsel()
  const { exportHwx, pickHwx, importing, summary, without, importFehler } = useHwx()
  const stab = useStaffelstab()
  const selStab = computed(() => stab.fuer('playlist', selectedRow.value?.id))
  const stabSperre = computed(() => (selStab.value?.inhaber === 'andere' ? t('stab.sperreAndere', { name: selStab.value.partner || '?' }) : null))
  function stabWeitergeben(lese: boolean) {
    const r = selectedRow.value
    if (r) void stab.weitergeben('playlist', r.id, r.name, { lese })
  }
  const { liveRunning } = useLiveRunning()
  const { laeuft, spontaneSession } = useSpontan()
  const { wegFuerSession } = useConnectionMode()
  const { zeigen } = useWorkflowHelp()

  const selectedRoot = usePref('playlists.selectedRoot')
  const listCollapsed = usePref('playlists.listCollapsed')
  const previewCollapsed = usePref('playlists.previewCollapsed')
  const previewWidth = usePref('playlists.previewWidth')
  const questionLangPref = usePref('playlists.questionLang')
  if ((previewWidth.value ?? 0) < 260) previewWidth.value = 260


  const roots = ref<PlaylistRoot[]>([])
  const extraShown = ref<number | null>(null)
  const tree = ref<PlaylistTreeData>({ nodes: [], items: [], progress: [] })
  const used = ref(new Set<number>())
  const suspended = ref<SuspendedSessionRow[]>([])
  const collapsed = ref(new Set<number>())
  const sel = ref<Selection>(emptySelection())
  const showArchived = ref(false)
  const search = ref('')
  const courses = ref<CourseRow[]>([])
  const topics = ref<TopicNode[]>([])
  const preview = ref<QuestionRow | null>(null)
  const workEl = ref<HTMLElement | null>(null)
  const tableRef = ref<{ filteredSortedRows?: PlaylistRoot[]; computedRows?: PlaylistRoot[] } | null>(null)

  const { wiederherstellen } = useAufklappMerk(collapsed, () => selectedRoot.value)

  const shownRoots = computed(() =>
    probeZuerst(
      roots.value
        .filter((r) => r.id === extraShown.value || (keepEntry(r, 'playlist') && (showArchived.value || !r.archived)))
        .map((r) => locRoot(r) as PlaylistRoot),
    ),
  )
  const selectedRow = computed(() => roots.value.map((r) => locRoot(r) as PlaylistRoot).find((r) => r.id === selectedRoot.value) ?? null)

  async function loadList(): Promise<void> {
    try {
      roots.value = (await playlistRoots()) ?? []
    } catch (e) {
      fail(e)
      return
    }
    const ids = new Set(shownRoots.value.map((r) => r.id))
    if (selectedRoot.value !== null && !ids.has(selectedRoot.value)) selectedRoot.value = null
    if (selectedRoot.value === null && shownRoots.value.length) selectedRoot.value = shownRoots.value[0].id
  }

  async function loadTree(): Promise<void> {
    const id = selectedRoot.value
    if (id === null) {
      tree.value = { nodes: [], items: [], progress: [] }
      return
    }
    try {
      const data = (await playlistTree({ rootId: id })) ?? { nodes: [], items: [], progress: [] }
      if (selectedRoot.value !== id) return
      tree.value = data
      wiederherstellen(data.nodes)
      const [u, s] = await Promise.all([playlistUsedItems({ rootId: id }), sessionSuspendedList()])
      used.value = new Set(u ?? [])
      suspended.value = s ?? []
    } catch (e) {
      fail(e)
    }
    const keys = new Set(rows.value.map((r) => r.key))
    if (sel.value.anchor && !keys.has(sel.value.anchor)) sel.value = emptySelection()
    else sel.value = { anchor: sel.value.anchor, extra: sel.value.extra.filter((k) => keys.has(k)) }
  }

  async function reloadAll(): Promise<void> {
    await loadList()
    await loadTree()
  }

  watch(selectedRoot, () => {
    sel.value = emptySelection()
    void loadTree()
  })
  watch(wechsel, () => void loadList())
  onArchiveChange('playlist', () => void loadList())
  onRefocus(() => void reloadAll())


  const paused = computed(() => pausedSessionOf(suspended.value, selectedRoot.value))
  const pausedOf = (rootId: number) => pausedSessionOf(suspended.value, rootId)
  const rows = computed<TreeRow[]>(() =>
    buildRows(tree.value, {
      collapsed: collapsed.value,
      used: used.value,
      pending: pendingMarks(tree.value, paused.value, collapsed.value),
      isSample: !!selectedRow.value?.is_sample,
      locNode,
      locMeta,
    }),
  )
  const root = computed(() => rootOf(tree.value) ?? null)
  const rootKey = computed(() => (root.value ? nodeKey(root.value.id) : null))
  const rootName = computed(() => (root.value ? String(locNode(root.value).name) : (selectedRow.value?.name ?? '')))
  const markedKeys = computed(() => new Set(sel.value.extra))
  const anchorItem = computed(() => (sel.value.anchor?.[0] === 'i' ? (indexOf(tree.value).items.get(idOfKey(sel.value.anchor)) ?? null) : null))
  const anchorNode = computed(() => (sel.value.anchor?.[0] === 'n' ? (indexOf(tree.value).nodes.get(idOfKey(sel.value.anchor)) ?? null) : null))
  const anchorLoc = computed(() => (anchorNode.value ? locNode(anchorNode.value) : null))
  const anchorIsRoot = computed(() => !!anchorNode.value && anchorNode.value.parent_id === null)
  const anchorRowName = computed(() => {
    const r = rows.value.find((x) => x.key === sel.value.anchor)
    return r?.type === 'item' ? r.title : r?.type === 'node' ? r.name : ''
  })
  const sectionOrBlock = computed(() => !!anchorNode.value && anchorNode.value.parent_id !== null)
  const selItems = computed(() => selectedItemIds(rows.value, sel.value))
  const selNodes = computed(() => selectedNodeIds(tree.value, rows.value, sel.value).filter((id) => id !== root.value?.id))
  const selItemTitles = computed(() => selItems.value.map((id) => String(locMeta(indexOf(tree.value).items.get(id)!).title)))
  const groupable = computed(() => canGroup(tree.value, selItems.value))
  const target = computed(() => targetNode(tree.value, sel.value.anchor))
  const targetName = computed(() => {
    const n = target.value !== null ? indexOf(tree.value).nodes.get(target.value) : undefined
    return n ? String(locNode(n).name) : ''
  })
  const piPossible = computed(() => {
    const i = anchorItem.value
    if (!i || !['mc_single', 'mc_multi'].includes(i.qtype)) return false
    return indexOf(tree.value).nodes.get(i.playlist_id)?.kind !== 'complex'
  })
  const mark = computed(() => (root.value ? nextMark(tree.value, used.value) : null))
  const directScenarios = computed(() =>
    anchorNode.value ? childrenOf(tree.value, anchorNode.value.id).flatMap((c) => (c.type === 'item' ? [c.item.scenario_id] : [])) : [],
  )
  const nodeText = computed(() => {
    const n = anchorLoc.value
    if (!n) return ''
    const parts = [n.scenario_md, n.preamble_md].filter((s): s is string => !!s && !!s.trim()).map((s) => renderMarkdown(s))
    return parts.join('<hr>')
  })

  function onSelect(row: TreeRow, e: MouseEvent): void {
    sel.value = clickSelect(rows.value, sel.value, row.key, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey }, rootKey.value)
  }

  function toggleCollapse(id: number): void {
    const next = new Set(collapsed.value)
    if (!next.delete(id)) next.add(id)
    collapsed.value = next
  }

  watch(
    () => anchorItem.value?.question_id,
    async (qid) => {
      preview.value = null
      if (qid === undefined) return
      try {
        const q = await questionGet({ id: qid })
        if (q && anchorItem.value?.question_id === qid) preview.value = locQuestion(q) as QuestionRow
      } catch {
        /* no preview */
      }
    },
  )

  return {
    t, route, router, experte, locRoot, locNode, locMeta, locQuestion, contentLang, keepEntry, zumAusprobieren,
    probeZuerst, wechsel, onArchiveChange, signalArchiveChange, exportHwx, pickHwx, importing, summary, without, importFehler,
    stab, selStab, stabSperre, stabWeitergeben, liveRunning, laeuft, spontaneSession, wegFuerSession, zeigen,
    selectedRoot, listCollapsed, previewCollapsed, previewWidth, questionLangPref, roots, extraShown, tree, used,
    suspended, collapsed, sel, showArchived, search, courses, topics, preview, workEl, tableRef, wiederherstellen,
    shownRoots, selectedRow, loadList, loadTree, reloadAll, paused, pausedOf, rows, root, rootKey, rootName,
    markedKeys, anchorItem, anchorNode, anchorLoc, anchorIsRoot, anchorRowName, sectionOrBlock, selItems, selNodes,
    selItemTitles, groupable, target, targetName, piPossible, mark, directScenarios, nodeText, onSelect,
    toggleCollapse
  }
}
export type PlaylistsState = ReturnType<typeof usePlaylistsState>
