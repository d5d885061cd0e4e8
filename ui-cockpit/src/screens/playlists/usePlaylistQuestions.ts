// A playlist's questions: editing, a new one in place, notes and scenarios.
import { computed, ref } from 'vue'
import type { ScenarioRow } from '@hallwerk/bridge'
import { itemKey, nearestTopic, type TreeRow } from './model'
import { fail } from './notify'
import { readRaw, writeRaw } from '@hallwerk/ui-common/storage'
import { playlistAddQuestions } from '@hallwerk/client/playlists'
import { scenarioGet } from '@hallwerk/client/scenarios'
import type { PlaylistsState } from './usePlaylistsState'

export function usePlaylistQuestions(st: PlaylistsState) {
  const { tree, sel, selectedRow, loadTree, reloadAll, anchorItem, anchorNode, target } = st

  const editorOpen = ref(false)
  const editorQuestion = ref<number | null>(null)
  const editorTopic = ref<number | null>(null)
  const editorItem = ref<number | null>(null)
  const newTarget = ref<number | null>(null)
  function editQuestion(): void {
    const i = anchorItem.value
    if (!i) return
    editorQuestion.value = i.question_id
    editorItem.value = i.id
    editorTopic.value = null
    newTarget.value = null
    editorOpen.value = true
  }

  const NEW_TOPIC_KEY = 'hw.playlistNewQuestionTopic'
  function storedNewTopic(): number | null {
    try {
      const n = Number(readRaw(NEW_TOPIC_KEY))
      return Number.isInteger(n) && n > 0 ? n : null
    } catch {
      return null
    }
  }
  const topicPickOpen = ref(false)
  const newTopicPreselect = computed(() => (target.value !== null ? (nearestTopic(tree.value, target.value) ?? selectedRow.value?.topic_id ?? null) : null))
  function newQuestionHere(): void {
    if (target.value === null) return
    newTarget.value = target.value
    topicPickOpen.value = true
  }
  function topicPicked(topicId: number | null): void {
    if (topicId === null) return
    try {
      writeRaw(NEW_TOPIC_KEY, String(topicId))
    } catch {
      /* storage unavailable */
    }
    editorQuestion.value = null
    editorItem.value = null
    editorTopic.value = topicId
    editorOpen.value = true
  }
  async function editorSaved(id: number): Promise<void> {
    const into = newTarget.value
    newTarget.value = null
    if (editorQuestion.value !== null || into === null) {
      await loadTree()
      return
    }
    try {
      await playlistAddQuestions({ playlistId: into, questionIds: [id] })
      await reloadAll()
      const item = tree.value.items.filter((i) => i.playlist_id === into && i.question_id === id).pop()
      if (item) sel.value = { anchor: itemKey(item.id), extra: [] }
    } catch (e) {
      fail(e)
    }
  }

  const merkOpen = ref(false)
  const merkQuestion = ref<number | null>(null)
  const merkItem = ref<number | null>(null)
  const merkTitle = ref('')
  function openItemNote(r: TreeRow): void {
    if (r.type !== 'item') return
    merkQuestion.value = r.question_id
    merkItem.value = r.id
    merkTitle.value = r.title
    merkOpen.value = true
  }

  const scenarioOpen = ref(false)
  const scenarioRow = ref<ScenarioRow | null>(null)
  async function editScenario(): Promise<void> {
    const id = anchorNode.value?.scenario_id
    if (!id) return
    try {
      scenarioRow.value = await scenarioGet({ id })
      scenarioOpen.value = true
    } catch (e) {
      fail(e)
    }
  }

  return {
    editorOpen, editorQuestion, editorTopic, editorItem, newTarget, editQuestion, NEW_TOPIC_KEY, storedNewTopic,
    topicPickOpen, newTopicPreselect, newQuestionHere, topicPicked, editorSaved, merkOpen, merkQuestion, merkItem,
    merkTitle, openItemNote, scenarioOpen, scenarioRow, editScenario
  }
}
export type PlaylistQuestions = ReturnType<typeof usePlaylistQuestions>
