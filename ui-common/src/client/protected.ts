// The commands of the family protected, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function protectedValueDelete(args: CommandArgs<'protected_value_delete'>): Promise<CommandResult<'protected_value_delete'>> {
  return invoke('protected_value_delete', args)
}

export function protectedValueSet(args: CommandArgs<'protected_value_set'>): Promise<CommandResult<'protected_value_set'>> {
  return invoke('protected_value_set', args)
}

export function protectedValuesLoad(): Promise<CommandResult<'protected_values_load'>> {
  return invoke('protected_values_load')
}
