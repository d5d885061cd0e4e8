// The session assistant's rules, apart from the dialog: which topics and courses it offers,
// how the question list keeps its order, which playlist it reuses, what writing the playlist
// must change and which items the session will play.
import { childrenOf, rootOf, startCollection, type Random, type Tree } from '../playlists/model'

export interface TopicLike {
  id: number
  parent_id: number | null
  sort_order?: number | null
  name: string
  archived?: boolean
  is_sample?: boolean
}

// Own topics: none below a sample top-level topic, none that is archived or lies below one.
export function ownTopics<T extends TopicLike>(rows: readonly T[]): T[] {
  const byId = new Map(rows.map((r) => [r.id, r]))
  const keep = (t: T): boolean => {
    let cur: T | undefined = t
    let top: T = t
    const seen = new Set<number>()
    while (cur && !seen.has(cur.id)) {
      seen.add(cur.id)
      if (cur.archived) return false
      top = cur
      cur = cur.parent_id === null ? undefined : byId.get(cur.parent_id)
    }
    return !top.is_sample
  }
  return rows.filter(keep)
}

// The topic offered first: the newest (highest id), or the new-topic option (0).
export const defaultTopic = (topics: readonly { id: number }[]): number => (topics.length ? Math.max(...topics.map((t) => t.id)) : 0)

export interface ListedQuestion {
  id: number
  title: string
  gewaehlt: boolean
  inPlaylist: boolean
  neuHier: boolean
}
export interface FoundQuestion {
  id: number
  title: string
  sort_order?: number | null
}

// A reloaded search keeps the entries already listed with their flags and places; the others
// follow by their order in the topic, then id.
export function mergeQuestions(old: readonly ListedQuestion[], found: readonly FoundQuestion[], markNew = false): ListedQuestion[] {
  const place = new Map(old.map((q, i) => [q.id, i]))
  const byId = new Map(old.map((q) => [q.id, q]))
  const rank = (q: FoundQuestion) => place.get(q.id) ?? Number.MAX_SAFE_INTEGER
  return [...found]
    .sort((a, b) => rank(a) - rank(b) || (a.sort_order ?? 0) - (b.sort_order ?? 0) || a.id - b.id)
    .map((q) => {
      const was = byId.get(q.id)
      if (was) return { ...was, title: q.title }
      return { id: q.id, title: q.title, gewaehlt: true, inPlaylist: false, neuHier: markNew }
    })
}

// Names of a new course: one per line, trimmed, blank lines skipped.
export const nameLines = (text: string): string[] =>
  text
    .split(/\r?\n/)
    .map((l) => l.replace(/\s+/g, ' ').trim())
    .filter((l) => l !== '')

export interface RootLike {
  id: number
  topic_id?: number | null
  archived?: boolean
  is_sample?: boolean
  updated_at?: string | null
}

// The playlist a topic already has: not archived, no sample, the last changed (then highest id).
export function existingPlaylist<R extends RootLike>(roots: readonly R[], topicId: number | null): R | null {
  if (topicId === null) return null
  const fits = roots.filter((r) => r.topic_id === topicId && !r.archived && !r.is_sample)
  fits.sort((a, b) => {
    const ua = a.updated_at ?? ''
    const ub = b.updated_at ?? ''
    return ua < ub ? 1 : ua > ub ? -1 : b.id - a.id
  })
  return fits[0] ?? null
}

// Each question's first position in the playlist, walking from the root in children order.
export function firstPositions(tree: Tree): Map<number, number> {
  const out = new Map<number, number>()
  const root = rootOf(tree)
  if (!root) return out
  let n = 0
  const walk = (nodeId: number) => {
    for (const c of childrenOf(tree, nodeId)) {
      if (c.type === 'node') walk(c.node.id)
      else if (!out.has(c.item.question_id)) out.set(c.item.question_id, n++)
    }
  }
  walk(root.id)
  return out
}

