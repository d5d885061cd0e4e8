// The commands of the family suspend, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function relayReserveDays(): Promise<CommandResult<'relay_reserve_days'>> {
  return invoke('relay_reserve_days')
}

export function relayReserveDaysSet(args: CommandArgs<'relay_reserve_days_set'>): Promise<CommandResult<'relay_reserve_days_set'>> {
  return invoke('relay_reserve_days_set', args)
}

export function sessionDiscardSuspended(args: CommandArgs<'session_discard_suspended'>): Promise<CommandResult<'session_discard_suspended'>> {
  return invoke('session_discard_suspended', args)
}

export function sessionResume(args: CommandArgs<'session_resume'>): Promise<CommandResult<'session_resume'>> {
  return invoke('session_resume', args)
}

export function sessionSuspend(): Promise<CommandResult<'session_suspend'>> {
  return invoke('session_suspend')
}
