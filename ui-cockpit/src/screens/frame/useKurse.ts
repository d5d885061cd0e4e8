// The number of the lecturer's own courses (samples and archived ones do not count).
import { computed, ref } from 'vue'
import { courseList } from '@hallwerk/client/courses'

const anzahl = ref<number | null>(null)

export function useKurse() {
  return {
    kurseVorhanden: computed(() => (anzahl.value ?? 0) > 0),
    async laden(): Promise<void> {
      try {
        const rows = (await courseList()) ?? []
        anzahl.value = rows.filter((c) => !c.is_sample && !c.archived).length
      } catch {
        anzahl.value = 0
      }
    },
  }
}
