// The commands of the family transfer, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function transferCheckJson(args: CommandArgs<'transfer_check_json'>): Promise<CommandResult<'transfer_check_json'>> {
  return invoke('transfer_check_json', args)
}

export function transferExportAllCourses(args: CommandArgs<'transfer_export_all_courses'>): Promise<CommandResult<'transfer_export_all_courses'>> {
  return invoke('transfer_export_all_courses', args)
}

export function transferExportAllPlaylists(args: CommandArgs<'transfer_export_all_playlists'>): Promise<CommandResult<'transfer_export_all_playlists'>> {
  return invoke('transfer_export_all_playlists', args)
}

export function transferExportAllTopics(args: CommandArgs<'transfer_export_all_topics'>): Promise<CommandResult<'transfer_export_all_topics'>> {
  return invoke('transfer_export_all_topics', args)
}

export function transferExportCourse(args: CommandArgs<'transfer_export_course'>): Promise<CommandResult<'transfer_export_course'>> {
  return invoke('transfer_export_course', args)
}

export function transferExportNoteCount(args: CommandArgs<'transfer_export_note_count'>): Promise<CommandResult<'transfer_export_note_count'>> {
  return invoke('transfer_export_note_count', args)
}

export function transferExportPlaylist(args: CommandArgs<'transfer_export_playlist'>): Promise<CommandResult<'transfer_export_playlist'>> {
  return invoke('transfer_export_playlist', args)
}

export function transferExportQuestions(args: CommandArgs<'transfer_export_questions'>): Promise<CommandResult<'transfer_export_questions'>> {
  return invoke('transfer_export_questions', args)
}

export function transferExportTopic(args: CommandArgs<'transfer_export_topic'>): Promise<CommandResult<'transfer_export_topic'>> {
  return invoke('transfer_export_topic', args)
}

export function transferImport(args: CommandArgs<'transfer_import'>): Promise<CommandResult<'transfer_import'>> {
  return invoke('transfer_import', args)
}

export function transferImportJson(args: CommandArgs<'transfer_import_json'>): Promise<CommandResult<'transfer_import_json'>> {
  return invoke('transfer_import_json', args)
}

export function transferImportPreview(args: CommandArgs<'transfer_import_preview'>): Promise<CommandResult<'transfer_import_preview'>> {
  return invoke('transfer_import_preview', args)
}
