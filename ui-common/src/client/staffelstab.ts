// The commands of the family staffelstab, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function austauschErledigt(args: CommandArgs<'austausch_erledigt'>): Promise<CommandResult<'austausch_erledigt'>> {
  return invoke('austausch_erledigt', args)
}

export function austauschOrdner(): Promise<CommandResult<'austausch_ordner'>> {
  return invoke('austausch_ordner')
}

export function austauschOrdnerSet(args?: CommandArgs<'austausch_ordner_set'>): Promise<CommandResult<'austausch_ordner_set'>> {
  return invoke('austausch_ordner_set', args)
}

export function austauschPakete(): Promise<CommandResult<'austausch_pakete'>> {
  return invoke('austausch_pakete')
}

export function staffelstabBeenden(args: CommandArgs<'staffelstab_beenden'>): Promise<CommandResult<'staffelstab_beenden'>> {
  return invoke('staffelstab_beenden', args)
}

export function staffelstabFuerThema(args: CommandArgs<'staffelstab_fuer_thema'>): Promise<CommandResult<'staffelstab_fuer_thema'>> {
  return invoke('staffelstab_fuer_thema', args)
}

export function staffelstabListe(): Promise<CommandResult<'staffelstab_liste'>> {
  return invoke('staffelstab_liste')
}

export function staffelstabMail(args: CommandArgs<'staffelstab_mail'>): Promise<CommandResult<'staffelstab_mail'>> {
  return invoke('staffelstab_mail', args)
}

export function staffelstabPruefen(args: CommandArgs<'staffelstab_pruefen'>): Promise<CommandResult<'staffelstab_pruefen'>> {
  return invoke('staffelstab_pruefen', args)
}

export function staffelstabUebernehmen(args: CommandArgs<'staffelstab_uebernehmen'>): Promise<CommandResult<'staffelstab_uebernehmen'>> {
  return invoke('staffelstab_uebernehmen', args)
}

export function staffelstabVerlauf(args: CommandArgs<'staffelstab_verlauf'>): Promise<CommandResult<'staffelstab_verlauf'>> {
  return invoke('staffelstab_verlauf', args)
}

export function staffelstabWeitergeben(args: CommandArgs<'staffelstab_weitergeben'>): Promise<CommandResult<'staffelstab_weitergeben'>> {
  return invoke('staffelstab_weitergeben', args)
}

export function staffelstabZurueckholen(args: CommandArgs<'staffelstab_zurueckholen'>): Promise<CommandResult<'staffelstab_zurueckholen'>> {
  return invoke('staffelstab_zurueckholen', args)
}
