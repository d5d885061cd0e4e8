// How the hall joins: the route the beamer advertises and the Wi-Fi join text its second
// QR code carries.

export type RouteMode = 'hotspot' | 'router' | 'wifi' | 'relay' | 'saal' | string

export interface JoinRoute {
  mode: RouteMode
  ssid: string
  pass: string
}

type Creds = { mode?: unknown; ssid?: unknown; pass?: unknown } | null | undefined
const text = (v: unknown) => (typeof v === 'string' ? v : '')

export interface RouteInput {
  running: boolean
  isRelay: boolean
  saalQr: string
  session: Creds
  mode: string
  wlan: (mode: string) => Creds
}

// While a session runs the beamer follows the route it was started with, not whichever
// card the connection assistant shows now.
export function joinRoute(i: RouteInput): JoinRoute {
  if (i.running && i.isRelay) return { mode: i.saalQr ? 'saal' : 'relay', ssid: '', pass: '' }
  if (i.running && i.session && text(i.session.mode))
    return { mode: text(i.session.mode), ssid: text(i.session.ssid), pass: text(i.session.pass) }
  const mode = i.mode
  if (mode === 'hotspot' || mode === 'router' || mode === 'wifi') {
    const c = i.wlan(mode)
    return { mode, ssid: text(c?.ssid), pass: text(c?.pass) }
  }
  return { mode, ssid: '', pass: '' }
}

export const asksSsid = (mode: RouteMode) => mode === 'wifi' || mode === 'saal'

// The reader on the phone splits at these characters; a name of hex digits alone would be
// read as a hex-encoded name, so it goes in quotes instead.
export function escapeWifi(value: string): string {
  if (/^[0-9A-Fa-f]+$/.test(value)) return `"${value}"`
  return value.replace(/[\\;,:"]/g, (c) => '\\' + c)
}

// The join text, or null when no network can be offered: no name, or for the hall Wi-Fi a
// computer that is in another network than the stored one.
export function wifiJoinText(route: JoinRoute, currentSsid: string): { text: string; ssid: string } | null {
  if (route.mode !== 'hotspot' && route.mode !== 'router' && route.mode !== 'wifi') return null
  const name = route.ssid.trim()
  if (!name) return null
  if (route.mode === 'wifi' && name !== currentSsid) return null
  const pass = route.pass.trim()
  const t = pass
    ? `WIFI:T:WPA;S:${escapeWifi(name)};P:${escapeWifi(route.pass)};;`
    : `WIFI:T:nopass;S:${escapeWifi(name)};;`
  return { text: t, ssid: name }
}
