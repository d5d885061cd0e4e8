// Private notes get a date line when a dialog opens them, so that what the lecturer adds is
// dated. Saving removes that very line again when nothing was written after it: a note opened
// and saved unchanged stays unchanged, also when the dialog stood open past midnight.

export function stempel(date: Date, locale: string): string {
  let text: string
  try {
    text = new Intl.DateTimeFormat(locale === 'de' ? 'de-DE' : locale === 'en' ? 'en-GB' : locale, { dateStyle: 'medium' }).format(date)
  } catch {
    text = date.toISOString().slice(0, 10)
  }
  return text + ': '
}

// The note as the dialog shows it, and the stamp it added (to be taken out again).
export function notizMitStempel(note: string | null | undefined, locale: string, now: Date = new Date()): { text: string; stamp: string } {
  const n = note ?? ''
  const stamp = stempel(now, locale)
  return { text: (n === '' ? '' : n + '\n') + stamp, stamp }
}

// The text to store: without the last line when that is exactly the stamp the dialog added.
export function notizOhneLeerstempel(text: string, stamp: string): string {
  const lines = text.split('\n')
  if (stamp && lines.length && lines[lines.length - 1].trim() === stamp.trim()) lines.pop()
  return lines.join('\n').trim()
}
