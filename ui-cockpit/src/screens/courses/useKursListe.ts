// The course register as the courses page uses it: every course in the stored order,
// archived and sample courses included, and the commands that change one.
import { ref } from 'vue'
import { courseCreate, courseDelete, courseDuplicate, courseList, courseMove, courseSetArchived, courseUpdate } from '@hallwerk/client/courses'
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
    rows.value = (await courseList()) ?? []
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
    anlegen: (f: KursFelder) => courseCreate(f),
    aendern: (id: number, f: KursFelder) => courseUpdate({ id, ...f }),
    duplizieren: (id: number, newName: string | null) => courseDuplicate({ id, newName }),
    verschieben: (id: number, position: number) => courseMove({ id, position }),
    archivieren: (id: number, archived: boolean) => courseSetArchived({ id, archived }),
    loeschen: (id: number) => courseDelete({ id }),
  }
}