// With a playlist to reuse: what is in it is ticked (and what was written here), in its order;
// the rest follows in the order it had.
export function takeOverOrder(list: readonly ListedQuestion[], tree: Tree): ListedQuestion[] {
  const pos = firstPositions(tree)
  const marked = list.map((q, i) => ({ q: { ...q, inPlaylist: pos.has(q.id), gewaehlt: pos.has(q.id) || q.neuHier }, i }))
  const rank = (x: { q: ListedQuestion; i: number }) => pos.get(x.q.id) ?? Number.MAX_SAFE_INTEGER
  return marked.sort((a, b) => rank(a) - rank(b) || a.i - b.i).map((x) => x.q)
}

// Items of listed questions that are not chosen: they leave the playlist.
export function itemsToRemove(tree: Tree, list: readonly ListedQuestion[]): number[] {
  const unchosen = new Set(list.filter((q) => !q.gewaehlt).map((q) => q.id))
  return tree.items.filter((i) => unchosen.has(i.question_id)).map((i) => i.id)
}

export function questionsToAdd(tree: Tree, list: readonly ListedQuestion[]): number[] {
  const present = new Set(tree.items.map((i) => i.question_id))
  return list.filter((q) => q.gewaehlt && !present.has(q.id)).map((q) => q.id)
}

// New questions go to the playlist's section of the topic, or to the playlist itself.
export function addTarget(tree: Tree, topicId: number): number | null {
  const root = rootOf(tree)
  if (!root) return null
  const own = childrenOf(tree, root.id).find((c) => c.type === 'node' && c.node.topic_id === topicId)
  return own && own.type === 'node' ? own.node.id : root.id
}

// The swaps that bring each node's items of listed questions into the list's order, one
// neighbour-free exchange of places at a time.
export function swapPlan(tree: Tree, list: readonly ListedQuestion[]): { a: number; b: number }[] {
  const rank = new Map(list.map((q, i) => [q.id, i]))
  const byNode = new Map<number, { id: number; sort_order: number; question_id: number }[]>()
  for (const i of tree.items) {
    if (!rank.has(i.question_id)) continue
    const group = byNode.get(i.playlist_id) ?? []
    group.push(i)
    byNode.set(i.playlist_id, group)
  }
  const plan: { a: number; b: number }[] = []
  for (const items of byNode.values()) {
    const current = [...items].sort((a, b) => a.sort_order - b.sort_order || a.id - b.id)
    const wanted = [...items].sort((a, b) => rank.get(a.question_id)! - rank.get(b.question_id)! || a.sort_order - b.sort_order || a.id - b.id)
    for (let p = 0; p < current.length; p++) {
      if (current[p].id === wanted[p].id) continue
      const q = current.findIndex((x) => x.id === wanted[p].id)
      plan.push({ a: current[p].id, b: wanted[p].id })
      ;[current[p], current[q]] = [current[q], current[p]]
    }
  }
  return plan
}

// What the session will play: skipped sections left out, pools drawn, archived items gone.
export function sessionItems(tree: Tree, rng?: Random) {
  const root = rootOf(tree)
  if (!root) return []
  return startCollection(tree, root.id, { rng }).filter((i) => !i.archived)
}

// The course a showing of the assistant created and the names it has added to it so far.
export interface Angelegt {
  id: number
  added: string[]
}
export interface KursBefehle {
  create: () => Promise<number>
  add: (courseId: number, name: string) => Promise<void>
}

// Creates the course once and adds the names still missing from it: after a failed name,
// moving on again goes on where it stopped instead of creating a second course.
export async function kursMitNamen(angelegt: Angelegt | null, names: readonly string[], api: KursBefehle, merke: (a: Angelegt) => void): Promise<number> {
  let course = angelegt
  if (!course) {
    course = { id: await api.create(), added: [] }
    merke(course)
  }
  const rest = [...names]
  for (const done of course.added) {
    const k = rest.indexOf(done)
    if (k >= 0) rest.splice(k, 1)
  }
  for (const name of rest) {
    await api.add(course.id, name)
    course.added.push(name)
  }
  return course.id
}
