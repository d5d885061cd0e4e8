// Copies a text for the lecturer and says so; a refused clipboard says nothing.
import { Notify } from 'quasar'
import { t } from '../../i18n'

export function kopieren(text: string | null | undefined, doneKey: string): void {
  if (!text) return
  void globalThis.navigator?.clipboard
    ?.writeText(text)
    ?.then(() => Notify.create({ type: 'positive', message: t(doneKey) }))
    ?.catch?.(() => undefined)
}
