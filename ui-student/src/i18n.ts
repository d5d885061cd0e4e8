// The app's texts on the shared language core: its tables, the session's language and
// the default names of participants and groups.
import { createLanguage } from '@hallwerk/ui-common/i18n'
import de, { type Texts } from './locales/de'
import en from './locales/en'

export { formatNumber, LANG_RE } from '@hallwerk/ui-common/i18n'

export type Key = keyof Texts

const core = createLanguage<Texts>({ de, en }, 'hw.lang')

export const { available, lang, chosen, browserLanguage, startLanguage, lookup, t, choose, cycle, nextLanguage } = core

// The session announced a language: it becomes the display language unless the
// participant chose one here.
export const sessionLanguage = core.announced

// "Teilnehmer 7" / "Participant 7" and "Gruppe 2" / "Group 2" in the display language.
export function displayName(code: string, name: string): string {
  let m = /^(?:Teilnehmer|Participant) (\d+)$/.exec(name)
  if (m) return lookup(code, 'participantN', m[1])
  m = /^(?:Gruppe|Group) (\d+)$/.exec(name)
  if (m) return lookup(code, 'groupN', m[1])
  return name
}
