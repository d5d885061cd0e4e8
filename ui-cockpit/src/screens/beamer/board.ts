// The group and participant boards: who is in which group, with which station tasks.
import type { Station } from '@hallwerk/bridge'
import type { LiveSnapshot, Participant } from '../../live/useLiveSession'

export interface Member {
  name: string
  connected: boolean
}
export interface GroupCard {
  name: string
  tasks: string
  members: Member[]
}

const real = (p: Participant) => p.client_id !== 'plenum' && !p.client_id.startsWith('group-')

export function groupCards(s: LiveSnapshot): { cards: GroupCard[]; loners: Member[] } {
  const people = (s.participants ?? []).filter(real)
  const byLabel = new Map(people.map((p) => [p.label, p]))
  const stations: Station[] = [...(s.stations ?? []), ...(s.standing_stations ?? [])]
  const cards = (s.group_phase?.groups ?? []).map((g) => ({
    name: g.name,
    tasks: stations
      .filter((st) => Array.isArray(st.group_names) && st.group_names.includes(g.name))
      .map((st) => String(st.title ?? ''))
      .filter((x) => x)
      .join(' · '),
    members: g.members.map((m) => ({ name: m, connected: byLabel.get(m)?.connected ?? false })),
  }))
  const loners = people.filter((p) => !p.group).map((p) => ({ name: p.label, connected: p.connected }))
  return { cards, loners }
}

// Everyone: the session's participants, then the course members who have not joined.
export function peopleCards(s: LiveSnapshot, courseNames: readonly string[] | null): { name: string; group: string | null; connected: boolean }[] {
  const people = (s.participants ?? []).filter(real)
  const labels = new Set(people.map((p) => p.label))
  const out = people.map((p) => ({ name: p.label, group: p.group, connected: p.connected }))
  for (const n of courseNames ?? []) if (n && !labels.has(n)) out.push({ name: n, group: null, connected: false })
  return out
}
