// The interface language of this window, for formatting and name sorting: the catalogue's.
import { i18n } from '../i18n'

export function uiLocale(): string {
  return String(i18n.global.locale.value || 'de')
}
