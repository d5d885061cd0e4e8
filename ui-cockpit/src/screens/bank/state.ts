// Two small states of the pool, one instance per window: which topics stand open, and which
// archived or noted things the lists show.
import { reactive, ref } from 'vue'

const expanded = ref<number[]>([])
export function useThemenAufklappung() {
  return { expanded }
}

const ansicht = reactive({ showArchived: false, showArchivedTopics: false, showArchivedScenarios: false, nurMitNotiz: false })
export function usePoolAnsicht() {
  return ansicht
}
