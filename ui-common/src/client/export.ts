// The commands of the family export, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function exportListCsv(args: CommandArgs<'export_list_csv'>): Promise<CommandResult<'export_list_csv'>> {
  return invoke('export_list_csv', args)
}

export function exportRaw(args: CommandArgs<'export_raw'>): Promise<CommandResult<'export_raw'>> {
  return invoke('export_raw', args)
}
