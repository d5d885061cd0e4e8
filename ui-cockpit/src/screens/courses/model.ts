// The courses page's rules that need no process: the order of the names, the semesters the
// list is grouped by, and where a course lands when it moves.
import { compareNames } from '../../shared/sortierung'

export interface Benannt {
  display_name: string
}

export function sortParticipants<T extends Benannt>(rows: readonly T[]): T[] {
  return [...rows].sort((a, b) => compareNames(a.display_name, b.display_name))
}

export interface SemesterGruppe<T> {
  semester: string
  courses: T[]
}

// The list's courses under their semesters, each semester where its first course stands in
// the stored order; inside a semester the stored order holds.
export function semesterGroups<T extends { semester: string }>(courses: readonly T[]): SemesterGruppe<T>[] {
  const groups = new Map<string, T[]>()
  for (const c of courses) {
    const key = c.semester.trim()
    const list = groups.get(key)
    if (list) list.push(c)
    else groups.set(key, [c])
  }
  return [...groups].map(([semester, list]) => ({ semester, courses: list }))
}

// Every semester named by a course, in reading order.
export function semesterNames(courses: readonly { semester: string }[]): string[] {
  return [...new Set(courses.map((c) => c.semester.trim()).filter(Boolean))].sort(compareNames)
}

// The place to hand the move command: the index among the other courses of the stored order
// at which `id` stands just before or just after `anchor` (the start when there is none).
export function movePosition(order: readonly number[], id: number, anchor: number | null, where: 'before' | 'after'): number {
  const others = order.filter((x) => x !== id)
  const i = anchor === null ? -1 : others.indexOf(anchor)
  if (i < 0) return 0
  return where === 'before' ? i : i + 1
}

// The neighbour a course swaps places with inside its semester, or null at the group's edge.
export function neighbour<T extends { id: number }>(group: readonly T[], id: number, step: -1 | 1): T | null {
  const i = group.findIndex((c) => c.id === id)
  return i < 0 ? null : (group[i + step] ?? null)
}
