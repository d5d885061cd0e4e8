// The archive of past sessions: the list, one session with its wall, its balances, and its
// deletion into the trash.
import type { ArchiveQaRow, ArchiveSessionDetail, ArchiveSessionRow, CourseRow, GroupBalance, SessionBalance } from '@hallwerk/bridge'
import { archiveSessionDetail, archiveSessionQa, archiveSessions, sessionDelete } from '@hallwerk/client/archive'
import { courseList } from '@hallwerk/client/courses'
import { importAbbrechen } from '@hallwerk/client/import'
import { statsGruppenBilanz, statsSessionBilanz } from '@hallwerk/client/stats'
import { listen } from '@hallwerk/ui-common/shell'
import { Notify } from 'quasar'
import { t } from '../../i18n'

export const listSessions = (): Promise<ArchiveSessionRow[]> => archiveSessions({ courseId: null })
export const listCourses = (): Promise<CourseRow[]> => courseList()
export const sessionDetail = (id: number, lang: string | null): Promise<ArchiveSessionDetail> => archiveSessionDetail({ id, lang })
export const sessionQa = (id: number): Promise<ArchiveQaRow[]> => archiveSessionQa({ id })
export const sessionBalance = (sessionId: number): Promise<SessionBalance> => statsSessionBilanz({ sessionId })
export const groupBalance = (sessionId: number): Promise<GroupBalance> => statsGruppenBilanz({ sessionId })
// A large session takes a second or two: after a moment a notice shows how far the
// deletion is and can stop it (then the session stays and the trash keeps nothing).
export async function deleteSession(id: number): Promise<null> {
  let notice: ((props?: { caption?: string }) => void) | null = null
  let caption: string | undefined
  const stopListening = listen('import://fortschritt', (e) => {
    caption = e.payload.total > 0 ? `${Math.floor((e.payload.done * 100) / e.payload.total)} %` : undefined
    notice?.({ caption })
  })
  const slow = setTimeout(() => {
    notice = Notify.create({
      message: t('auswertung.loeschtLaeuft'),
      caption,
      spinner: true,
      timeout: 0,
      group: false,
      actions: [{ label: t('auswertung.loeschenStopp'), color: 'white', handler: () => void importAbbrechen() }],
    })
  }, 400)
  try {
    return await sessionDelete({ id })
  } finally {
    clearTimeout(slow)
    stopListening()
    ;(notice as (() => void) | null)?.()
  }
}
