// Loading the pool page's lists: the search, the scenarios, the tree and the chosen question.
import { nextTick, onMounted, onUnmounted, watch } from 'vue'
import { onRefocus } from '../../composables/useSecondWindow'
import { whileShown } from '../../composables/whileShown'
import { earlyAnswer, endEarly, keepAnswer, keptAnswer, poolPageKept, searchFilter } from './poolStart'
import { fehler, topicsTree } from './util'
import { questionGet, questionSearch } from '@hallwerk/client/questions'
import { scenarioList } from '@hallwerk/client/scenarios'
import { reuseEqual } from '../../live/useLiveSession'
import type { QuestionRow, TopicNode } from '@hallwerk/bridge'
import type { PoolState, Row } from './usePoolState'

export function usePoolLoading(st: PoolState) {
  const {
    contentLang, locMeta, samples, ansicht, selectedTopic, selectedQuestion, search, typeFilter, simpleScope,
    scenarioFilter, rows, tree, scenarios, current, marked, treeRef, scope, startAfresh
  } = st

  // Hidden among the kept pages the page loads nothing: a change meanwhile (another window's
  // choice, a language) is loaded when it is shown again. `settling` while it starts afresh.
  let shown = true
  let settling = false
  const live = () => shown && !settling

  // The rows as the page lists them: sample questions the lecturer hid are left out.
  const listRows = (found: QuestionRow[], topics: TopicNode[]) => {
    const hidden = samples.sampleTopicIds(topics)
    return found.filter((q) => samples.keepQuestion(q, hidden)).map((q) => locMeta(q) as Row)
  }

  let reloadRun = 0
  // A search typed changes only the list: the scenarios and the tree stay as last loaded (every
  // other change, and coming back to the window, loads them again).
  async function reload(onlySearch = false) {
    const my = ++reloadRun
    const topic = selectedTopic.value
    const scenarioStep = (async () => {
      if (onlySearch) return
      if (topic === null) {
        if (scenarios.value.length) scenarios.value = []
        scenarioFilter.value = null
        return
      }
      try {
        const args = { topicId: topic, includeArchived: ansicht.showArchivedScenarios }
        const list = (await (earlyAnswer('scenario_list', args) ?? scenarioList(args))) ?? []
        keepAnswer('scenario_list', args, list)
        if (list.length || scenarios.value.length) scenarios.value = reuseEqual(scenarios.value, list)
        if (typeof scenarioFilter.value === 'number' && !scenarios.value.some((s) => s.id === scenarioFilter.value)) scenarioFilter.value = null
      } catch (e) {
        fehler(e)
      }
    })()
    // Only a scenario filter makes the search wait for the scenario list (it gives the search
    // topic); otherwise the three commands run at once.
    if (typeof scenarioFilter.value === 'number') await scenarioStep
    const f = scenarioFilter.value
    const searchTopic = typeof f === 'number' ? (scenarios.value.find((s) => s.id === f)?.topic_id ?? topic) : topic
    try {
      const args = { filter: searchFilter(search.value, searchTopic, scope.value, typeof f === 'number', typeFilter.value, ansicht.showArchived) }
      let [found, topics] = await Promise.all([earlyAnswer('question_search', args) ?? questionSearch(args), onlySearch && tree.value.length ? tree.value : topicsTree()])
      if (my !== reloadRun) return
      // The development stub answers null for what it does not know.
      found = found ?? []
      topics = topics ?? []
      keepAnswer('question_search', args, found)
      // Equal lists keep the ones held: coming back to the page then draws nothing again.
      rows.value = reuseEqual(rows.value, listRows(found, topics))
      tree.value = reuseEqual(tree.value, topics)
      const listed = new Set(rows.value.map((r) => r.id))
      // Written only when something went: an equal new array would draw the page again.
      if (marked.value.some((id) => !listed.has(id))) marked.value = marked.value.filter((id) => listed.has(id))
      if (selectedTopic.value !== null && !topics.some((x) => x.id === selectedTopic.value)) selectedTopic.value = null
      if (selectedQuestion.value !== null && !listed.has(selectedQuestion.value)) {
        selectedQuestion.value = null
        current.value = null
      } else if (selectedQuestion.value !== null) await loadCurrent()
    } catch (e) {
      fehler(e)
    } finally {
      await scenarioStep
    }
  }
  async function loadCurrent() {
    const id = selectedQuestion.value
    if (id === null) return void (current.value = null)
    try {
      const q = await questionGet({ id })
      if (selectedQuestion.value === id) current.value = q
    } catch (e) {
      fehler(e)
    }
  }
  async function reloadAll() {
    await treeRef.value?.reload()
    await reload()
  }

  let debounce: ReturnType<typeof setTimeout> | undefined
  const cancelSearch = () => clearTimeout(debounce)
  watch(search, () => {
    clearTimeout(debounce)
    if (live()) debounce = setTimeout(() => void reload(true), 200)
  })
  watch(selectedTopic, () => {
    simpleScope.value = 'topic'
    scenarioFilter.value = null
    marked.value = []
    if (live()) void reload()
  })
  watch(scenarioFilter, () => (marked.value = []))
  watch([() => ansicht.showArchived, () => ansicht.showArchivedScenarios, typeFilter, scope, scenarioFilter, contentLang, samples.wechsel], () => {
    if (live()) void reload()
  })
  // The page opened again starts with the lists it showed last (the filters start empty, as
  // then); the commands, begun before the page is drawn, bring them up to date.
  function showKept() {
    const topic = selectedTopic.value
    const found = keptAnswer('question_search', { filter: searchFilter(search.value, topic, scope.value, false, typeFilter.value, ansicht.showArchived) })
    const topics = keptAnswer('topics_tree', {})
    if (!found || !topics) return
    const list = topic === null ? undefined : keptAnswer('scenario_list', { topicId: topic, includeArchived: ansicht.showArchivedScenarios })
    if (list) scenarios.value = list
    rows.value = listRows(found, topics)
    tree.value = topics
  }
  showKept()
  void reload()
  onMounted(() => poolPageKept(true))
  onUnmounted(() => poolPageKept(false))
  // Shown again, the page loads as a new visit does, with the answers begun when its route was
  // entered (the tree asks for its own); the watchers the fresh start sets off load nothing.
  whileShown((again) => {
    shown = true
    if (!again) endEarly()
    else {
      settling = true
      const changed = startAfresh()
      void nextTick(() => {
        settling = false
        cancelSearch()
        // The lists shown stand for other filters: those kept for the fresh ones, if any.
        if (changed) showKept()
        void reload()
        endEarly()
      })
    }
    return () => {
      shown = false
      cancelSearch()
    }
  })
  onRefocus(() => void reloadAll())

  function selectRow(r: Row) {
    selectedQuestion.value = r.id
    void loadCurrent()
  }

  return { reload, loadCurrent, reloadAll, cancelSearch, selectRow }
}
export type PoolLoading = ReturnType<typeof usePoolLoading>
