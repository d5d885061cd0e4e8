// The commands of the family participants, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function coursePurgePreview(args: CommandArgs<'course_purge_preview'>): Promise<CommandResult<'course_purge_preview'>> {
  return invoke('course_purge_preview', args)
}

export function csvExtract(args: CommandArgs<'csv_extract'>): Promise<CommandResult<'csv_extract'>> {
  return invoke('csv_extract', args)
}

export function csvPreview(args: CommandArgs<'csv_preview'>): Promise<CommandResult<'csv_preview'>> {
  return invoke('csv_preview', args)
}

export function participantAdd(args: CommandArgs<'participant_add'>): Promise<CommandResult<'participant_add'>> {
  return invoke('participant_add', args)
}

export function participantDelete(args: CommandArgs<'participant_delete'>): Promise<CommandResult<'participant_delete'>> {
  return invoke('participant_delete', args)
}

export function participantList(args: CommandArgs<'participant_list'>): Promise<CommandResult<'participant_list'>> {
  return invoke('participant_list', args)
}

export function participantUpdate(args: CommandArgs<'participant_update'>): Promise<CommandResult<'participant_update'>> {
  return invoke('participant_update', args)
}

export function participantsImportList(args: CommandArgs<'participants_import_list'>): Promise<CommandResult<'participants_import_list'>> {
  return invoke('participants_import_list', args)
}

export function readTableFile(args: CommandArgs<'read_table_file'>): Promise<CommandResult<'read_table_file'>> {
  return invoke('read_table_file', args)
}
