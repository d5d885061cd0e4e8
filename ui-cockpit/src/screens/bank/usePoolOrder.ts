// The preview's scenarios and moving questions up and down in their topic.
import { computed } from 'vue'
import type { QuestionRow, ScenarioRow } from '@hallwerk/bridge'
import { useRowNav } from '../../lists/navigation'
import { fehler } from './util'
import { questionSwapOrder } from '@hallwerk/client/questions'
import type { PoolState, Row } from './usePoolState'
import type { PoolLoading } from './usePoolLoading'

export function usePoolOrder(st: PoolState, ld: PoolLoading) {
  const {
    locQuestion, selectedTopic, selectedQuestion, search, scenarioFilter, tree, scenarios, current, openScenarios,
    pagination, tableRef, scope, shownRows
  } = st
  const { reload, selectRow } = ld

  const shownScenarios = computed(() => {
    const f = scenarioFilter.value
    const all = scenarios.value
    if (typeof f === 'number') return all.filter((s) => s.id === f)
    if (current.value?.scenario_id) {
      const s = all.find((x) => x.id === current.value!.scenario_id)
      return s ? [s] : []
    }
    const own = all.filter((s) => s.topic_id === selectedTopic.value && !s.archived)
    if (own.length) return own
    let p = tree.value.find((r) => r.id === selectedTopic.value)?.parent_id ?? null
    while (p !== null) {
      const list = all.filter((s) => s.topic_id === p && !s.archived)
      if (list.length) return list
      p = tree.value.find((r) => r.id === p)?.parent_id ?? null
    }
    return []
  })
  const previewQuestion = computed(() => (current.value ? (locQuestion(current.value) as QuestionRow) : null))
  const scenarioOpen = (s: ScenarioRow) => openScenarios.value[s.id] ?? shownScenarios.value.length === 1


  const canMove = computed(() => scope.value === 'topic' && selectedTopic.value !== null && !search.value.trim() && !pagination.value.sortBy)
  function runOf(id: number | null) {
    const list = (tableRef.value?.filteredSortedRows as Row[] | undefined) ?? shownRows.value
    const at = list.findIndex((r) => r.id === id)
    if (at < 0) return null
    const topic = list[at].topic_id
    let a = at
    let b = at
    while (a > 0 && list[a - 1].topic_id === topic) a--
    while (b < list.length - 1 && list[b + 1].topic_id === topic) b++
    return { list, at, a, b }
  }
  const moveState = computed(() => {
    const r = canMove.value ? runOf(selectedQuestion.value) : null
    return { up: !!r && r.at > r.a, down: !!r && r.at < r.b }
  })
  let moving = false
  async function moveBy(steps: number) {
    if (moving || !canMove.value) return
    const r = runOf(selectedQuestion.value)
    if (!r) return
    const target = Math.max(r.a, Math.min(r.b, r.at + steps))
    if (target === r.at) return
    moving = true
    try {
      const dir = target > r.at ? 1 : -1
      for (let i = r.at; i !== target; i += dir) await questionSwapOrder({ a: r.list[r.at].id, b: r.list[i + dir].id })
      await reload()
    } catch (e) {
      fehler(e)
    } finally {
      moving = false
    }
  }
  const { blurPicker } = useRowNav(
    () => ((tableRef.value?.filteredSortedRows as Row[] | undefined) ?? shownRows.value),
    () => selectedQuestion.value,
    selectRow,
    (d) => void moveBy(d),
  )

  return { shownScenarios, previewQuestion, scenarioOpen, canMove, runOf, moveState, moveBy, blurPicker }
}
export type PoolOrder = ReturnType<typeof usePoolOrder>
