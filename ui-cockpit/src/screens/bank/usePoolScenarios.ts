// The scenarios of the pool page: editing them and attaching questions.
import { computed, ref } from 'vue'
import { Dialog } from 'quasar'
import type { ScenarioRow } from '@hallwerk/bridge'
import { compareNames } from '../../shared/sortierung'
import { fehler, gut } from './util'
import { questionsSetScenario } from '@hallwerk/client/questions'
import type { PoolState } from './usePoolState'
import type { PoolLoading } from './usePoolLoading'

export function usePoolScenarios(st: PoolState, ld: PoolLoading) {
  const { t, locScenario, scenarioFilter, scenarios, marked } = st
  const { reload } = ld

  const scenarioDlg = ref(false)
  const scenarioEdit = ref<ScenarioRow | null>(null)
  function editScenario(s: ScenarioRow | null) {
    scenarioEdit.value = s
    scenarioDlg.value = true
  }
  const unarchivedScenarios = computed(() => scenarios.value.filter((s) => !s.archived))
  const scenarioSelectOptions = computed(() => [
    { value: 'none', label: t('pool.withoutScenario') },
    ...[...scenarios.value].sort((a, b) => compareNames(a.title, b.title)).map((s) => ({ value: s.id, label: locScenario(s).title })),
  ])
  function chip(s: ScenarioRow) {
    scenarioFilter.value = scenarioFilter.value === s.id ? null : s.id
  }
  function assignScenario() {
    const list = unarchivedScenarios.value
    Dialog.create({
      title: t('pool.assignScenario'),
      message: t('pool.assignScenarioMsg', { n: marked.value.length }, marked.value.length),
      options: {
        type: 'radio',
        model: String(typeof scenarioFilter.value === 'number' ? scenarioFilter.value : (list[0]?.id ?? '')),
        items: list.map((s) => ({ label: locScenario(s).title, value: String(s.id) })),
      },
      cancel: { label: t('common.cancel') },
      ok: { label: t('common.ok') },
    }).onOk(async (id: string) => {
      try {
        const n = await questionsSetScenario({ ids: marked.value, scenarioId: Number(id) })
        gut(t('pool.scenarioAssignedMsg', { n }, n))
        await reload()
      } catch (e) {
        fehler(e)
      }
    })
  }
  async function clearScenario() {
    try {
      const n = await questionsSetScenario({ ids: marked.value, scenarioId: null })
      gut(t('pool.scenarioClearedMsg', { n }, n))
      await reload()
    } catch (e) {
      fehler(e)
    }
  }

  return {
    scenarioDlg, scenarioEdit, editScenario, unarchivedScenarios, scenarioSelectOptions, chip, assignScenario,
    clearScenario
  }
}
export type PoolScenarios = ReturnType<typeof usePoolScenarios>
