// The commands of the family papierkorb, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function papierkorbDelete(args: CommandArgs<'papierkorb_delete'>): Promise<CommandResult<'papierkorb_delete'>> {
  return invoke('papierkorb_delete', args)
}

export function papierkorbEmpty(): Promise<CommandResult<'papierkorb_empty'>> {
  return invoke('papierkorb_empty')
}

export function papierkorbFrist(): Promise<CommandResult<'papierkorb_frist'>> {
  return invoke('papierkorb_frist')
}

export function papierkorbFristSet(args: CommandArgs<'papierkorb_frist_set'>): Promise<CommandResult<'papierkorb_frist_set'>> {
  return invoke('papierkorb_frist_set', args)
}

export function papierkorbList(): Promise<CommandResult<'papierkorb_list'>> {
  return invoke('papierkorb_list')
}

export function papierkorbRestore(args: CommandArgs<'papierkorb_restore'>): Promise<CommandResult<'papierkorb_restore'>> {
  return invoke('papierkorb_restore', args)
}
