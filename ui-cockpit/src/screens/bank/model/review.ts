// The review's arithmetic: which hint kinds each question has, the counts per kind, and
// the questions that take part while some kinds are switched off.
import type { HinweisArt } from './pruefung'

export function reviewList(kinds: Map<number, Set<HinweisArt>>, order: number[], off: ReadonlySet<HinweisArt>): number[] {
  return order.filter((id) => [...(kinds.get(id) ?? [])].some((k) => !off.has(k)))
}

export function kindCounts(kinds: Map<number, Set<HinweisArt>>, all: readonly HinweisArt[]): Record<HinweisArt, number> {
  const out = Object.fromEntries(all.map((k) => [k, 0])) as Record<HinweisArt, number>
  for (const set of kinds.values()) for (const k of set) out[k]++
  return out
}
