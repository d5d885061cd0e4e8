// The commands of the family topics, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function topicArchive(args: CommandArgs<'topic_archive'>): Promise<CommandResult<'topic_archive'>> {
  return invoke('topic_archive', args)
}

export function topicCreate(args: CommandArgs<'topic_create'>): Promise<CommandResult<'topic_create'>> {
  return invoke('topic_create', args)
}

export function topicDeleteDeep(args: CommandArgs<'topic_delete_deep'>): Promise<CommandResult<'topic_delete_deep'>> {
  return invoke('topic_delete_deep', args)
}

export function topicDuplicate(args: CommandArgs<'topic_duplicate'>): Promise<CommandResult<'topic_duplicate'>> {
  return invoke('topic_duplicate', args)
}

export function topicMove(args: CommandArgs<'topic_move'>): Promise<CommandResult<'topic_move'>> {
  return invoke('topic_move', args)
}

export function topicNoteSet(args: CommandArgs<'topic_note_set'>): Promise<CommandResult<'topic_note_set'>> {
  return invoke('topic_note_set', args)
}

export function topicRename(args: CommandArgs<'topic_rename'>): Promise<CommandResult<'topic_rename'>> {
  return invoke('topic_rename', args)
}

export function topicUsage(args: CommandArgs<'topic_usage'>): Promise<CommandResult<'topic_usage'>> {
  return invoke('topic_usage', args)
}

export function topicsTree(): Promise<CommandResult<'topics_tree'>> {
  return invoke('topics_tree')
}
