// The course register as the courses page uses it: every course in the stored order,
// archived and sample courses included, and the commands that change one.
import { ref } from 'vue'
import { invoke } from '@hallwerk/ui-common/shell'
import type { CourseRow } from '@hallwerk/bridge'
import { loadCourseNames } from '../../shared/useContentLang'

export interface KursFelder {
  name: string
  semester: string
  description: string
  purgeAfter: string | null
  i18nJson: string | null
}

export function useKursListe() {
  const rows = ref<CourseRow[]>([])

  async function laden(): Promise<void> {
    rows.value = (await invoke('course_list')) ?? []
    await loadCourseNames()
  }
  // What an edit keeps of the course when only some fields change.
  const felder = (c: CourseRow): KursFelder => ({
    name: c.name,
    semester: c.semester,
    description: c.description ?? '',
    purgeAfter: c.purge_after ?? null,
    i18nJson: c.i18n_json ?? null,
  })

  return {
    rows,
    laden,
    felder,
    anlegen: (f: KursFelder) => invoke('course_create', f),
    aendern: (id: number, f: KursFelder) => invoke('course_update', { id, ...f }),
    duplizieren: (id: number, newName: string | null) => invoke('course_duplicate', { id, newName }),
    verschieben: (id: number, position: number) => invoke('course_move', { id, position }),
    archivieren: (id: number, archived: boolean) => invoke('course_set_archived', { id, archived }),
    loeschen: (id: number) => invoke('course_delete', { id }),
  }
}
