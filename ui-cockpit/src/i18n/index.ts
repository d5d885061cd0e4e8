// The interface language of this window and the message catalogue. Catalogues are JSON
// documents by language code; the English one is typed against the German one, so that a
// key missing there fails the type check (at run time it falls back to the other language).
import { createI18n, type I18n } from 'vue-i18n'
import type { QuasarLanguage } from 'quasar'
import de from './de.json'
import en from './en.json'
import { readLocale, writeLocale } from '../frame/stored'
import { uiLocaleSet } from '@hallwerk/client/app'

export type Messages = typeof de
const enTyped: Messages = en
export const catalogues: Record<string, Messages> = { de, en: enTyped }

export type Catalogues = Record<string, Record<string, unknown>>

// German first, then the others in the order of their codes.
export function localesOf(docs: Catalogues): { value: string; label: string }[] {
  const codes = Object.keys(docs).sort((a, b) => (a === 'de' ? -1 : b === 'de' ? 1 : a < b ? -1 : a > b ? 1 : 0))
  return codes.map((value) => ({ value, label: String((docs[value].meta as { name?: string } | undefined)?.name ?? value) }))
}
export const LOCALES = localesOf(catalogues)
const CODES = LOCALES.map((l) => l.value)

export function pickUiLocale(tag: string | undefined | null, codes: readonly string[] = CODES): string {
  const lower = (tag ?? '').toLowerCase()
  if (codes.includes(lower)) return lower
  const primary = lower.split('-')[0]
  if (codes.includes(primary)) return primary
  return 'en'
}

// The stored choice when it is one of ours, else the system's language.
export function startLocale(codes: readonly string[] = CODES): string {
  return readLocale(codes) ?? pickUiLocale(globalThis.navigator?.language || 'en', codes)
}

// A key missing in one language comes from the other; missing in both, the key is shown.
export type Catalogue = I18n<Catalogues, {}, {}, string, false>
export function createCatalogue(docs: Catalogues, locale: string): Catalogue {
  const codes = Object.keys(docs)
  const fallbackLocale: Record<string, string[]> = {}
  for (const c of codes) fallbackLocale[c] = c === 'de' ? codes.filter((x) => x !== 'de') : ['de', ...codes.filter((x) => x !== c && x !== 'de')]
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale,
    fallbackLocale,
    messages: docs as never,
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
  }) as unknown as Catalogue
}

export const i18n = createCatalogue(catalogues as unknown as Catalogues, 'de')

// The kit's own texts: German for "de", English for every other code; German when a pack
// cannot be loaded.
const packs: Record<string, () => Promise<{ default: QuasarLanguage }>> = {
  de: () => import('quasar/lang/de-DE.js'),
  en: () => import('quasar/lang/en-US.js'),
}
export async function loadKitPack(code: string, load = packs): Promise<QuasarLanguage> {
  try {
    return (await (code === 'de' ? load.de() : load.en())).default
  } catch {
    return (await load.de()).default
  }
}

let synced: Promise<unknown> = Promise.resolve()
export const backendLocaleSynced = (): Promise<unknown> => synced

// Tells the process which language its own messages and window titles use; a failure
// leaves it with its previous language.
function syncBackend(code: string): void {
  synced = uiLocaleSet({ locale: code }).catch(() => undefined)
}

async function applyKit(code: string): Promise<void> {
  // The setter comes through a module of its own (a dynamic import('quasar') would pull in
  // the whole kit), fetched beside the pack.
  const [pack, kit] = await Promise.all([loadKitPack(code), import('./kitLang').catch(() => null)])
  try {
    kit?.setKitLang(pack)
  } catch {
    /* no kit installed (unit tests) */
  }
}

function applyLocale(code: string): void {
  i18n.global.locale.value = code
  globalThis.document?.documentElement.setAttribute('lang', code)
}

// The boot step's work: catalogue language, kit pack, the process told.
export async function startI18n(): Promise<string> {
  const code = startLocale()
  applyLocale(code)
  await applyKit(code)
  syncBackend(code)
  return code
}

export async function setLocale(code: string): Promise<void> {
  syncBackend(code)
  applyLocale(code)
  writeLocale(code)
  await applyKit(code)
}

export const t = (key: string, ...rest: unknown[]): string => (i18n.global.t as (k: string, ...r: unknown[]) => string)(key, ...rest)
