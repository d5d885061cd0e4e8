// The group arrangements a live session stored for a course.
import { ref } from 'vue'
import { courseGroupSetDelete, courseGroupSetRename, courseGroupSets } from '@hallwerk/client/courses'
import type { GroupSetRow } from '@hallwerk/bridge'

export function useGruppenSets() {
  const rows = ref<GroupSetRow[]>([])
  return {
    rows,
    async laden(courseId: number | null): Promise<void> {
      rows.value = courseId === null ? [] : ((await courseGroupSets({ courseId })) ?? [])
    },
    umbenennen: (id: number, name: string) => courseGroupSetRename({ id, name }),
    loeschen: (id: number) => courseGroupSetDelete({ id }),
  }
}
