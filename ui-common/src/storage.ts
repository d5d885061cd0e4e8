// Every access to the browser's storage goes through here: a storage that is
// disabled, full or throws reads as empty and skips the write.

type Area = 'local' | 'session'

function area(which: Area): Storage | null {
  try {
    return which === 'local' ? globalThis.localStorage : globalThis.sessionStorage
  } catch {
    return null
  }
}

export function readRaw(key: string, which: Area = 'local'): string | null {
  try {
    return area(which)?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeRaw(key: string, value: string, which: Area = 'local'): void {
  try {
    area(which)?.setItem(key, value)
  } catch {
    /* full or disabled: the app goes on without it */
  }
}

export function remove(key: string, which: Area = 'local'): void {
  try {
    area(which)?.removeItem(key)
  } catch {
    /* as above */
  }
}

export function readJson<T>(key: string, fallback: T, which: Area = 'local'): T {
  const raw = readRaw(key, which)
  if (raw === null) return fallback
  try {
    return JSON.parse(raw) as T
  } catch {
    return fallback
  }
}

export function writeJson(key: string, value: unknown, which: Area = 'local'): void {
  writeRaw(key, JSON.stringify(value), which)
}
