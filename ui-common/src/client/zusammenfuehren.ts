// The commands of the family zusammenfuehren, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function bestandZusammenfuehren(args: CommandArgs<'bestand_zusammenfuehren'>): Promise<CommandResult<'bestand_zusammenfuehren'>> {
  return invoke('bestand_zusammenfuehren', args)
}

export function datenordnerZusammenfuehren(): Promise<CommandResult<'datenordner_zusammenfuehren'>> {
  return invoke('datenordner_zusammenfuehren')
}
