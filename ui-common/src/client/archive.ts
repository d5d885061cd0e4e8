// The commands of the family archive, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function archiveClusterAnswer(args: CommandArgs<'archive_cluster_answer'>): Promise<CommandResult<'archive_cluster_answer'>> {
  return invoke('archive_cluster_answer', args)
}

export function archiveExcludeAnswer(args: CommandArgs<'archive_exclude_answer'>): Promise<CommandResult<'archive_exclude_answer'>> {
  return invoke('archive_exclude_answer', args)
}

export function archiveExcludeQuestion(args: CommandArgs<'archive_exclude_question'>): Promise<CommandResult<'archive_exclude_question'>> {
  return invoke('archive_exclude_question', args)
}

export function archiveGradeAnswer(args: CommandArgs<'archive_grade_answer'>): Promise<CommandResult<'archive_grade_answer'>> {
  return invoke('archive_grade_answer', args)
}

export function archiveSessionDetail(args: CommandArgs<'archive_session_detail'>): Promise<CommandResult<'archive_session_detail'>> {
  return invoke('archive_session_detail', args)
}

export function archiveSessionQa(args: CommandArgs<'archive_session_qa'>): Promise<CommandResult<'archive_session_qa'>> {
  return invoke('archive_session_qa', args)
}

export function archiveSessions(args?: CommandArgs<'archive_sessions'>): Promise<CommandResult<'archive_sessions'>> {
  return invoke('archive_sessions', args)
}

export function sessionDelete(args: CommandArgs<'session_delete'>): Promise<CommandResult<'session_delete'>> {
  return invoke('session_delete', args)
}

export function sessionSuspendedList(): Promise<CommandResult<'session_suspended_list'>> {
  return invoke('session_suspended_list')
}
