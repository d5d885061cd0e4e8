// A course's list of names: listing in reading order, adding, renaming, removing, and
// reading a table in.
import { ref } from 'vue'
import {
  csvExtract,
  csvPreview,
  participantAdd,
  participantDelete,
  participantList,
  participantsImportList,
  participantUpdate,
  readTableFile,
} from '@hallwerk/client/participants'
import type { ExtractedEntry, ParticipantRow } from '@hallwerk/bridge'
import { sortParticipants } from './model'

export function useTeilnehmende() {
  const rows = ref<ParticipantRow[]>([])

  return {
    rows,
    async laden(courseId: number | null): Promise<void> {
      rows.value = courseId === null ? [] : sortParticipants((await participantList({ courseId })) ?? [])
    },
    hinzufuegen: (courseId: number, name: string) => participantAdd({ courseId, name, importRef: null, email: null, note: null }),
    // The reference of the imported list stays; name, e-mail and note are the lecturer's.
    aendern: (p: ParticipantRow, name: string, email: string | null, note: string | null) =>
      participantUpdate({ id: p.id, name, importRef: p.import_ref, email, note }),
    entfernen: (id: number) => participantDelete({ id }),
    tabelleLesen: (path: string) => readTableFile({ path }),
    vorschau: (text: string) => csvPreview({ text }),
    eintraege: (text: string, nameCol: number) => csvExtract({ text, map: { name_col: nameCol } }),
    einlesen: (courseId: number, entries: ExtractedEntry[]) => participantsImportList({ courseId, entries }),
  }
}
