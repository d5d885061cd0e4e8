// Word-cloud terms: the own words are matched like the session keys its terms.
const EDGE = /^[.,;:!?'„“”‚‘’«»()"]+|[.,;:!?'„“”‚‘’«»()"]+$/g
export const termKey = (w: string) => w.replace(/\s+/g, ' ').trim().replace(EDGE, '').toLowerCase()

// First term in the middle, the following ones alternately before and after it.
export function arrange<T>(list: T[]): T[] {
  const out: T[] = []
  list.forEach((x, i) => (i % 2 ? out.unshift(x) : out.push(x)))
  return out
}
export const termSize = (count: number, top: number) => 0.9 + 1.5 * Math.sqrt((count - 1) / Math.max(1, top - 1))
