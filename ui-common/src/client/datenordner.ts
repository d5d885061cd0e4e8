// The commands of the family datenordner, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function bestandSichern(args: CommandArgs<'bestand_sichern'>): Promise<CommandResult<'bestand_sichern'>> {
  return invoke('bestand_sichern', args)
}

export function datenordnerBestand(): Promise<CommandResult<'datenordner_bestand'>> {
  return invoke('datenordner_bestand')
}

export function datenordnerDiesenStand(): Promise<CommandResult<'datenordner_diesen_stand'>> {
  return invoke('datenordner_diesen_stand')
}

export function datenordnerEinrichten(): Promise<CommandResult<'datenordner_einrichten'>> {
  return invoke('datenordner_einrichten')
}

export function datenordnerNeustart(): Promise<CommandResult<'datenordner_neustart'>> {
  return invoke('datenordner_neustart')
}

export function datenordnerOrdnerStand(): Promise<CommandResult<'datenordner_ordner_stand'>> {
  return invoke('datenordner_ordner_stand')
}

export function datenordnerStatus(): Promise<CommandResult<'datenordner_status'>> {
  return invoke('datenordner_status')
}

export function datenordnerUebernehmen(): Promise<CommandResult<'datenordner_uebernehmen'>> {
  return invoke('datenordner_uebernehmen')
}

export function datenordnerVerlassen(): Promise<CommandResult<'datenordner_verlassen'>> {
  return invoke('datenordner_verlassen')
}

export function datenordnerWaehlen(args: CommandArgs<'datenordner_waehlen'>): Promise<CommandResult<'datenordner_waehlen'>> {
  return invoke('datenordner_waehlen', args)
}

export function questionsReorderChoices(args: CommandArgs<'questions_reorder_choices'>): Promise<CommandResult<'questions_reorder_choices'>> {
  return invoke('questions_reorder_choices', args)
}
