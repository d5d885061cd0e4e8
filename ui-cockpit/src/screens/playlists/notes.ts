// The date stamp of a note being edited: opening adds today's line, saving drops it again
// when nothing was written after it.
import { intlLocale } from '../../shared/datetime'

export function stempel(lang: string, now: Date = new Date()): string {
  return new Intl.DateTimeFormat(intlLocale(lang), { dateStyle: 'medium' }).format(now) + ':'
}

export function notizMitStempel(note: string | null | undefined, lang: string, now?: Date): string {
  const n = note ?? ''
  return (n ? n + '\n' : '') + stempel(lang, now) + ' '
}

export function notizOhneLeerstempel(text: string, lang: string, now?: Date): string {
  const lines = text.split('\n')
  if (lines.length && lines[lines.length - 1].trim() === stempel(lang, now)) lines.pop()
  return lines.join('\n').trim()
}
