// Starting a session from a playlist and resuming a suspended one.
import { computed, ref } from 'vue'
import { startSteuerung } from '../../live/useLiveSession'
import { indexOf, markedItem, startCollection, type StartItem } from './model'
import { prepareArgs, type StartMode, type StartRecord } from './startDialog'
import { fail } from './notify'
import { sessionPrepare } from '@hallwerk/client/sessions'
import { sessionResume } from '@hallwerk/client/suspend'
import type { PlaylistsState } from './usePlaylistsState'
import type { PlaylistsTable } from './usePlaylistsTable'

export function usePlaylistStart(st: PlaylistsState, tbl: PlaylistsTable) {
  const {
    t, router, experte, locNode, locMeta, contentLang, liveRunning, wegFuerSession, selectedRoot, questionLangPref,
    tree, used, selectedRow, loadTree, paused, rows, root, anchorItem, anchorNode, mark
  } = st
  const { pausedTip } = tbl

  const startOpen = ref(false)
  const startNode = ref<number | null>(null)
  const startItems = ref<StartItem[]>([])
  const startMode = ref<StartMode>('auto')
  const startAnchor = ref<number | null>(null)
  const startMark = ref<number | null>(null)
  const startSection = ref<number | null>(null)
  const startName = ref('')
  const starting = ref(false)
  const resuming = ref(false)

  const rootAgg = computed(() => (rows.value[0]?.type === 'node' ? rows.value[0].agg : undefined))
  const startLabel = computed(() => {
    if (paused.value) return t('pl.continue')
    const a = rootAgg.value
    if (!a || a.total === 0 || a.used === 0) return t('pl.start')
    return a.used < a.total ? t('pl.continue') : t('pl.repeat')
  })
  const startTip = computed(() => {
    if (paused.value) return pausedTip(paused.value)
    const a = rootAgg.value ?? { total: 0, used: 0 }
    if (a.used > 0 && a.used < a.total) return t('pl.startOpenTip', { open: a.total - a.used, total: a.total }, a.total)
    if (a.total > 0 && a.used >= a.total) return t('pl.startAllPlayedTip', { total: a.total })
    return t('pl.startTip', { total: a.total })
  })

  function openStart(nodeId: number, mode: StartMode, fromButton: boolean): void {
    if (liveRunning.value) {
      fail({ message: t('pl.sessionRunning') })
      return
    }
    const n = indexOf(tree.value).nodes.get(nodeId)
    if (!n) return
    startNode.value = nodeId
    startSection.value = fromButton && anchorNode.value && anchorNode.value.id !== nodeId ? anchorNode.value.id : null
    startItems.value = startCollection(tree.value, nodeId, { used: used.value, locNode, locMeta })
    startMark.value = markedItem(tree.value, startItems.value, mark.value)
    startMode.value = mode
    startAnchor.value = anchorItem.value?.id ?? null
    startName.value = String(locNode(n).name)
    startOpen.value = true
  }
  const openStartFromButton = (mode: StartMode) => root.value && openStart(root.value.id, mode, true)

  function startButton(): void {
    if (paused.value) void resume()
    else openStartFromButton('auto')
  }

  async function startFromTable(id: number): Promise<void> {
    if (selectedRoot.value !== id) {
      selectedRoot.value = id
      await loadTree()
    }
    if (root.value) openStart(root.value.id, 'auto', false)
  }

  async function onStart(record: StartRecord): Promise<void> {
    if (startNode.value === null) return
    starting.value = true
    try {
      const { relayUrl, saal } = wegFuerSession()
      await sessionPrepare(prepareArgs(record, {
          courseId: selectedRow.value?.course_id ?? null,
          playlistId: startNode.value,
          relayUrl,
          saal,
          expert: experte.value,
          questionLangPref: questionLangPref.value,
          contentLang: contentLang.value,
        }),
      )
      startSteuerung.vorgabe = record.steuerung
      startSteuerung.umfrage = record.umfrage
      startOpen.value = false
      await router.push('/cockpit/live')
    } catch (e) {
      fail(e)
    } finally {
      starting.value = false
    }
  }

  async function resume(): Promise<void> {
    const p = paused.value
    if (!p) return
    if (liveRunning.value) {
      fail({ message: t('pl.sessionRunning') })
      return
    }
    resuming.value = true
    try {
      const { relayUrl, saal } = wegFuerSession()
      await sessionResume({ sessionId: p.id, relayUrl, saal })
      await router.push('/cockpit/live')
    } catch (e) {
      fail(e)
    } finally {
      resuming.value = false
    }
  }

  return {
    startOpen, startNode, startItems, startMode, startAnchor, startMark, startSection, startName, starting, resuming,
    rootAgg, startLabel, startTip, openStart, openStartFromButton, startButton, startFromTable, onStart, resume
  }
}
export type PlaylistStart = ReturnType<typeof usePlaylistStart>
