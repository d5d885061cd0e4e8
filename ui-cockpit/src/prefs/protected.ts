// Wi-Fi passwords of the connection preferences never stand in local storage as plain text:
// the process keeps them in the user's protected store, and the stored JSON holds a
// reference in their place ({"geschuetzt": name}). The plain values live in this window's
// memory, loaded once at start; pages read and write plain values as before.
import { readRaw, writeRaw } from '@hallwerk/ui-common/storage'
import { protectedValueDelete, protectedValueSet, protectedValuesLoad } from '@hallwerk/client/protected'

export const PROTECTED_KEYS = ['conn.wlan.hotspot', 'conn.wlan.router', 'conn.wlan.wifi', 'conn.session', 'conn.wlan.history'] as const
const HISTORY = 'conn.wlan.history'

export const isProtectedKey = (key: string): boolean => (PROTECTED_KEYS as readonly string[]).includes(key)

interface Ref {
  geschuetzt: string
}
const isRef = (v: unknown): v is Ref =>
  v !== null && typeof v === 'object' && typeof (v as Ref).geschuetzt === 'string'

const plain = new Map<string, string>()
let available = false

const nameFor = (key: string, network?: string) => (network === undefined ? key : key + '/' + network)
const belongsTo = (key: string, name: string) => name === key || name.startsWith(key + '/')
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v)

// Every password slot of a value: [name, the slot's current content].
function slots(key: string, value: unknown): [string, unknown, (v: unknown) => void][] {
  if (!isObject(value)) return []
  if (key === HISTORY)
    return Object.keys(value).map((net) => [nameFor(key, net), value[net], (v: unknown) => (value[net] = v)])
  if (!('pass' in value)) return []
  return [[nameFor(key), value.pass, (v: unknown) => (value.pass = v)]]
}

// The stored (parsed) value with its references replaced by the plain passwords; a reference
// whose password is not known here reads as empty.
export function reveal(key: string, stored: unknown): unknown {
  if (!isObject(stored)) return stored
  const copy: Record<string, unknown> = { ...stored }
  for (const [, v, set] of slots(key, copy)) if (isRef(v)) set(plain.get(v.geschuetzt) ?? '')
  return copy
}

// The value to store for a plain value: its non-empty passwords handed to the process and
// replaced by references; passwords that are gone are deleted there.
export function protect(key: string, value: unknown): unknown {
  const copy = isObject(value) ? { ...value } : value
  const kept = new Set<string>()
  for (const [name, v, set] of slots(key, copy)) {
    if (typeof v !== 'string' || v === '') continue
    kept.add(name)
    if (plain.get(name) !== v) {
      plain.set(name, v)
      protectedValueSet({ name, value: v }).catch(() => {})
    }
    set({ geschuetzt: name })
  }
  for (const name of [...plain.keys()])
    if (belongsTo(key, name) && !kept.has(name)) {
      plain.delete(name)
      protectedValueDelete({ name }).catch(() => {})
    }
  return copy
}

// Whether a stored value still holds a password in plain text.
export function holdsPlain(key: string, stored: unknown): boolean {
  return slots(key, stored).some(([, v]) => typeof v === 'string' && v !== '')
}

export const protectedAvailable = () => available

// The start-up step: loads the protected passwords into memory and rewrites at once any value
// that a former build stored with plain passwords. The plain text is replaced only after the
// process has kept the password, so that nothing is lost when the protected store fails.
// Takes every protected value the process keeps into memory; false when it could not be asked.
async function loadAll(): Promise<boolean> {
  try {
    const all = await protectedValuesLoad()
    if (isObject(all)) {
      for (const [name, v] of Object.entries(all)) if (typeof v === 'string') plain.set(name, v)
      available = true
    }
    return true
  } catch {
    return false
  }
}

export async function loadProtected(): Promise<void> {
  if (!(await loadAll())) available = false
  if (!available) return
  for (const key of PROTECTED_KEYS) {
    const text = readRaw(key)
    if (text === null) continue
    let stored: unknown
    try {
      stored = JSON.parse(text)
    } catch {
      continue
    }
    if (!isObject(stored) || !holdsPlain(key, stored)) continue
    const copy: Record<string, unknown> = { ...stored }
    let changed = false
    for (const [name, v, set] of slots(key, copy)) {
      if (typeof v !== 'string' || v === '') continue
      try {
        await protectedValueSet({ name, value: v })
        plain.set(name, v)
        set({ geschuetzt: name })
        changed = true
      } catch {
        /* stays as it was until the next start or write */
      }
    }
    // Another window may have written the key meanwhile: only a text still unchanged is replaced.
    if (changed && readRaw(key) === text) writeRaw(key, JSON.stringify(copy))
  }
}

// Names asked for once already: a reference the process does not know stays empty instead of
// asking again at every read.
const asked = new Set<string>()
let refreshing: Promise<void> | null = null

// Asks the process again, for references another window has just written.
export function refreshProtected(): Promise<void> {
  // A failure keeps what it has.
  refreshing ??= loadAll().then(() => {
    refreshing = null
  })
  return refreshing
}

// Whether the stored value holds references this window has not asked the process for yet;
// they count as asked from now on.
export function unknownRefs(key: string, stored: unknown): boolean {
  let found = false
  for (const [, v] of slots(key, stored))
    if (isRef(v) && !plain.has(v.geschuetzt) && !asked.has(v.geschuetzt)) {
      asked.add(v.geschuetzt)
      found = true
    }
  return found
}
