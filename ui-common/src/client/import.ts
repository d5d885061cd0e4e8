// The commands of the family import, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function importAbbrechen(): Promise<CommandResult<'import_abbrechen'>> {
  return invoke('import_abbrechen')
}

export function importCommit(args: CommandArgs<'import_commit'>): Promise<CommandResult<'import_commit'>> {
  return invoke('import_commit', args)
}

export function importPreview(args: CommandArgs<'import_preview'>): Promise<CommandResult<'import_preview'>> {
  return invoke('import_preview', args)
}

export function importTableTemplate(args: CommandArgs<'import_table_template'>): Promise<CommandResult<'import_table_template'>> {
  return invoke('import_table_template', args)
}

export function questionsExportTable(args: CommandArgs<'questions_export_table'>): Promise<CommandResult<'questions_export_table'>> {
  return invoke('questions_export_table', args)
}
