// Trees of topics and playlists as flat options in pre-order, for pickers and paths.

export interface TreeOption {
  value: number
  label: string
  tiefe: number
}

interface TreeRow {
  id: number
  parent_id: number | null
  sort_order: number
}

export function toTreeOptions<R extends TreeRow>(rows: readonly R[], label: (r: R) => string = (r) => String((r as any).name ?? '')): TreeOption[] {
  const ids = new Set(rows.map((r) => r.id))
  const children = new Map<number | null, R[]>()
  for (const r of rows) {
    const p = r.parent_id !== null && ids.has(r.parent_id) ? r.parent_id : null
    if (!children.has(p)) children.set(p, [])
    children.get(p)!.push(r)
  }
  for (const list of children.values()) list.sort((a, b) => a.sort_order - b.sort_order || a.id - b.id)
  const out: TreeOption[] = []
  const seen = new Set<number>()
  const walk = (p: number | null, tiefe: number) => {
    for (const r of children.get(p) ?? []) {
      if (seen.has(r.id)) continue
      seen.add(r.id)
      out.push({ value: r.id, label: label(r), tiefe })
      walk(r.id, tiefe + 1)
    }
  }
  walk(null, 0)
  return out
}

export function toPlaylistTreeOptions<N extends TreeRow & { root_id: number | null }>(
  roots: readonly { id: number }[],
  nodes: readonly N[],
  label: (n: N) => string,
): TreeOption[] {
  const order = new Map(roots.map((r, i) => [r.id, i]))
  const kept = nodes
    .filter((n) => n.root_id !== null && order.has(n.root_id))
    .map((n) => (n.parent_id === null ? { ...n, sort_order: order.get(n.id) ?? n.sort_order } : n))
  return toTreeOptions(kept, label)
}

// The option's label after its ancestors' labels, outermost first.
export function pathLabel(options: readonly TreeOption[], value: number | null | undefined, sep = ' › '): string {
  const at = options.findIndex((o) => o.value === value)
  if (at < 0) return ''
  const parts = [options[at].label]
  let depth = options[at].tiefe
  for (let i = at - 1; i >= 0 && depth > 0; i--)
    if (options[i].tiefe < depth) {
      parts.unshift(options[i].label)
      depth = options[i].tiefe
    }
  return parts.join(sep)
}

// The same path from the rows' parent links, for one topic without the options of all: the
// labels of its ancestors only. A topic that the options leave out (in a cycle of parents, or
// below one) has none here either.
export function parentPath<R extends TreeRow>(byId: ReadonlyMap<number, R>, value: number | null | undefined, label: (r: R) => string, sep = ' › '): string {
  const parts: string[] = []
  const seen = new Set<number>()
  for (let r = value === null || value === undefined ? undefined : byId.get(value); r; r = r.parent_id === null ? undefined : byId.get(r.parent_id)) {
    if (seen.has(r.id)) return ''
    seen.add(r.id)
    parts.push(label(r))
  }
  return parts.reverse().join(sep)
}

// ---- the topic tree -----------------------------------------------------------------------

export interface TopicRow extends TreeRow {
  name: string
  i18n_json: string
  question_count: number
  time_sum_s: number | null
  untimed_count: number
  archived: boolean
  is_sample: boolean
  note: string
  scenarios: { title: string; i18n_json: string; has_questions: boolean }[]
}

export interface TopicNode {
  id: number
  label: string
  note: string
  countSum: number
  timeSum: number | null
  untimedSum: number
  archived: boolean
  isSample: boolean
  scenarios: TopicRow['scenarios']
  children: TopicNode[]
}

// The visible tree: rows in their order, archived ones only when shown; a node's sums
// count only its visible descendants.
export function buildTopicTree(rows: readonly TopicRow[], keep: (r: TopicRow) => boolean, label: (r: TopicRow) => string): TopicNode[] {
  const byParent = new Map<number | null, TopicRow[]>()
  for (const r of [...rows].sort((a, b) => a.sort_order - b.sort_order || a.id - b.id)) {
    if (!keep(r)) continue
    const p = r.parent_id
    if (!byParent.has(p)) byParent.set(p, [])
    byParent.get(p)!.push(r)
  }
  const build = (r: TopicRow): TopicNode => {
    const children = (byParent.get(r.id) ?? []).map(build)
    const sums = children.map((c) => c.timeSum).filter((s): s is number => s !== null)
    const own = r.time_sum_s
    return {
      id: r.id,
      label: label(r),
      note: r.note,
      countSum: r.question_count + children.reduce((s, c) => s + c.countSum, 0),
      timeSum: own === null && !sums.length ? null : (own ?? 0) + sums.reduce((a, b) => a + b, 0),
      untimedSum: r.untimed_count + children.reduce((s, c) => s + c.untimedSum, 0),
      archived: r.archived,
      isSample: r.is_sample,
      scenarios: r.scenarios,
      children,
    }
  }
  return (byParent.get(null) ?? []).map(build)
}

export interface MoveTarget {
  parentId: number | null
  position: number
}

// Where a reorder action puts the topic, or null when it is not possible. Siblings include
// archived and hidden rows.
export function reorderTarget(rows: readonly TopicRow[], id: number, action: 'top' | 'up' | 'down' | 'bottom' | 'out' | 'in'): MoveTarget | null {
  const me = rows.find((r) => r.id === id)
  if (!me) return null
  const siblingsOf = (p: number | null) => rows.filter((r) => r.parent_id === p).sort((a, b) => a.sort_order - b.sort_order || a.id - b.id)
  const sib = siblingsOf(me.parent_id)
  const i = sib.findIndex((r) => r.id === id)
  const n = sib.length
  switch (action) {
    case 'top':
      return i > 0 ? { parentId: me.parent_id, position: 0 } : null
    case 'up':
      return i > 0 ? { parentId: me.parent_id, position: i - 1 } : null
    case 'down':
      return i < n - 1 ? { parentId: me.parent_id, position: i + 1 } : null
    case 'bottom':
      return i < n - 1 ? { parentId: me.parent_id, position: n - 1 } : null
    case 'out': {
      if (me.parent_id === null) return null
      const parent = rows.find((r) => r.id === me.parent_id)
      if (!parent) return null
      const at = siblingsOf(parent.parent_id).findIndex((r) => r.id === parent.id)
      return { parentId: parent.parent_id, position: at + 1 }
    }
    case 'in': {
      if (i <= 0) return null
      const prev = sib[i - 1]
      return { parentId: prev.id, position: siblingsOf(prev.id).length }
    }
  }
}

export function descendants(rows: readonly TreeRow[], id: number): Set<number> {
  const out = new Set<number>()
  let grew = true
  while (grew) {
    grew = false
    for (const r of rows)
      if (!out.has(r.id) && r.parent_id !== null && (r.parent_id === id || out.has(r.parent_id))) {
        out.add(r.id)
        grew = true
      }
  }
  return out
}
