// The commands of the family app, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function startStand(): Promise<CommandResult<'start_stand'>> {
  return invoke('start_stand')
}

export function uiLocaleSet(args: CommandArgs<'ui_locale_set'>): Promise<CommandResult<'ui_locale_set'>> {
  return invoke('ui_locale_set', args)
}
