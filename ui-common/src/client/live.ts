// The commands of the family live, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function archiveReviewData(args: CommandArgs<'archive_review_data'>): Promise<CommandResult<'archive_review_data'>> {
  return invoke('archive_review_data', args)
}

export function handoutAddBytes(args: CommandArgs<'handout_add_bytes'>): Promise<CommandResult<'handout_add_bytes'>> {
  return invoke('handout_add_bytes', args)
}

export function handoutAddPath(args: CommandArgs<'handout_add_path'>): Promise<CommandResult<'handout_add_path'>> {
  return invoke('handout_add_path', args)
}

export function questionPreviewData(args: CommandArgs<'question_preview_data'>): Promise<CommandResult<'question_preview_data'>> {
  return invoke('question_preview_data', args)
}

export function sessionAppendPlaylistItems(args: CommandArgs<'session_append_playlist_items'>): Promise<CommandResult<'session_append_playlist_items'>> {
  return invoke('session_append_playlist_items', args)
}

export function sessionCloseQuestion(args: CommandArgs<'session_close_question'>): Promise<CommandResult<'session_close_question'>> {
  return invoke('session_close_question', args)
}

export function sessionCloseStations(): Promise<CommandResult<'session_close_stations'>> {
  return invoke('session_close_stations')
}

export function sessionCloseUnit(args: CommandArgs<'session_close_unit'>): Promise<CommandResult<'session_close_unit'>> {
  return invoke('session_close_unit', args)
}

export function sessionClusterAnswer(args: CommandArgs<'session_cluster_answer'>): Promise<CommandResult<'session_cluster_answer'>> {
  return invoke('session_cluster_answer', args)
}

export function sessionClusterRename(args: CommandArgs<'session_cluster_rename'>): Promise<CommandResult<'session_cluster_rename'>> {
  return invoke('session_cluster_rename', args)
}

export function sessionConfidence(args: CommandArgs<'session_confidence'>): Promise<CommandResult<'session_confidence'>> {
  return invoke('session_confidence', args)
}

export function sessionExcludeAnswer(args: CommandArgs<'session_exclude_answer'>): Promise<CommandResult<'session_exclude_answer'>> {
  return invoke('session_exclude_answer', args)
}

export function sessionExcludeQuestion(args: CommandArgs<'session_exclude_question'>): Promise<CommandResult<'session_exclude_question'>> {
  return invoke('session_exclude_question', args)
}

export function sessionFreeGrouping(args: CommandArgs<'session_free_grouping'>): Promise<CommandResult<'session_free_grouping'>> {
  return invoke('session_free_grouping', args)
}

export function sessionGradeAnswer(args: CommandArgs<'session_grade_answer'>): Promise<CommandResult<'session_grade_answer'>> {
  return invoke('session_grade_answer', args)
}

export function sessionGroupSets(): Promise<CommandResult<'session_group_sets'>> {
  return invoke('session_group_sets')
}

export function sessionGroupsEnd(): Promise<CommandResult<'session_groups_end'>> {
  return invoke('session_groups_end')
}

export function sessionGroupsFromSet(args: CommandArgs<'session_groups_from_set'>): Promise<CommandResult<'session_groups_from_set'>> {
  return invoke('session_groups_from_set', args)
}

export function sessionGroupsPlan(args?: CommandArgs<'session_groups_plan'>): Promise<CommandResult<'session_groups_plan'>> {
  return invoke('session_groups_plan', args)
}

export function sessionGroupsPlanCurrent(): Promise<CommandResult<'session_groups_plan_current'>> {
  return invoke('session_groups_plan_current')
}

export function sessionGroupsRound(args: CommandArgs<'session_groups_round'>): Promise<CommandResult<'session_groups_round'>> {
  return invoke('session_groups_round', args)
}

export function sessionGuestToCourse(args: CommandArgs<'session_guest_to_course'>): Promise<CommandResult<'session_guest_to_course'>> {
  return invoke('session_guest_to_course', args)
}

export function sessionIdeaGroup(args: CommandArgs<'session_idea_group'>): Promise<CommandResult<'session_idea_group'>> {
  return invoke('session_idea_group', args)
}

export function sessionIdeaGroupAdd(args: CommandArgs<'session_idea_group_add'>): Promise<CommandResult<'session_idea_group_add'>> {
  return invoke('session_idea_group_add', args)
}

