// A course, or all of them, as an exchange file; the message counts the courses and names
// written, which the command's result leaves out.
import type { CourseRow } from '@hallwerk/bridge'
import { useHwx } from '../../lists/useHwx'

export function useKursExport() {
  const { exportHwx } = useHwx()
  return {
    einen: (c: CourseRow, name: string) =>
      exportHwx('transfer_export_course', { courseId: c.id }, name, { courses: 1, participants: c.participant_count }),
    alle: (all: readonly CourseRow[], name: string) =>
      exportHwx('transfer_export_all_courses', {}, name, {
        courses: all.length,
        participants: all.reduce((n, c) => n + c.participant_count, 0),
      }),
  }
}
