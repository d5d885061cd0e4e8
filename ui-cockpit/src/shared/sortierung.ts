// Names in the order a reader expects: numbers by value (Woche 2 before Woche 10), case and
// accents only to break a tie.
import { uiLocale } from './uiLocale'

const collators = new Map<string, [Intl.Collator, Intl.Collator]>()

function collatorsFor(locale: string): [Intl.Collator, Intl.Collator] {
  let c = collators.get(locale)
  if (!c) {
    c = [
      new Intl.Collator(locale, { numeric: true, sensitivity: 'base' }),
      new Intl.Collator(locale, { numeric: true, sensitivity: 'variant' }),
    ]
    collators.set(locale, c)
  }
  return c
}

export function compareNames(a: string | null | undefined, b: string | null | undefined): number {
  const [base, full] = collatorsFor(uiLocale())
  const x = a ?? ''
  const y = b ?? ''
  return base.compare(x, y) || full.compare(x, y)
}

export function sortByLabel<T extends { label?: string | null }>(list: readonly T[], opts: { fest?: number } = {}): T[] {
  const fest = opts.fest ?? 0
  return [...list.slice(0, fest), ...list.slice(fest).sort((a, b) => compareNames(a.label, b.label))]
}
