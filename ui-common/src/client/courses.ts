// The commands of the family courses, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function courseCreate(args: CommandArgs<'course_create'>): Promise<CommandResult<'course_create'>> {
  return invoke('course_create', args)
}

export function courseDelete(args: CommandArgs<'course_delete'>): Promise<CommandResult<'course_delete'>> {
  return invoke('course_delete', args)
}

export function courseDuplicate(args: CommandArgs<'course_duplicate'>): Promise<CommandResult<'course_duplicate'>> {
  return invoke('course_duplicate', args)
}

export function courseGroupSetDelete(args: CommandArgs<'course_group_set_delete'>): Promise<CommandResult<'course_group_set_delete'>> {
  return invoke('course_group_set_delete', args)
}

export function courseGroupSetRename(args: CommandArgs<'course_group_set_rename'>): Promise<CommandResult<'course_group_set_rename'>> {
  return invoke('course_group_set_rename', args)
}

export function courseGroupSets(args: CommandArgs<'course_group_sets'>): Promise<CommandResult<'course_group_sets'>> {
  return invoke('course_group_sets', args)
}

export function courseList(): Promise<CommandResult<'course_list'>> {
  return invoke('course_list')
}

export function courseMove(args: CommandArgs<'course_move'>): Promise<CommandResult<'course_move'>> {
  return invoke('course_move', args)
}

export function coursePurge(args: CommandArgs<'course_purge'>): Promise<CommandResult<'course_purge'>> {
  return invoke('course_purge', args)
}

export function courseSetArchived(args: CommandArgs<'course_set_archived'>): Promise<CommandResult<'course_set_archived'>> {
  return invoke('course_set_archived', args)
}

export function courseSnoozePurge(args: CommandArgs<'course_snooze_purge'>): Promise<CommandResult<'course_snooze_purge'>> {
  return invoke('course_snooze_purge', args)
}

export function courseUpdate(args: CommandArgs<'course_update'>): Promise<CommandResult<'course_update'>> {
  return invoke('course_update', args)
}

export function coursesDueForPurge(): Promise<CommandResult<'courses_due_for_purge'>> {
  return invoke('courses_due_for_purge')
}
