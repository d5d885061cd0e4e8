// The group arrangements a live session stored for a course.
import { ref } from 'vue'
import { invoke } from '@hallwerk/ui-common/shell'
import type { GroupSetRow } from '@hallwerk/bridge'

export function useGruppenSets() {
  const rows = ref<GroupSetRow[]>([])
  return {
    rows,
    async laden(courseId: number | null): Promise<void> {
      rows.value = courseId === null ? [] : ((await invoke('course_group_sets', { courseId })) ?? [])
    },
    umbenennen: (id: number, name: string) => invoke('course_group_set_rename', { id, name }),
    loeschen: (id: number) => invoke('course_group_set_delete', { id }),
  }
}
