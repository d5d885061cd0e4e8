// A course, or all of them, as an exchange file.
import { useHwx } from '../../lists/useHwx'

export function useKursExport() {
  const { exportHwx } = useHwx()
  return {
    einen: (courseId: number, name: string) => exportHwx('transfer_export_course', { courseId }, name),
    alle: (name: string) => exportHwx('transfer_export_all_courses', {}, name),
  }
}
