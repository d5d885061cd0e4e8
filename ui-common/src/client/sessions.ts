// The commands of the family sessions, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function sessionAddInstantQuestion(args: CommandArgs<'session_add_instant_question'>): Promise<CommandResult<'session_add_instant_question'>> {
  return invoke('session_add_instant_question', args)
}

export function sessionCurrent(): Promise<CommandResult<'session_current'>> {
  return invoke('session_current')
}

export function sessionDismissDiscussion(): Promise<CommandResult<'session_dismiss_discussion'>> {
  return invoke('session_dismiss_discussion')
}

export function sessionEnd(): Promise<CommandResult<'session_end'>> {
  return invoke('session_end')
}

export function sessionIdeaGroupByKeys(args: CommandArgs<'session_idea_group_by_keys'>): Promise<CommandResult<'session_idea_group_by_keys'>> {
  return invoke('session_idea_group_by_keys', args)
}

export function sessionOpenUnit(args: CommandArgs<'session_open_unit'>): Promise<CommandResult<'session_open_unit'>> {
  return invoke('session_open_unit', args)
}

export function sessionPause(args: CommandArgs<'session_pause'>): Promise<CommandResult<'session_pause'>> {
  return invoke('session_pause', args)
}

export function sessionPodium(args: CommandArgs<'session_podium'>): Promise<CommandResult<'session_podium'>> {
  return invoke('session_podium', args)
}

export function sessionPrepare(args: CommandArgs<'session_prepare'>): Promise<CommandResult<'session_prepare'>> {
  return invoke('session_prepare', args)
}

export function sessionQaAttach(args: CommandArgs<'session_qa_attach'>): Promise<CommandResult<'session_qa_attach'>> {
  return invoke('session_qa_attach', args)
}

export function sessionRecordPlenumAnswer(args: CommandArgs<'session_record_plenum_answer'>): Promise<CommandResult<'session_record_plenum_answer'>> {
  return invoke('session_record_plenum_answer', args)
}

export function sessionRemoveParticipant(args: CommandArgs<'session_remove_participant'>): Promise<CommandResult<'session_remove_participant'>> {
  return invoke('session_remove_participant', args)
}

export function sessionSetQuestionLang(args: CommandArgs<'session_set_question_lang'>): Promise<CommandResult<'session_set_question_lang'>> {
  return invoke('session_set_question_lang', args)
}
