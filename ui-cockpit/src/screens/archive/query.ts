// A query key of the analytics page is taken once when it appears and then removed from the
// route, so that a reload or a later visit does not open it again.
export interface Taken {
  tab: 'questions' | 'patterns' | 'sessions'
  frage?: number | null
  thema?: number | null
  session?: number | null
}

const idOf = (v: unknown): number | null => {
  const s = Array.isArray(v) ? v[0] : v
  if (s === null || s === undefined || s === '') return null
  const n = Number(s)
  return Number.isInteger(n) && n > 0 ? n : null
}

export function takeQuery(query: Record<string, unknown>): { taken: Taken | null; rest: Record<string, unknown> } {
  const rest = { ...query }
  let taken: Taken | null = null
  if ('frage' in query) {
    taken = { tab: 'questions', frage: idOf(query.frage) }
    delete rest.frage
  }
  if ('muster' in query) {
    taken = { tab: 'patterns', thema: idOf(query.muster) }
    delete rest.muster
  }
  if ('session' in query) {
    taken = { tab: 'sessions', session: idOf(query.session) }
    delete rest.session
  }
  return { taken, rest }
}
