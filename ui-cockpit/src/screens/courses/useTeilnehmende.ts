// A course's list of names: listing in reading order, adding, renaming, removing, and
// reading a table in.
import { ref } from 'vue'
import { invoke } from '@hallwerk/ui-common/shell'
import type { ExtractedEntry, ParticipantRow } from '@hallwerk/bridge'
import { sortParticipants } from './model'

export function useTeilnehmende() {
  const rows = ref<ParticipantRow[]>([])

  return {
    rows,
    async laden(courseId: number | null): Promise<void> {
      rows.value = courseId === null ? [] : sortParticipants((await invoke('participant_list', { courseId })) ?? [])
    },
    hinzufuegen: (courseId: number, name: string) => invoke('participant_add', { courseId, name, importRef: null, email: null, note: null }),
    // The reference of the imported list stays; name, e-mail and note are the lecturer's.
    aendern: (p: ParticipantRow, name: string, email: string | null, note: string | null) =>
      invoke('participant_update', { id: p.id, name, importRef: p.import_ref, email, note }),
    entfernen: (id: number) => invoke('participant_delete', { id }),
    tabelleLesen: (path: string) => invoke('read_table_file', { path }),
    vorschau: (text: string) => invoke('csv_preview', { text }),
    eintraege: (text: string, nameCol: number) => invoke('csv_extract', { text, map: { name_col: nameCol } }),
    einlesen: (courseId: number, entries: ExtractedEntry[]) => invoke('participants_import_list', { courseId, entries }),
  }
}
