// The connection assistant's rules on networks: the remembered networks, the entries of a
// Wi-Fi name field, its signal icons and the address line under it.
import type { NetAdapter, OwnHotspot, WifiNetwork } from '@hallwerk/bridge'

export type Route = 'hotspot' | 'wifi' | 'router' | 'relay'
export type LocalRoute = Exclude<Route, 'relay'>
export const LOCAL_ROUTES: LocalRoute[] = ['hotspot', 'wifi', 'router']
export const HISTORY_MAX = 30

export type History = Record<string, string>

// Remembers a network as the most recent one; the own hotspot is never remembered.
export function remember(history: History, name: string, pass: string, ownHotspot: string | null | undefined): History {
  const n = name.trim()
  if (!n || (ownHotspot && n === ownHotspot.trim())) return history
  const keys = Object.keys(history)
  if (keys[keys.length - 1] === n && history[n] === pass) return history
  const out: History = {}
  for (const k of keys) if (k !== n) out[k] = history[k]
  out[n] = pass
  const all = Object.keys(out)
  const keep = all.slice(Math.max(0, all.length - HISTORY_MAX))
  return Object.fromEntries(keep.map((k) => [k, out[k]]))
}

export function forget(history: History, name: string): History {
  const out: History = { ...history }
  delete out[name]
  return out
}

// Remembered names, most recent first.
export const rememberedNames = (history: History): string[] => Object.keys(history).reverse()

export interface WifiState {
  status: string
  ssid?: string | null
  os?: string | null
  ip?: string | null
}

export type EntryKind = 'eigener' | 'verbunden' | 'gemerkt' | 'sichtbar'
export interface WlanEntry {
  name: string
  kind: EntryKind
  signal: number | null
  visible: boolean
  remembered: boolean
}

export function wlanEntries(opts: { own?: OwnHotspot | null; wifi?: WifiState | null; gemerkt: readonly string[]; netze: readonly WifiNetwork[] }): WlanEntry[] {
  const out: WlanEntry[] = []
  const seen = new Set<string>()
  const signalOf = new Map(opts.netze.map((n) => [n.ssid, n.signal]))
  const remembered = new Set(opts.gemerkt)
  const push = (name: string | null | undefined, kind: EntryKind) => {
    const n = (name ?? '').trim()
    if (!n || seen.has(n)) return
    seen.add(n)
    out.push({ name: n, kind, signal: signalOf.get(n) ?? null, visible: signalOf.has(n), remembered: remembered.has(n) })
  }
  push(opts.own?.ssid, 'eigener')
  if (opts.wifi?.status === 'ok') push(opts.wifi.ssid, 'verbunden')
  for (const g of opts.gemerkt) push(g, 'gemerkt')
  for (const v of opts.netze) push(v.ssid, 'sichtbar')
  return out
}

export function entryIcon(e: WlanEntry): string {
  if (e.kind === 'eigener') return 'wifi_tethering'
  if (e.kind === 'verbunden') return 'wifi'
  if (!e.visible) return 'history'
  return signalIcon(e.signal)
}

export function signalIcon(signal: number | null | undefined): string {
  if (signal === null || signal === undefined || signal >= 67) return 'wifi'
  return signal >= 34 ? 'wifi_2_bar' : 'wifi_1_bar'
}

export type AddressLine =
  | { key: 'hotspotIp'; ip: string }
  | { key: 'ownOff' }
  | { key: 'connected'; ip: string }
  | { key: 'connectedNoIp' }
  | { key: 'other'; ssid: string }
  | { key: 'none' }
  | { key: 'unknown' }
  | null

export function addressLine(name: string, wifi: WifiState | null, hotspotIp?: string | null, own?: OwnHotspot | null): AddressLine {
  const n = name.trim()
  const connectedHere = wifi?.status === 'ok' && (wifi.ssid ?? '').trim() === n
  if (hotspotIp && !connectedHere) return { key: 'hotspotIp', ip: hotspotIp }
  if (!n) return null
  if (own && own.ssid === n && !own.on) return { key: 'ownOff' }
  if (wifi?.status === 'ok') {
    if (connectedHere) return wifi.ip ? { key: 'connected', ip: wifi.ip } : { key: 'connectedNoIp' }
    return { key: 'other', ssid: wifi.ssid ?? '' }
  }
  if (wifi?.status === 'none') return { key: 'none' }
  if (wifi?.status === 'denied' || wifi?.status === 'pending') return { key: 'unknown' }
  return null
}

// The time of a successful check as stored: "2026-12-16 09:05".
export function verifiedStamp(d: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`
}

export const trimRelay = (url: string | null | undefined): string => (url ?? '').trim().replace(/\/+$/, '')

// The adapter list: the automatic choice first, then every adapter by label.
export function adapterMissing(chosen: string, adapters: readonly NetAdapter[]): boolean {
  return chosen !== '' && adapters.length > 0 && !adapters.some((a) => a.name === chosen)
}
