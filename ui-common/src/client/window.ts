// The commands of the family window, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function beamerSetVisible(args: CommandArgs<'beamer_set_visible'>): Promise<CommandResult<'beamer_set_visible'>> {
  return invoke('beamer_set_visible', args)
}

export function dateienGeoeffnetAbholen(): Promise<CommandResult<'dateien_geoeffnet_abholen'>> {
  return invoke('dateien_geoeffnet_abholen')
}

export function dsgvoInfoText(): Promise<CommandResult<'dsgvo_info_text'>> {
  return invoke('dsgvo_info_text')
}

export function formatGuideOpenPdf(args: CommandArgs<'format_guide_open_pdf'>): Promise<CommandResult<'format_guide_open_pdf'>> {
  return invoke('format_guide_open_pdf', args)
}

export function formatGuideSavePdf(args: CommandArgs<'format_guide_save_pdf'>): Promise<CommandResult<'format_guide_save_pdf'>> {
  return invoke('format_guide_save_pdf', args)
}

export function kiExampleOpenPdf(args: CommandArgs<'ki_example_open_pdf'>): Promise<CommandResult<'ki_example_open_pdf'>> {
  return invoke('ki_example_open_pdf', args)
}

export function kiExampleResultText(args?: CommandArgs<'ki_example_result_text'>): Promise<CommandResult<'ki_example_result_text'>> {
  return invoke('ki_example_result_text', args)
}

export function kiExampleSavePdf(args: CommandArgs<'ki_example_save_pdf'>): Promise<CommandResult<'ki_example_save_pdf'>> {
  return invoke('ki_example_save_pdf', args)
}

export function manualOpenPdf(args: CommandArgs<'manual_open_pdf'>): Promise<CommandResult<'manual_open_pdf'>> {
  return invoke('manual_open_pdf', args)
}

export function manualSavePdf(args: CommandArgs<'manual_save_pdf'>): Promise<CommandResult<'manual_save_pdf'>> {
  return invoke('manual_save_pdf', args)
}

export function mediaStore(args: CommandArgs<'media_store'>): Promise<CommandResult<'media_store'>> {
  return invoke('media_store', args)
}

export function mediaStoreFile(args: CommandArgs<'media_store_file'>): Promise<CommandResult<'media_store_file'>> {
  return invoke('media_store_file', args)
}

export function overlayAktivieren(args: CommandArgs<'overlay_aktivieren'>): Promise<CommandResult<'overlay_aktivieren'>> {
  return invoke('overlay_aktivieren', args)
}

export function overlaySetzen(args: CommandArgs<'overlay_setzen'>): Promise<CommandResult<'overlay_setzen'>> {
  return invoke('overlay_setzen', args)
}

export function overlayStand(): Promise<CommandResult<'overlay_stand'>> {
  return invoke('overlay_stand')
}

export function printWindow(): Promise<CommandResult<'print_window'>> {
  return invoke('print_window')
}

export function printWindowPdf(args: CommandArgs<'print_window_pdf'>): Promise<CommandResult<'print_window_pdf'>> {
  return invoke('print_window_pdf', args)
}

export function secondWindowBusy(args: CommandArgs<'second_window_busy'>): Promise<CommandResult<'second_window_busy'>> {
  return invoke('second_window_busy', args)
}

export function secondWindowOpen(args: CommandArgs<'second_window_open'>): Promise<CommandResult<'second_window_open'>> {
  return invoke('second_window_open', args)
}
