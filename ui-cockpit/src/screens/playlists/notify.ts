// Notifications of the playlist screens: a failed command shows its message.
import { Notify } from 'quasar'
import { errorText } from '@hallwerk/client'

export function fail(e: unknown): void {
  Notify.create({ type: 'negative', message: errorText(e) })
}

export function info(message: string, type: 'positive' | 'info' | 'warning' = 'positive', timeout = 3000): void {
  Notify.create({ type, message, timeout })
}
