// The access route of the whole front end: which way participants reach the session, the
// relay address, the networks of the local routes and the chosen adapter. One state per
// window; other windows follow through the preferences.
import { effectScope, reactive, ref, watch, type Ref } from 'vue'
import { hasShell } from '@hallwerk/ui-common/shell'
import { hasPref, relayAddressKnown, reloadPref, usePref, type PrefKey } from '../../prefs/usePrefs'
import { LOCAL_ROUTES, trimRelay, verifiedStamp, type LocalRoute, type Route } from './wlan'
import { netAdapterSelect } from '@hallwerk/client/services'

// The relay service this build is shipped with.
export const BUILTIN_RELAY = 'https://relay.hallwerk.example'

export interface Wlan {
  ssid: string
  pass: string
}
type WlanPref = { ssid?: string; pass?: string } | null

interface State {
  mode: Ref<string>
  relayUrl: Ref<string>
  relaySaal: Ref<boolean>
  adapter: Ref<string>
  verifiedAt: Ref<Record<string, string>>
  wlan: Record<LocalRoute, Wlan>
}

let state: State | null = null
const relayUrl = ref(BUILTIN_RELAY)

const wlanKey = (r: LocalRoute) => `conn.wlan.${r}` as 'conn.wlan.hotspot' | 'conn.wlan.router' | 'conn.wlan.wifi'

function readWlan(r: LocalRoute, into: Wlan): void {
  const v = usePref<PrefKey, WlanPref>(wlanKey(r)).value
  into.ssid = v?.ssid ?? ''
  into.pass = v?.pass ?? ''
}

function create(): State {
  const s: State = {
    mode: usePref('conn.mode'),
    relayUrl,
    relaySaal: usePref('conn.relaySaal'),
    adapter: usePref('conn.adapter'),
    verifiedAt: usePref<'conn.verified', Record<string, string>>('conn.verified'),
    wlan: reactive({ hotspot: { ssid: '', pass: '' }, wifi: { ssid: '', pass: '' }, router: { ssid: '', pass: '' } }),
  }
  for (const r of LOCAL_ROUTES) {
    readWlan(r, s.wlan[r])
    const pref = usePref<PrefKey, WlanPref>(wlanKey(r))
    watch(
      () => [s.wlan[r].ssid, s.wlan[r].pass],
      ([ssid, pass]) => {
        if (pref.value?.ssid !== ssid || pref.value?.pass !== pass) pref.value = { ssid, pass }
      },
    )
  }
  if (hasShell())
    watch(
      s.adapter,
      (name) => void netAdapterSelect({ name: name || null }).catch(() => undefined),
      { immediate: true },
    )
  try {
    globalThis.window?.addEventListener?.('storage', (e: StorageEvent) => {
      const k = e.key
      if (k === null || k === 'conn.mode' || k === 'conn.relaySaal' || k === 'conn.adapter' || k === 'conn.verified') {
        for (const key of ['conn.mode', 'conn.relaySaal', 'conn.adapter', 'conn.verified'] as const) if (k === null || k === key) reloadPref(key)
      }
      for (const r of LOCAL_ROUTES)
        if (k === null || k === wlanKey(r)) {
          reloadPref(wlanKey(r))
          readWlan(r, s.wlan[r])
        }
    })
  } catch {
    /* no window */
  }
  return s
}

export function useConnectionMode() {
  // The state's watchers belong to the window, not to the page that asked first: with that
  // page's scope they would stop when it unmounts, and typed networks would go unstored.
  state ??= effectScope(true).run(create)!
  const s = state
  const session = usePref<'conn.session', { mode: string; ssid: string; pass: string } | null>('conn.session')

  function relayUrlFor(): string | null {
    if (s.mode.value !== 'relay') return null
    const u = trimRelay(s.relayUrl.value)
    return u === '' ? null : u
  }
  function relayUrlFuerSession(): string | null {
    const m = s.mode.value as Route
    const w = m === 'relay' ? null : s.wlan[m as LocalRoute]
    session.value = { mode: m, ssid: w?.ssid ?? '', pass: w?.pass ?? '' }
    return relayUrlFor()
  }
  return {
    mode: s.mode,
    relayUrl: s.relayUrl,
    relaySaal: s.relaySaal,
    verifiedAt: s.verifiedAt,
    adapter: s.adapter,
    wlan: s.wlan,
    markVerified(route: Route) {
      s.verifiedAt.value = { ...(s.verifiedAt.value ?? {}), [route]: verifiedStamp() }
    },
    relayUrlFor,
    relayUrlFuerSession,
    wegFuerSession(): { relayUrl: string | null; saal: boolean } {
      const url = relayUrlFuerSession()
      return { relayUrl: url, saal: url !== null && !!s.relaySaal.value }
    },
  }
}

// The relay address the environment presets; with `vorwahl` a route never chosen becomes the
// relay (the second window leaves the choice to the main one).
export function applyRelayDefault(address: string | null | undefined, { vorwahl = true }: { vorwahl?: boolean } = {}): void {
  if (!address?.trim()) return
  relayUrl.value = address.trim()
  if (!vorwahl) return
  // Stored first: once the default follows the relay, assigning it would store nothing.
  if (!hasPref('conn.mode')) usePref('conn.mode').value = 'relay'
  relayAddressKnown(address)
}
