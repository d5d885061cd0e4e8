// The commands of the family api, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function apiBeispiel(): Promise<CommandResult<'api_beispiel'>> {
  return invoke('api_beispiel')
}

export function apiProbeOeffnen(): Promise<CommandResult<'api_probe_oeffnen'>> {
  return invoke('api_probe_oeffnen')
}

export function apiSchluesselNeu(args: CommandArgs<'api_schluessel_neu'>): Promise<CommandResult<'api_schluessel_neu'>> {
  return invoke('api_schluessel_neu', args)
}

export function apiSchluesselWiderrufen(): Promise<CommandResult<'api_schluessel_widerrufen'>> {
  return invoke('api_schluessel_widerrufen')
}

export function apiSet(args: CommandArgs<'api_set'>): Promise<CommandResult<'api_set'>> {
  return invoke('api_set', args)
}

export function apiStatus(): Promise<CommandResult<'api_status'>> {
  return invoke('api_status')
}
