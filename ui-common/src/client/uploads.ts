// The commands of the family uploads, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function uploadsDelete(args?: CommandArgs<'uploads_delete'>): Promise<CommandResult<'uploads_delete'>> {
  return invoke('uploads_delete', args)
}

export function uploadsOverview(): Promise<CommandResult<'uploads_overview'>> {
  return invoke('uploads_overview')
}

export function uploadsSave(args: CommandArgs<'uploads_save'>): Promise<CommandResult<'uploads_save'>> {
  return invoke('uploads_save', args)
}
