// The commands of the family scenarios, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function scenarioArchive(args: CommandArgs<'scenario_archive'>): Promise<CommandResult<'scenario_archive'>> {
  return invoke('scenario_archive', args)
}

export function scenarioCreate(args: CommandArgs<'scenario_create'>): Promise<CommandResult<'scenario_create'>> {
  return invoke('scenario_create', args)
}

export function scenarioDelete(args: CommandArgs<'scenario_delete'>): Promise<CommandResult<'scenario_delete'>> {
  return invoke('scenario_delete', args)
}

export function scenarioGet(args: CommandArgs<'scenario_get'>): Promise<CommandResult<'scenario_get'>> {
  return invoke('scenario_get', args)
}

export function scenarioList(args: CommandArgs<'scenario_list'>): Promise<CommandResult<'scenario_list'>> {
  return invoke('scenario_list', args)
}

export function scenarioMove(args: CommandArgs<'scenario_move'>): Promise<CommandResult<'scenario_move'>> {
  return invoke('scenario_move', args)
}

export function scenarioNewVersion(args: CommandArgs<'scenario_new_version'>): Promise<CommandResult<'scenario_new_version'>> {
  return invoke('scenario_new_version', args)
}

export function scenarioUpdate(args: CommandArgs<'scenario_update'>): Promise<CommandResult<'scenario_update'>> {
  return invoke('scenario_update', args)
}

export function scenarioUsage(args: CommandArgs<'scenario_usage'>): Promise<CommandResult<'scenario_usage'>> {
  return invoke('scenario_usage', args)
}
