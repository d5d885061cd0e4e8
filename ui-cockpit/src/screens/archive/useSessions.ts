// The archive of past sessions: the list, one session with its wall, its balances, and its
// deletion into the trash.
import type { ArchiveQaRow, ArchiveSessionDetail, ArchiveSessionRow, CourseRow, GroupBalance, SessionBalance } from '@hallwerk/bridge'
import { archiveSessionDetail, archiveSessionQa, archiveSessions, sessionDelete } from '@hallwerk/client/archive'
import { courseList } from '@hallwerk/client/courses'
import { statsGruppenBilanz, statsSessionBilanz } from '@hallwerk/client/stats'

export const listSessions = (): Promise<ArchiveSessionRow[]> => archiveSessions({ courseId: null })
export const listCourses = (): Promise<CourseRow[]> => courseList()
export const sessionDetail = (id: number, lang: string | null): Promise<ArchiveSessionDetail> => archiveSessionDetail({ id, lang })
export const sessionQa = (id: number): Promise<ArchiveQaRow[]> => archiveSessionQa({ id })
export const sessionBalance = (sessionId: number): Promise<SessionBalance> => statsSessionBilanz({ sessionId })
export const groupBalance = (sessionId: number): Promise<GroupBalance> => statsGruppenBilanz({ sessionId })
export const deleteSession = (id: number): Promise<null> => sessionDelete({ id })