export function sessionIdeaGroupRemove(args: CommandArgs<'session_idea_group_remove'>): Promise<CommandResult<'session_idea_group_remove'>> {
  return invoke('session_idea_group_remove', args)
}

export function sessionIdeaGroupRename(args: CommandArgs<'session_idea_group_rename'>): Promise<CommandResult<'session_idea_group_rename'>> {
  return invoke('session_idea_group_rename', args)
}

export function sessionMoveMember(args: CommandArgs<'session_move_member'>): Promise<CommandResult<'session_move_member'>> {
  return invoke('session_move_member', args)
}

export function sessionMoveToGroup(args: CommandArgs<'session_move_to_group'>): Promise<CommandResult<'session_move_to_group'>> {
  return invoke('session_move_to_group', args)
}

export function sessionNextPlaylistEntries(): Promise<CommandResult<'session_next_playlist_entries'>> {
  return invoke('session_next_playlist_entries')
}

export function sessionOpenQuestion(args: CommandArgs<'session_open_question'>): Promise<CommandResult<'session_open_question'>> {
  return invoke('session_open_question', args)
}

export function sessionOpenStations(args: CommandArgs<'session_open_stations'>): Promise<CommandResult<'session_open_stations'>> {
  return invoke('session_open_stations', args)
}

export function sessionPick(args: CommandArgs<'session_pick'>): Promise<CommandResult<'session_pick'>> {
  return invoke('session_pick', args)
}

export function sessionQaAction(args: CommandArgs<'session_qa_action'>): Promise<CommandResult<'session_qa_action'>> {
  return invoke('session_qa_action', args)
}

export function sessionQaHideBelow(args: CommandArgs<'session_qa_hide_below'>): Promise<CommandResult<'session_qa_hide_below'>> {
  return invoke('session_qa_hide_below', args)
}

export function sessionQaSet(args: CommandArgs<'session_qa_set'>): Promise<CommandResult<'session_qa_set'>> {
  return invoke('session_qa_set', args)
}

export function sessionQaTag(args: CommandArgs<'session_qa_tag'>): Promise<CommandResult<'session_qa_tag'>> {
  return invoke('session_qa_tag', args)
}

export function sessionRequestState(): Promise<CommandResult<'session_request_state'>> {
  return invoke('session_request_state')
}

export function sessionReveal(args: CommandArgs<'session_reveal'>): Promise<CommandResult<'session_reveal'>> {
  return invoke('session_reveal', args)
}

export function sessionReviewData(args: CommandArgs<'session_review_data'>): Promise<CommandResult<'session_review_data'>> {
  return invoke('session_review_data', args)
}

export function sessionSendFiles(args: CommandArgs<'session_send_files'>): Promise<CommandResult<'session_send_files'>> {
  return invoke('session_send_files', args)
}

export function sessionSendSolution(args: CommandArgs<'session_send_solution'>): Promise<CommandResult<'session_send_solution'>> {
  return invoke('session_send_solution', args)
}

export function sessionSetBeamerOnly(args: CommandArgs<'session_set_beamer_only'>): Promise<CommandResult<'session_set_beamer_only'>> {
  return invoke('session_set_beamer_only', args)
}

export function sessionSetDeadline(args?: CommandArgs<'session_set_deadline'>): Promise<CommandResult<'session_set_deadline'>> {
  return invoke('session_set_deadline', args)
}

export function sessionSetDeadlineLock(args: CommandArgs<'session_set_deadline_lock'>): Promise<CommandResult<'session_set_deadline_lock'>> {
  return invoke('session_set_deadline_lock', args)
}

export function sessionSetJoinClosed(args: CommandArgs<'session_set_join_closed'>): Promise<CommandResult<'session_set_join_closed'>> {
  return invoke('session_set_join_closed', args)
}

export function sessionSetReview(args: CommandArgs<'session_set_review'>): Promise<CommandResult<'session_set_review'>> {
  return invoke('session_set_review', args)
}

export function sessionTempoSet(args: CommandArgs<'session_tempo_set'>): Promise<CommandResult<'session_tempo_set'>> {
  return invoke('session_tempo_set', args)
}

export function sessionWordcloudHide(args: CommandArgs<'session_wordcloud_hide'>): Promise<CommandResult<'session_wordcloud_hide'>> {
  return invoke('session_wordcloud_hide', args)
}
