// The first-question trial's steps as a function of what the session reports: each step
// waits for the first snapshot that meets its condition.
// How long the trial waits for a phone before it points to the connection page.
export const HINWEIS_MS = 45_000

export type Schritt = 'einladung' | 'vorbereiten' | 'beitreten' | 'antworten' | 'ergebnis'

export interface TrialSnapshot {
  connected?: number
  playlist?: { sq_id: number; answers?: number }[]
  revealed?: { sq_id?: number; chart?: { counts?: number[] | Record<string, number> } | null } | null
}

// What the dialog must do next for this snapshot, or nothing.
export type Folge = { tun: 'fragen' } | { tun: 'aufloesen' } | null

export function folgeAus(schritt: Schritt, snap: TrialSnapshot, sqId: number | null): Folge {
  if (schritt === 'beitreten' && (snap.connected ?? 0) > 0) return { tun: 'fragen' }
  if (schritt === 'antworten' && sqId !== null && (snap.playlist ?? []).some((e) => e.sq_id === sqId && (e.answers ?? 0) > 0))
    return { tun: 'aufloesen' }
  return null
}

// "m:ss" of the time from the click to the answer.
export function dauerText(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

// Each option's count and its share of all counts (a sum of 0 counts as 1).
export function anteile(counts: number[] | Record<string, number> | null | undefined, n: number): { count: number; share: number }[] {
  const list = Array.from({ length: n }, (_, i) => Number((counts as Record<string, number> | undefined)?.[i] ?? 0) || 0)
  const sum = list.reduce((a, b) => a + b, 0) || 1
  return list.map((count) => ({ count, share: count / sum }))
}

export const relayAdresse = (url: string | null | undefined): string => (url ?? '').trim().replace(/\/$/, '')
