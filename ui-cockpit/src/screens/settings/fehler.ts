// A failed call of the settings page, shown as its message; a refusal of several clauses
// (a restore, the samples) stays longer.
import { Notify } from 'quasar'
import { errorText } from '@hallwerk/client'

export function fehlerZeigen(e: unknown, lang = false): void {
  Notify.create({ type: 'negative', message: errorText(e), multiLine: true, ...(lang ? { timeout: 10_000 } : {}) })
}
