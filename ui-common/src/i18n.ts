// The language core of a page: the display language (the participant's or user's own
// choice kept in this browser, else one the page's other side announces, else the
// browser's), text lookup in the page's tables with English, then German, as fallback,
// and number formatting. A page makes one with its own tables.
import { ref, type Ref } from 'vue'
import { readRaw, writeRaw } from './storage'

export const LANG_RE = /^[a-z]{2,3}(-[a-z]{2,4})*$/

type Table = Record<string, unknown>

export interface Language<T extends Table> {
  // German first, then the others alphabetically.
  available: string[]
  lang: Ref<string>
  chosen: Ref<boolean>
  browserLanguage(navLang: string | undefined): string
  startLanguage(stored: string | null, navLang: string | undefined): string
  lookup(code: string, key: keyof T, ...args: unknown[]): string
  t(key: keyof T, ...args: unknown[]): string
  choose(code: string): void
  announced(code: string): void
  cycle(extra: string | null): string[]
  nextLanguage(current: string, extra: string | null): string
}

// `tables` must hold "de" and "en"; `storageKey` names where the own choice is kept.
export function createLanguage<T extends Table>(tables: Record<string, Partial<T>>, storageKey: string): Language<T> {
  const available = ['de', ...Object.keys(tables).filter((c) => c !== 'de').sort()]

  // The language the browser asks for, if a table exists for it or its primary subtag.
  function browserLanguage(navLang: string | undefined): string {
    const l = (navLang ?? '').toLowerCase()
    if (tables[l]) return l
    const primary = l.split('-')[0]
    if (tables[primary]) return primary
    return 'en'
  }
  const startLanguage = (stored: string | null, navLang: string | undefined) => (stored ? stored : browserLanguage(navLang))

  const lang = ref<string>(startLanguage(readRaw(storageKey), globalThis.navigator?.language))
  const chosen = ref<boolean>(readRaw(storageKey) !== null)

  const tableFor = (code: string): Partial<T> => tables[code] ?? tables[code.split('-')[0]] ?? tables.en

  function lookup(code: string, key: keyof T, ...args: unknown[]): string {
    const v = tableFor(code)[key] ?? tables.en[key] ?? tables.de[key]
    if (v === undefined) return String(key)
    return typeof v === 'function' ? (v as (...a: unknown[]) => string)(...args) : (v as string)
  }

  // The cycle of the language button: the tables' languages plus the announced one.
  function cycle(extra: string | null): string[] {
    const all = [...available]
    if (extra && !all.includes(extra)) all.push(extra)
    return all
  }

  return {
    available,
    lang,
    chosen,
    browserLanguage,
    startLanguage,
    lookup,
    t: (key, ...args) => lookup(lang.value, key, ...args),
    choose(code) {
      lang.value = code
      chosen.value = true
      writeRaw(storageKey, code)
    },
    // Becomes the display language unless one was chosen here.
    announced(code) {
      if (!chosen.value) lang.value = code
    },
    cycle,
    nextLanguage(current, extra) {
      const c = cycle(extra)
      return c[(c.indexOf(current) + 1) % c.length]
    },
  }
}

export function formatNumber(code: string, value: number | null | undefined, decimals = 1): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—'
  const opts = { maximumFractionDigits: decimals, useGrouping: false }
  try {
    return new Intl.NumberFormat(code, opts).format(value)
  } catch {
    return new Intl.NumberFormat('en', opts).format(value)
  }
}
