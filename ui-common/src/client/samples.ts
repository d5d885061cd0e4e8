// The commands of the family samples, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function qrSvgFor(args: CommandArgs<'qr_svg_for'>): Promise<CommandResult<'qr_svg_for'>> {
  return invoke('qr_svg_for', args)
}

export function samplesAcknowledge(args: CommandArgs<'samples_acknowledge'>): Promise<CommandResult<'samples_acknowledge'>> {
  return invoke('samples_acknowledge', args)
}

export function samplesOutdated(args: CommandArgs<'samples_outdated'>): Promise<CommandResult<'samples_outdated'>> {
  return invoke('samples_outdated', args)
}

export function samplesRemove(args?: CommandArgs<'samples_remove'>): Promise<CommandResult<'samples_remove'>> {
  return invoke('samples_remove', args)
}

export function samplesRestore(args: CommandArgs<'samples_restore'>): Promise<CommandResult<'samples_restore'>> {
  return invoke('samples_restore', args)
}

export function samplesSets(): Promise<CommandResult<'samples_sets'>> {
  return invoke('samples_sets')
}

export function samplesStatus(args?: CommandArgs<'samples_status'>): Promise<CommandResult<'samples_status'>> {
  return invoke('samples_status', args)
}
