// The commands of the family services, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function fernBeenden(): Promise<CommandResult<'fern_beenden'>> {
  return invoke('fern_beenden')
}

export function fernCodeNeu(): Promise<CommandResult<'fern_code_neu'>> {
  return invoke('fern_code_neu')
}

export function fernStand(args: CommandArgs<'fern_stand'>): Promise<CommandResult<'fern_stand'>> {
  return invoke('fern_stand', args)
}

export function fernStatus(): Promise<CommandResult<'fern_status'>> {
  return invoke('fern_status')
}

export function linkCheck(args: CommandArgs<'link_check'>): Promise<CommandResult<'link_check'>> {
  return invoke('link_check', args)
}

export function linkOpen(args: CommandArgs<'link_open'>): Promise<CommandResult<'link_open'>> {
  return invoke('link_open', args)
}

export function netAdapterSelect(args?: CommandArgs<'net_adapter_select'>): Promise<CommandResult<'net_adapter_select'>> {
  return invoke('net_adapter_select', args)
}

export function netAdapters(): Promise<CommandResult<'net_adapters'>> {
  return invoke('net_adapters')
}

export function openHomepage(args?: CommandArgs<'open_homepage'>): Promise<CommandResult<'open_homepage'>> {
  return invoke('open_homepage', args)
}

export function reachabilityStart(args?: CommandArgs<'reachability_start'>): Promise<CommandResult<'reachability_start'>> {
  return invoke('reachability_start', args)
}

export function reachabilityStatus(): Promise<CommandResult<'reachability_status'>> {
  return invoke('reachability_status')
}

export function reachabilityStop(): Promise<CommandResult<'reachability_stop'>> {
  return invoke('reachability_stop')
}

export function relayCheck(args: CommandArgs<'relay_check'>): Promise<CommandResult<'relay_check'>> {
  return invoke('relay_check', args)
}

export function umgebungVorgaben(): Promise<CommandResult<'umgebung_vorgaben'>> {
  return invoke('umgebung_vorgaben')
}

export function updateCheck(): Promise<CommandResult<'update_check'>> {
  return invoke('update_check')
}

export function updateOpen(args: CommandArgs<'update_open'>): Promise<CommandResult<'update_open'>> {
  return invoke('update_open', args)
}

export function uploadOpen(args: CommandArgs<'upload_open'>): Promise<CommandResult<'upload_open'>> {
  return invoke('upload_open', args)
}

export function wifiNetworks(args: CommandArgs<'wifi_networks'>): Promise<CommandResult<'wifi_networks'>> {
  return invoke('wifi_networks', args)
}

export function wifiOwnHotspot(): Promise<CommandResult<'wifi_own_hotspot'>> {
  return invoke('wifi_own_hotspot')
}

export function wifiSsid(): Promise<CommandResult<'wifi_ssid'>> {
  return invoke('wifi_ssid')
}
