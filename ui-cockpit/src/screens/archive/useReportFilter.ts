// The filter all tabs of the reports share within a window: course, semester, period.
import { computed, reactive, ref, type Ref } from 'vue'
import type { CourseRow, StatsFilter } from '@hallwerk/bridge'
import { listCourses } from './useSessions'

const state = reactive({ courseId: null as number | null, semester: null as string | null, from: '', to: '', samples: false })
const courseRows = ref<CourseRow[]>([])
let asked = false

export function useReportFilter() {
  if (!asked) {
    asked = true
    listCourses()
      .then((r) => (courseRows.value = r ?? []))
      .catch(() => (courseRows.value = []))
  }
  const semesters = computed(() => [...new Set(courseRows.value.map((c) => c.semester.trim()).filter(Boolean))].sort().reverse())
  const coursesShown = computed(() => courseRows.value.filter((c) => !state.semester || c.semester.trim() === state.semester))
  // A semester without a course chosen limits the statistics to the span of its courses'
  // sessions; the sessions list filters by the courses themselves.
  const semesterCourses = computed(() => (state.semester ? new Set(coursesShown.value.map((c) => c.id)) : null))
  function statsFilter(span?: { from: string | null; to: string | null }): StatsFilter {
    return {
      from: state.from || span?.from || null,
      to: state.to || span?.to || null,
      course_id: state.courseId,
      topic_id: null,
      include_samples: state.samples,
    }
  }
  const key = computed(() => JSON.stringify(state))
  return { state, courseRows, semesters, coursesShown, semesterCourses, statsFilter, key }
}

// One view's figures for the current filter: only the answer to the latest request is taken
// (on a large store an older one can arrive after the filter changed), and while one runs the
// view says so.
export function useFigures<T>(load: () => Promise<T>, onError: (e: unknown) => string) {
  const data = ref<T | null>(null) as Ref<T | null>
  const loading = ref(false)
  const failed = ref('')
  let asked = 0
  async function run(): Promise<void> {
    const mine = ++asked
    loading.value = true
    try {
      const got = await load()
      if (mine !== asked) return
      data.value = got
      failed.value = ''
    } catch (e) {
      if (mine === asked) failed.value = onError(e)
    } finally {
      if (mine === asked) loading.value = false
    }
  }
  return { data, loading, failed, run }
}
