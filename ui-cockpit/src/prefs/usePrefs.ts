// The cockpit's display preferences: one shared reactive value per key and window, stored
// in local storage at every change. Pages never touch local storage for a registered key;
// they go through here, so that the key's form is decided in one place.
import { effectScope, ref, watch, type Ref } from 'vue'
import { readRaw, remove, writeRaw } from '@hallwerk/ui-common/storage'
import { copyDefault, decode, encode } from './codec'
import { REGISTRY, type PrefEntry, type PrefKey } from './registry'
import { isProtectedKey, loadProtected, PROTECTED_KEYS, protect, refreshProtected, reveal, unknownRefs } from './protected'

export { REGISTRY, UI_LOCALES, type PrefKey } from './registry'
// The catalogue and its languages, for pages that take their texts and choices from here.
export { i18n, LOCALES } from '../i18n'

type Stored<E> = E extends { type: 'bool' }
  ? boolean
  : E extends { type: 'number' }
    ? number
    : E extends { type: 'string' }
      ? string
      : unknown
type Nullable<E> = E extends { default: null } ? null : never
export type PrefValue<K extends PrefKey> = Stored<(typeof REGISTRY)[K]> | Nullable<(typeof REGISTRY)[K]>

const overrides = new Map<string, unknown>()
const shared = new Map<string, Ref<unknown>>()
// Shared values outlive the component that asked first: their watchers belong to the window.
const scope = effectScope(true)
let suspended = false

function entry(key: string): PrefEntry {
  const e = (REGISTRY as Record<string, PrefEntry>)[key]
  if (!e) throw new Error('usePrefs: unbekannter Schlüssel „' + key + '"')
  return overrides.has(key) ? { ...e, default: overrides.get(key) } : e
}

function load(key: string, e: PrefEntry): unknown {
  const value = decode(e, readRaw(key))
  if (!isProtectedKey(key) || readRaw(key) === null) return value
  // A password another window has just protected: fetched, then the shared value follows.
  if (unknownRefs(key, value))
    void refreshProtected().then(() => {
      const r = shared.get(key)
      if (r) assignQuietly(r, load(key, e))
    })
  return reveal(key, value)
}

function store(key: string, e: PrefEntry, value: unknown): void {
  const text = encode(e, isProtectedKey(key) ? protect(key, value ?? null) : value)
  if (text === null) remove(key)
  else writeRaw(key, text)
}

// Assigns without writing back: for values taken from storage or put back to their default.
function assignQuietly(r: Ref<unknown>, value: unknown): void {
  suspended = true
  try {
    r.value = value
  } finally {
    suspended = false
  }
}

// The shared value of a key: created from storage at the first call in this window, the same
// object for every later call. Assigning to it (or changing anything inside a json value)
// stores at once, before other reactions run; null removes the key. A json key's value can
// be typed by the caller.
export function usePref<K extends PrefKey, T = PrefValue<K>>(key: K): Ref<T> {
  const e = entry(key)
  let r = shared.get(key)
  if (!r) {
    const created = ref<unknown>(load(key, e))
    scope.run(() =>
      watch(
        created,
        (v) => {
          if (!suspended) store(key, e, v)
        },
        { deep: e.type === 'json', flush: 'sync' },
      ),
    )
    shared.set(key, created)
    r = created
  }
  return r as Ref<T>
}

// The stored value (or the default), without creating or touching the shared value.
export function readPref<K extends PrefKey, T = PrefValue<K>>(key: K): T {
  return load(key, entry(key)) as T
}

// Takes the stored value into this window's shared value, without writing it back; for
// listeners of the storage event that other windows raise when they write.
export function reloadPref(key: PrefKey): void {
  const e = entry(key)
  const r = shared.get(key)
  if (!r) return
  assignQuietly(r, load(key, e))
}

// Puts every key that `keep` does not keep back to its default: shared values without
// writing, then the stored texts removed.
export function resetPrefs(keep: (key: string) => boolean = () => false): void {
  for (const [key, r] of shared) if (!keep(key)) assignQuietly(r, copyDefault(entry(key)))
  for (const key of Object.keys(REGISTRY)) {
    if (keep(key)) continue
    if (isProtectedKey(key)) protect(key, null)
    remove(key)
  }
}

// What the settings page's reset to default settings keeps: connection, content languages,
// raw-export choices, update and sample choices, and the one-time states of the user.
const KEPT_PREFIXES = ['conn.', 'content.', 'archive.raw', 'update.', 'samples.']
const KEPT_KEYS = ['hallwerk.locale', 'ui.experte', 'ui.modusHinweisGesehen', 'onboarding.done', 'archive.anonymizeDefault']
export const keepOnSettingsReset = (key: string): boolean =>
  KEPT_PREFIXES.some((p) => key.startsWith(p)) || KEPT_KEYS.includes(key)

export function hasPref(key: PrefKey): boolean {
  entry(key)
  return readRaw(key) !== null
}

// With a relay address configured the access route defaults to the relay; without one the
// registry's local default stands. A window's shared value follows when nothing is stored.
export function relayAddressKnown(address: string | null | undefined): void {
  if (!address?.trim()) return
  overrides.set('conn.mode', 'relay')
  if (readRaw('conn.mode') === null) reloadPref('conn.mode')
}

// Start-up: the protected passwords into memory (plain ones left by older builds rewritten
// protected), then every shared connection value that a page already holds refreshed.
export async function loadProtectedPrefs(): Promise<void> {
  await loadProtected()
  for (const key of PROTECTED_KEYS) {
    const r = shared.get(key)
    if (r) assignQuietly(r, load(key, entry(key)))
  }
}
