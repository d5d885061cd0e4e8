// Text lookup, the display language and number formatting.
import { ref } from 'vue'
import de, { type Texts } from './locales/de'
import en from './locales/en'
import { readRaw, writeRaw } from './storage'

export type Key = keyof Texts
const tables: Record<string, Partial<Texts>> = { de, en }

// German first, then the others alphabetically.
export const available: string[] = ['de', ...Object.keys(tables).filter((c) => c !== 'de').sort()]

export const LANG_RE = /^[a-z]{2,3}(-[a-z]{2,4})*$/

// The language the browser asks for, if a table exists for it or its primary subtag.
export function browserLanguage(navLang: string | undefined): string {
  const l = (navLang ?? '').toLowerCase()
  if (tables[l]) return l
  const primary = l.split('-')[0]
  if (tables[primary]) return primary
  return 'en'
}

export function startLanguage(stored: string | null, navLang: string | undefined): string {
  return stored ? stored : browserLanguage(navLang)
}

export const lang = ref<string>(startLanguage(readRaw('hw.lang'), globalThis.navigator?.language))
export const chosen = ref<boolean>(readRaw('hw.lang') !== null)

function tableFor(code: string): Partial<Texts> {
  return tables[code] ?? tables[code.split('-')[0]] ?? tables.en
}

export function lookup(code: string, key: Key, ...args: unknown[]): string {
  const v = tableFor(code)[key] ?? tables.en[key] ?? tables.de[key]
  if (v === undefined) return key
  return typeof v === 'function' ? (v as (...a: unknown[]) => string)(...args) : (v as string)
}

export function t(key: Key, ...args: unknown[]): string {
  return lookup(lang.value, key, ...args)
}

// The participant's own choice; kept in this browser.
export function choose(code: string): void {
  lang.value = code
  chosen.value = true
  writeRaw('hw.lang', code)
}

// The session announced a language: it becomes the display language unless the
// participant chose one here.
export function sessionLanguage(code: string): void {
  if (!chosen.value) lang.value = code
}

// The cycle of the language button: the tables' languages plus the session's.
export function cycle(session: string | null): string[] {
  const all = [...available]
  if (session && !all.includes(session)) all.push(session)
  return all
}

export function nextLanguage(current: string, session: string | null): string {
  const c = cycle(session)
  const i = c.indexOf(current)
  return c[(i + 1) % c.length]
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

// "Teilnehmer 7" / "Participant 7" and "Gruppe 2" / "Group 2" in the display language.
export function displayName(code: string, name: string): string {
  let m = /^(?:Teilnehmer|Participant) (\d+)$/.exec(name)
  if (m) return lookup(code, 'participantN', m[1])
  m = /^(?:Gruppe|Group) (\d+)$/.exec(name)
  if (m) return lookup(code, 'groupN', m[1])
  return name
}
