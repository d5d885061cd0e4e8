// Which of the samples delivered with the program a list shows. Beginners (simple mode) see
// only the starter set "einstieg"; `samples.hidden` hides every sample.
import { computed, ref } from 'vue'
import type { SampleSetRow } from '@hallwerk/bridge'
import { usePref } from '../prefs/usePrefs'
import { useModus } from './useModus'
import { samplesSets } from '@hallwerk/client/samples'

export type SampleEntity = 'course' | 'playlist' | 'topic'
interface SampleRecord {
  id: number
  is_sample?: boolean
}
interface SampleSession {
  is_sample?: boolean
  course_id?: number | null
  playlist_root_id?: number | null
  playlist_id?: number | null
}

export const STARTER_SET = 'einstieg'

const sets = ref<SampleSetRow[]>([])
const loaded = ref(false)
let loading: Promise<void> | null = null

export async function saetzeLaden(): Promise<void> {
  try {
    sets.value = await samplesSets()
  } catch {
    sets.value = []
  }
  loaded.value = true
}

export function useSampleVisibility() {
  const hidden = usePref('samples.hidden')
  const { einfach } = useModus()
  if (!loading) loading = saetzeLaden()

  const setOf = (entity: string, id: number | null | undefined): string | undefined =>
    id === null || id === undefined ? undefined : sets.value.find((s) => s.entity === entity && s.entity_id === id)?.set_name

  const keepEntry = (record: SampleRecord, entity: SampleEntity): boolean => {
    if (!record.is_sample) return true
    if (hidden.value) return false
    if (!einfach.value || !loaded.value) return true
    const set = setOf(entity, record.id)
    return set === undefined || set === STARTER_SET
  }

  const zumAusprobieren = (p: SampleRecord & { course_id?: number | null }): boolean =>
    !!p.is_sample && (p.course_id === null || p.course_id === undefined) && setOf('playlist', p.id) === STARTER_SET

  return {
    hidden,
    // Changes whenever what the lists show may change.
    wechsel: computed(() => `${hidden.value ? 1 : 0}|${einfach.value ? 1 : 0}|${sets.value.length}`),
    keepEntry,
    zumAusprobieren,
    probeZuerst: <T extends SampleRecord & { course_id?: number | null }>(list: readonly T[]): T[] => [
      ...list.filter(zumAusprobieren),
      ...list.filter((p) => !zumAusprobieren(p)),
    ],
    keepSuspended(s: SampleSession): boolean {
      if (!s.is_sample) return true
      if (hidden.value) return false
      if (!einfach.value || !loaded.value) return true
      const course = setOf('course', s.course_id)
      const playlist = setOf('playlist', s.playlist_root_id ?? s.playlist_id)
      return (course === undefined && playlist === undefined) || course === STARTER_SET || playlist === STARTER_SET
    },
    keepQuestion: (q: { topic_id?: number | null }, hiddenTopicIds: ReadonlySet<number>): boolean =>
      q.topic_id === null || q.topic_id === undefined || !hiddenTopicIds.has(q.topic_id),
    keepSession: (s: { course_id?: number | null }, hiddenCourseIds: ReadonlySet<number>): boolean =>
      s.course_id === null || s.course_id === undefined || !hiddenCourseIds.has(s.course_id),
    verborgeneKurse: (courses: readonly SampleRecord[]): Set<number> =>
      new Set(courses.filter((c) => !keepEntry(c, 'course')).map((c) => c.id)),
    // Hidden sample topics and every topic below them.
    sampleTopicIds(tree: readonly (SampleRecord & { parent_id: number | null })[]): Set<number> {
      const out = new Set(tree.filter((t) => !keepEntry(t, 'topic')).map((t) => t.id))
      let grew = true
      while (grew) {
        grew = false
        for (const t of tree)
          if (!out.has(t.id) && t.parent_id !== null && out.has(t.parent_id)) {
            out.add(t.id)
            grew = true
          }
      }
      return out
    },
    saetzeLaden: () => (loading = saetzeLaden()),
  }
}
