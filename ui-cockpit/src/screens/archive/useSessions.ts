// The archive of past sessions: the list, one session with its wall, its balances, and its
// deletion into the trash.
import { invoke } from '@hallwerk/ui-common/shell'
import type { ArchiveQaRow, ArchiveSessionDetail, ArchiveSessionRow, CourseRow, GroupBalance, SessionBalance } from '@hallwerk/bridge'

export const listSessions = (): Promise<ArchiveSessionRow[]> => invoke('archive_sessions', { courseId: null })
export const listCourses = (): Promise<CourseRow[]> => invoke('course_list')
export const sessionDetail = (id: number, lang: string | null): Promise<ArchiveSessionDetail> => invoke('archive_session_detail', { id, lang })
export const sessionQa = (id: number): Promise<ArchiveQaRow[]> => invoke('archive_session_qa', { id })
export const sessionBalance = (sessionId: number): Promise<SessionBalance> => invoke('stats_session_bilanz', { sessionId })
export const groupBalance = (sessionId: number): Promise<GroupBalance> => invoke('stats_gruppen_bilanz', { sessionId })
export const deleteSession = (id: number): Promise<null> => invoke('session_delete', { id })
