// The commands of the family questions, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function questionArchive(args: CommandArgs<'question_archive'>): Promise<CommandResult<'question_archive'>> {
  return invoke('question_archive', args)
}

export function questionCreate(args: CommandArgs<'question_create'>): Promise<CommandResult<'question_create'>> {
  return invoke('question_create', args)
}

export function questionDelete(args: CommandArgs<'question_delete'>): Promise<CommandResult<'question_delete'>> {
  return invoke('question_delete', args)
}

export function questionGet(args: CommandArgs<'question_get'>): Promise<CommandResult<'question_get'>> {
  return invoke('question_get', args)
}

export function questionGetLive(args: CommandArgs<'question_get_live'>): Promise<CommandResult<'question_get_live'>> {
  return invoke('question_get_live', args)
}

export function questionHinweiseOkSet(args: CommandArgs<'question_hinweise_ok_set'>): Promise<CommandResult<'question_hinweise_ok_set'>> {
  return invoke('question_hinweise_ok_set', args)
}

export function questionMerk(args: CommandArgs<'question_merk'>): Promise<CommandResult<'question_merk'>> {
  return invoke('question_merk', args)
}

export function questionNoteSet(args: CommandArgs<'question_note_set'>): Promise<CommandResult<'question_note_set'>> {
  return invoke('question_note_set', args)
}

export function questionSearch(args: CommandArgs<'question_search'>): Promise<CommandResult<'question_search'>> {
  return invoke('question_search', args)
}

export function questionSwapOrder(args: CommandArgs<'question_swap_order'>): Promise<CommandResult<'question_swap_order'>> {
  return invoke('question_swap_order', args)
}

export function questionTimeBudgetSet(args: CommandArgs<'question_time_budget_set'>): Promise<CommandResult<'question_time_budget_set'>> {
  return invoke('question_time_budget_set', args)
}

export function questionUpdate(args: CommandArgs<'question_update'>): Promise<CommandResult<'question_update'>> {
  return invoke('question_update', args)
}

export function questionUsage(args: CommandArgs<'question_usage'>): Promise<CommandResult<'question_usage'>> {
  return invoke('question_usage', args)
}

export function questionWertungFingerabdruck(args: CommandArgs<'question_wertung_fingerabdruck'>): Promise<CommandResult<'question_wertung_fingerabdruck'>> {
  return invoke('question_wertung_fingerabdruck', args)
}

export function questionWertungGleich(args: CommandArgs<'question_wertung_gleich'>): Promise<CommandResult<'question_wertung_gleich'>> {
  return invoke('question_wertung_gleich', args)
}

export function questionsPrintData(args: CommandArgs<'questions_print_data'>): Promise<CommandResult<'questions_print_data'>> {
  return invoke('questions_print_data', args)
}

export function questionsSetScenario(args: CommandArgs<'questions_set_scenario'>): Promise<CommandResult<'questions_set_scenario'>> {
  return invoke('questions_set_scenario', args)
}

export function vorlageAbschlussTicket(args: CommandArgs<'vorlage_abschluss_ticket'>): Promise<CommandResult<'vorlage_abschluss_ticket'>> {
  return invoke('vorlage_abschluss_ticket', args)
}
