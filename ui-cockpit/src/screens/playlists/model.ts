// The rules every page applies to a playlist's data: the children order, aggregates, rows for
// the tree, selection, moves with their positions, the pool draw and the categories. Pure
// functions over the data `playlist_tree` answers; the pages hold the state.
import type { PlaylistItem, PlaylistNode, PlaylistProgress, PlaylistTreeData, SuspendedSessionRow } from '@hallwerk/bridge'

export type Tree = Pick<PlaylistTreeData, 'nodes' | 'items'> & { progress?: PlaylistProgress[] }

export type Child = { type: 'item'; item: PlaylistItem } | { type: 'node'; node: PlaylistNode }

export const itemKey = (id: number): string => 'i' + id
export const nodeKey = (id: number): string => 'n' + id
export const childKey = (c: Child): string => (c.type === 'item' ? itemKey(c.item.id) : nodeKey(c.node.id))

interface Index {
  nodes: Map<number, PlaylistNode>
  items: Map<number, PlaylistItem>
  children: Map<number, Child[]>
  root: PlaylistNode | undefined
}

const indexes = new WeakMap<object, Index>()

const order = (v: number | null | undefined): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

// Items and child nodes in one sequence by sort order; on a tie the item comes first.
function merge(items: PlaylistItem[], nodes: PlaylistNode[]): Child[] {
  const a = [...items].sort((x, y) => order(x.sort_order) - order(y.sort_order))
  const b = [...nodes].sort((x, y) => order(x.sort_order) - order(y.sort_order))
  const out: Child[] = []
  let i = 0
  let j = 0
  while (i < a.length || j < b.length) {
    if (j >= b.length || (i < a.length && order(a[i].sort_order) <= order(b[j].sort_order))) out.push({ type: 'item', item: a[i++] })
    else out.push({ type: 'node', node: b[j++] })
  }
  return out
}

export function indexOf(tree: Tree): Index {
  let ix = indexes.get(tree)
  if (ix) return ix
  const nodes = new Map(tree.nodes.map((n) => [n.id, n]))
  const items = new Map(tree.items.map((i) => [i.id, i]))
  const itemsOf = new Map<number, PlaylistItem[]>()
  const nodesOf = new Map<number, PlaylistNode[]>()
  for (const i of tree.items) (itemsOf.get(i.playlist_id) ?? itemsOf.set(i.playlist_id, []).get(i.playlist_id)!).push(i)
  for (const n of tree.nodes)
    if (n.parent_id !== null) (nodesOf.get(n.parent_id) ?? nodesOf.set(n.parent_id, []).get(n.parent_id)!).push(n)
  const children = new Map<number, Child[]>()
  for (const n of tree.nodes) children.set(n.id, merge(itemsOf.get(n.id) ?? [], nodesOf.get(n.id) ?? []))
  ix = { nodes, items, children, root: tree.nodes.find((n) => n.parent_id === null) }
  indexes.set(tree, ix)
  return ix
}

export const childrenOf = (tree: Tree, nodeId: number): Child[] => indexOf(tree).children.get(nodeId) ?? []
export const rootOf = (tree: Tree): PlaylistNode | undefined => indexOf(tree).root

// The node ids from the main playlist down to the node, both included.
export function chainTo(tree: Tree, nodeId: number): number[] {
  const { nodes } = indexOf(tree)
  const out: number[] = []
  for (let n = nodes.get(nodeId); n; n = n.parent_id === null ? undefined : nodes.get(n.parent_id)) {
    if (out.includes(n.id)) break
    out.unshift(n.id)
  }
  return out
}

export function isInsideBlock(tree: Tree, nodeId: number): boolean {
  const { nodes } = indexOf(tree)
  return chainTo(tree, nodeId).some((id) => nodes.get(id)?.kind === 'complex')
}

function subtreeNodes(tree: Tree, nodeId: number): PlaylistNode[] {
  const out: PlaylistNode[] = []
  const walk = (id: number) => {
    const n = indexOf(tree).nodes.get(id)
    if (!n) return
    out.push(n)
    for (const c of childrenOf(tree, id)) if (c.type === 'node') walk(c.node.id)
  }
  walk(nodeId)
  return out
}

export function subtreeItems(tree: Tree, nodeId: number): PlaylistItem[] {
  const out: PlaylistItem[] = []
  const walk = (id: number) => {
    for (const c of childrenOf(tree, id)) if (c.type === 'item') out.push(c.item)
    else walk(c.node.id)
  }
  walk(nodeId)
  return out
}

// ---- categories -------------------------------------------------------------------

export type Category = 1 | 2 | 3
export const categoryOf = (priority: number | null | undefined): Category => (priority === 1 || priority === 3 ? priority : 2)
// A click on the mark: Should → Must → Could → Should.
export const nextCategory = (priority: number | null | undefined): Category => ({ 1: 3, 2: 1, 3: 2 } as const)[categoryOf(priority)]
export const CATEGORY_ICON: Record<Category, string> = { 1: 'sym_r_star', 2: 'sym_r_star', 3: 'sym_r_remove' }
export const included = (prios: string, priority: number | null | undefined): boolean => prios.includes(String(categoryOf(priority)))

// The category switch: the last included category stays on.
export function togglePrio(value: string, cat: Category): string {
  const on = new Set<string>([...(value || '123')].filter((d) => d === '1' || d === '2' || d === '3'))
  const d = String(cat)
  if (on.has(d)) {
    if (on.size === 1) return [...on].join('')
    on.delete(d)
  } else on.add(d)
  return [...on].sort().join('')
}

// ---- pool draw --------------------------------------------------------------------

export type Random = () => number

// n of the ids, uniformly at random (Fisher–Yates on a copy), as a set.
export function poolDraw(ids: readonly number[], n: number, rng: Random = Math.random): Set<number> {
  const a = [...ids]
  for (let i = a.length - 1; i > 0; i--) {
    const j = Math.floor(rng() * (i + 1))
    ;[a[i], a[j]] = [a[j], a[i]]
  }
  return new Set(a.slice(0, Math.max(0, n)))
}

// ---- aggregates -------------------------------------------------------------------

export interface PrioSeconds {
  1: number | null
  2: number | null
  3: number | null
}
export interface Agg {
  total: number
  used: number
  runs: number
  time_s: number
  plan_s: number | null
  kern_s: number | null
  prio_s: PrioSeconds
  plan_offen: number
}

const addNullable = (a: number | null, b: number | null): number | null => (a === null ? b : b === null ? a : a + b)

export function aggregates(tree: Tree): Map<number, Agg> {
  const progress = new Map((tree.progress ?? []).map((p) => [p.id, p]))
  const out = new Map<number, Agg>()
  const walk = (id: number): Agg => {
    const p = progress.get(id)
    const agg: Agg = { total: p?.total ?? 0, used: p?.used ?? 0, runs: p?.runs ?? 0, time_s: p?.time_s ?? 0, plan_s: null, kern_s: null, prio_s: { 1: null, 2: null, 3: null }, plan_offen: 0 }
    for (const c of childrenOf(tree, id)) {
      if (c.type === 'item') {
        const t = c.item.time_budget_s
        if (t === null || t === undefined) agg.plan_offen++
        else {
          const cat = categoryOf(c.item.priority)
          agg.plan_s = (agg.plan_s ?? 0) + t
          agg.prio_s[cat] = (agg.prio_s[cat] ?? 0) + t
          if (cat === 1) agg.kern_s = (agg.kern_s ?? 0) + t
        }
      } else {
        const s = walk(c.node.id)
        agg.total += s.total
        agg.used += s.used
        agg.time_s += s.time_s
        agg.runs = Math.max(agg.runs, s.runs)
        agg.plan_s = addNullable(agg.plan_s, s.plan_s)
        agg.kern_s = addNullable(agg.kern_s, s.kern_s)
        for (const k of [1, 2, 3] as const) agg.prio_s[k] = addNullable(agg.prio_s[k], s.prio_s[k])
        agg.plan_offen += s.plan_offen
      }
    }
    out.set(id, agg)
    return agg
  }
  const root = rootOf(tree)
  if (root) walk(root.id)
  return out
}

// ---- paused-session marks ---------------------------------------------------------

export type PendingState = 'finish' | 'reveal'
export interface Pending {
  state: PendingState
  label: boolean
}
export interface PendingMarks {
  nodes: Map<number, Pending>
  items: Map<number, Pending>
}

export function pausedSessionOf(rows: readonly SuspendedSessionRow[], rootId: number | null): SuspendedSessionRow | null {
  if (rootId === null) return null
  return rows.find((r) => r.playlist_root_id === rootId) ?? null
}

export function pendingMarks(tree: Tree, session: SuspendedSessionRow | null, collapsed: ReadonlySet<number>): PendingMarks {
  const marks: PendingMarks = { nodes: new Map(), items: new Map() }
  if (!session) return marks
  const ix = indexOf(tree)
  const chains: number[][] = []
  let anyFinish = false
  for (const p of session.pending) {
    const item = ix.items.get(p.playlist_item_id)
    if (!item) continue
    const state: PendingState = p.state === 'open' ? 'finish' : 'reveal'
    if (state === 'finish') anyFinish = true
    const node = ix.nodes.get(item.playlist_id)
    if (node?.kind === 'complex') {
      if (marks.nodes.get(node.id)?.state !== 'finish') marks.nodes.set(node.id, { state, label: false })
    } else marks.items.set(item.id, { state, label: false })
    chains.push(chainTo(tree, item.playlist_id))
  }
  if (!chains.length) return marks
  const common: number[] = []
  for (let i = 0; chains.every((c) => i < c.length && c[i] === chains[0][i]); i++) common.push(chains[0][i])
  if (!common.length) return marks
  const label = common.slice(0, -1).find((id) => collapsed.has(id)) ?? common[common.length - 1]
  marks.nodes.set(label, { state: anyFinish ? 'finish' : 'reveal', label: true })
  return marks
}

// ---- rows of the tree -------------------------------------------------------------

export interface PoolInfo {
  n: number
  m: number
}

interface RowBase {
  key: string
  depth: number
}
export interface NodeRow extends RowBase {
  type: 'node'
  id: number
  name: string
  kind: string
  note: string
  skipped: boolean
  pool: PoolInfo | null
  isSample: boolean
  parent_id: number | null
  preamble_md: string | null
  scenario_id: number | null
  scenario_title: string | null
  scenario_md: string | null
  // edit mode
  agg?: Agg
  pending?: Pending | null
  // live mode
  status?: string
  total?: number
  played?: number
  plan_s?: number | null
  untimed?: boolean
  ghosts?: number
  srcNodeId?: number | null
  outOfScope?: boolean
}
export interface ItemRow extends RowBase {
  type: 'item'
  id: number
  playlist_id: number
  question_id: number
  title: string
  qtype: string
  peer_instruction: boolean
  priority: number
  archived: boolean
  time_budget_s: number | null
  note: string
  scenario_id: number | null
  score: number | null
  score_all: number | null
  score_runs: number
  used_time_s: number | null
  used_time_avg_s: number | null
  time_runs: number
  used: boolean
  inComplex: boolean
  pending: Pending | null
}
// Rows of the running session, built by the live page.
export interface SessionRow extends RowBase {
  type: 'live' | 'ghost' | 'discuss'
  status?: string
  parentComplexKey?: string | null
  parentComplexStatus?: string | null
  round?: number | null
  peerR1?: boolean
  run?: number | null
  answers?: number
  used_time_s?: number | null
  plan_item_s?: number | null
  priority?: number | null
  qtype?: string
  title?: string
  note?: string
  state?: 'active' | 'done' | null
  outOfScope?: boolean
  kind?: string
}
export type TreeRow = NodeRow | ItemRow | SessionRow

export interface RowOptions {
  collapsed: ReadonlySet<number>
  used: ReadonlySet<number>
  pending?: PendingMarks
  isSample?: boolean
  locNode?: (n: PlaylistNode) => PlaylistNode
  locMeta?: (i: PlaylistItem) => PlaylistItem
}

export function buildRows(tree: Tree, opts: RowOptions): TreeRow[] {
  const root = rootOf(tree)
  if (!root) return []
  const aggs = aggregates(tree)
  const locNode = opts.locNode ?? ((n: PlaylistNode) => n)
  const locMeta = opts.locMeta ?? ((i: PlaylistItem) => i)
  const rows: TreeRow[] = []
  const nodeRow = (n: PlaylistNode, depth: number): NodeRow => {
    const l = locNode(n)
    const direct = childrenOf(tree, n.id).filter((c) => c.type === 'item').length
    return {
      key: nodeKey(n.id),
      type: 'node',
      depth,
      id: n.id,
      name: l.name ?? n.name,
      kind: n.kind,
      note: n.note ?? '',
      skipped: !!n.skipped,
      pool: n.pool_n > 0 ? { n: n.pool_n, m: direct } : null,
      isSample: n.parent_id === null && !!opts.isSample,
      parent_id: n.parent_id,
      preamble_md: l.preamble_md ?? n.preamble_md,
      scenario_id: n.scenario_id,
      scenario_title: l.scenario_title ?? n.scenario_title,
      scenario_md: l.scenario_md ?? n.scenario_md,
      agg: aggs.get(n.id),
      pending: opts.pending?.nodes.get(n.id) ?? null,
    }
  }
  const walk = (n: PlaylistNode, depth: number) => {
    rows.push(nodeRow(n, depth))
    if (opts.collapsed.has(n.id)) return
    for (const c of childrenOf(tree, n.id)) {
      if (c.type === 'node') walk(c.node, depth + 1)
      else {
        const i = c.item
        const l = locMeta(i)
        rows.push({
          ...i,
          key: itemKey(i.id),
          type: 'item',
          depth: depth + 1,
          title: l.title ?? i.title,
          used: opts.used.has(i.id),
          inComplex: n.kind === 'complex',
          pending: opts.pending?.items.get(i.id) ?? null,
        })
      }
    }
  }
  walk(root, 0)
  return rows
}

// ---- selection --------------------------------------------------------------------

export interface Selection {
  anchor: string | null
  extra: string[]
}
export const emptySelection = (): Selection => ({ anchor: null, extra: [] })

const kindOfKey = (key: string | null): 'i' | 'n' | null => (key?.[0] === 'i' ? 'i' : key?.[0] === 'n' ? 'n' : null)
export const idOfKey = (key: string): number => Number(key.slice(1))

// A click: plain makes the row the anchor; Ctrl/Cmd toggles and Shift adds a range of rows of
// the anchor's kind (items, or nodes other than the main playlist); mixed kinds start anew.
export function clickSelect(rows: readonly TreeRow[], sel: Selection, key: string, mod: { toggle?: boolean; range?: boolean }, rootKey: string | null): Selection {
  const k = kindOfKey(key)
  const a = kindOfKey(sel.anchor)
  const groupable = (x: string | null) => x !== null && x !== rootKey && (kindOfKey(x) === 'i' || kindOfKey(x) === 'n')
  if (!(mod.toggle || mod.range) || !sel.anchor || k !== a || !groupable(key) || !groupable(sel.anchor)) return { anchor: key, extra: [] }
  if (key === sel.anchor) return { anchor: key, extra: sel.extra }
  const extra = new Set(sel.extra)
  if (mod.range) {
    const ia = rows.findIndex((r) => r.key === sel.anchor)
    const ib = rows.findIndex((r) => r.key === key)
    if (ia < 0 || ib < 0) return { anchor: key, extra: [] }
    for (let i = Math.min(ia, ib); i <= Math.max(ia, ib); i++) {
      const r = rows[i]
      if (kindOfKey(r.key) === k && r.key !== rootKey && (r.type === 'item' || r.type === 'node')) extra.add(r.key)
    }
  } else if (!extra.delete(key)) extra.add(key)
  extra.delete(sel.anchor)
  return { anchor: sel.anchor, extra: rows.filter((r) => extra.has(r.key)).map((r) => r.key) }
}

export function selectedItemIds(rows: readonly TreeRow[], sel: Selection): number[] {
  const keys = new Set([sel.anchor, ...sel.extra])
  return rows.filter((r) => r.type === 'item' && keys.has(r.key)).map((r) => (r as ItemRow).id)
}

// Selected nodes in row order, without those that have a selected ancestor.
export function selectedNodeIds(tree: Tree, rows: readonly TreeRow[], sel: Selection): number[] {
  const keys = new Set([sel.anchor, ...sel.extra])
  const ids = rows.filter((r) => r.type === 'node' && keys.has(r.key)).map((r) => (r as NodeRow).id)
  const set = new Set(ids)
  return ids.filter((id) => !chainTo(tree, id).slice(0, -1).some((a) => set.has(a)))
}

// ---- moves ------------------------------------------------------------------------

export interface Place {
  kind: 'item' | 'node'
  id: number
  parentId: number
  position: number
}

function parentOf(tree: Tree, key: string): number | null {
  const ix = indexOf(tree)
  const id = idOfKey(key)
  if (kindOfKey(key) === 'i') return ix.items.get(id)?.playlist_id ?? null
  return ix.nodes.get(id)?.parent_id ?? null
}

export function siblingIndex(tree: Tree, key: string): { parentId: number; index: number; count: number } | null {
  const parentId = parentOf(tree, key)
  if (parentId === null) return null
  const sibs = childrenOf(tree, parentId)
  const index = sibs.findIndex((c) => childKey(c) === key)
  return index < 0 ? null : { parentId, index, count: sibs.length }
}

export type Direction = 'top' | 'up' | 'down' | 'bottom'

// The anchor's new place among its siblings, or null where it cannot move that way.
export function moveAmongSiblings(tree: Tree, key: string, dir: Direction): Place | null {
  const s = siblingIndex(tree, key)
  if (!s) return null
  const last = s.count - 1
  const position = dir === 'top' ? 0 : dir === 'bottom' ? last : dir === 'up' ? s.index - 1 : s.index + 1
  if (position < 0 || position > last || position === s.index) return null
  return { kind: kindOfKey(key) === 'i' ? 'item' : 'node', id: idOfKey(key), parentId: s.parentId, position }
}

function subtreeHasBlock(tree: Tree, nodeId: number): boolean {
  return subtreeNodes(tree, nodeId).some((n) => n.kind === 'complex')
}

// Indent: into the node directly before the anchor, at its end.
export function indentPlace(tree: Tree, key: string | null): Place | null {
  if (!key || kindOfKey(key) !== 'n') return null
  const node = indexOf(tree).nodes.get(idOfKey(key))
  if (!node || node.parent_id === null) return null
  const s = siblingIndex(tree, key)
  if (!s || s.index === 0) return null
  const prev = childrenOf(tree, s.parentId)[s.index - 1]
  if (prev.type !== 'node') return null
  if (subtreeHasBlock(tree, node.id) && (prev.node.kind === 'complex' || isInsideBlock(tree, prev.node.id))) return null
  return { kind: 'node', id: node.id, parentId: prev.node.id, position: 9999 }
}

// Outdent: items move out of their node right after it, in their order; a node moves into its
// grandparent right after its parent.
export function outdentPlaces(tree: Tree, anchor: string | null, itemIds: readonly number[]): Place[] | null {
  const ix = indexOf(tree)
  if (kindOfKey(anchor) === 'i' || (!anchor && itemIds.length)) {
    if (!itemIds.length) return null
    const nodeIds = new Set(itemIds.map((id) => ix.items.get(id)?.playlist_id))
    if (nodeIds.size !== 1) return null
    const node = ix.nodes.get([...nodeIds][0]!)
    if (!node || node.parent_id === null) return null
    const s = siblingIndex(tree, nodeKey(node.id))
    if (!s) return null
    return itemIds.map((id, i) => ({ kind: 'item', id, parentId: s.parentId, position: s.index + 1 + i }))
  }
  if (kindOfKey(anchor) !== 'n') return null
  const node = ix.nodes.get(idOfKey(anchor!))
  if (!node || node.parent_id === null) return null
  const parent = ix.nodes.get(node.parent_id)
  if (!parent || parent.parent_id === null) return null
  const s = siblingIndex(tree, nodeKey(parent.id))
  if (!s) return null
  return [{ kind: 'node', id: node.id, parentId: s.parentId, position: s.index + 1 }]
}

// Grouping: at least two items of one node that is neither a block nor inside one.
export function canGroup(tree: Tree, itemIds: readonly number[]): boolean {
  if (itemIds.length < 2) return false
  const ix = indexOf(tree)
  const nodes = new Set(itemIds.map((id) => ix.items.get(id)?.playlist_id))
  if (nodes.size !== 1) return false
  const nodeId = [...nodes][0]
  return nodeId !== undefined && ix.nodes.has(nodeId) && !isInsideBlock(tree, nodeId)
}

// The new block's place: the entries before the first selected item that are not selected.
export function groupPosition(tree: Tree, itemIds: readonly number[]): number {
  const ix = indexOf(tree)
  const nodeId = ix.items.get(itemIds[0])?.playlist_id
  if (nodeId === undefined) return 0
  const chosen = new Set(itemIds.map(itemKey))
  const kids = childrenOf(tree, nodeId)
  const first = kids.findIndex((c) => chosen.has(childKey(c)))
  return kids.slice(0, Math.max(0, first)).filter((c) => !chosen.has(childKey(c))).length
}

// The scenario every item shares, or null when one has none or they differ.
export function sharedScenario(tree: Tree, itemIds: readonly number[]): number | null {
  const ix = indexOf(tree)
  const ids = itemIds.map((id) => ix.items.get(id)?.scenario_id ?? null)
  return ids.length && ids[0] !== null && ids.every((s) => s === ids[0]) ? ids[0] : null
}

// Where a new section goes: after the selected item when one is selected, else at the end.
export function newSectionPosition(tree: Tree, selectedItemId: number | null): number | null {
  if (selectedItemId === null) return null
  const s = siblingIndex(tree, itemKey(selectedItemId))
  return s ? s.index + 1 : null
}

// The node new sections and questions go into: the selected node, else the selected item's
// node, else the main playlist.
export function targetNode(tree: Tree, anchor: string | null): number | null {
  const ix = indexOf(tree)
  if (anchor && kindOfKey(anchor) === 'n' && ix.nodes.has(idOfKey(anchor))) return idOfKey(anchor)
  if (anchor && kindOfKey(anchor) === 'i') {
    const i = ix.items.get(idOfKey(anchor))
    if (i) return i.playlist_id
  }
  return ix.root?.id ?? null
}

// The nearest topic of a node: its own, else that of the nearest ancestor with one.
export function nearestTopic(tree: Tree, nodeId: number): number | null {
  const ix = indexOf(tree)
  for (const id of chainTo(tree, nodeId).reverse()) {
    const t = ix.nodes.get(id)?.topic_id
    if (t !== null && t !== undefined) return t
  }
  return null
}

// ---- the start collection ---------------------------------------------------------

export interface ChainNode {
  id: number
  name: string
  kind: string
}
export interface StartItem extends PlaylistItem {
  used: boolean
  pool?: PoolInfo
  nodePath: string
  chain: ChainNode[]
}

export interface CollectionOptions {
  used?: ReadonlySet<number>
  rng?: Random
  // Every item of a pooled section (the category targets of a node).
  noDraw?: boolean
  locNode?: (n: PlaylistNode) => PlaylistNode
  locMeta?: (i: PlaylistItem) => PlaylistItem
}

// The items a node offers for a session, in children order: skipped nodes below the start node
// are left out, a pooled section offers its draw.
export function startCollection(tree: Tree, startId: number, opts: CollectionOptions = {}): StartItem[] {
  const ix = indexOf(tree)
  const start = ix.nodes.get(startId)
  if (!start) return []
  const locNode = opts.locNode ?? ((n: PlaylistNode) => n)
  const locMeta = opts.locMeta ?? ((i: PlaylistItem) => i)
  const nameOf = (id: number) => {
    const n = ix.nodes.get(id)!
    return String(locNode(n).name ?? n.name)
  }
  const out: StartItem[] = []
  const walk = (node: PlaylistNode, chain: ChainNode[]) => {
    const kids = childrenOf(tree, node.id)
    const direct = kids.filter((c) => c.type === 'item').map((c) => (c as { item: PlaylistItem }).item.id)
    const pooled = !opts.noDraw && node.kind === 'section' && node.pool_n > 0 && node.pool_n < direct.length
    const drawn = pooled ? poolDraw(direct, node.pool_n, opts.rng) : null
    const path = chainTo(tree, node.id)
      .filter((id) => ix.nodes.get(id)?.parent_id !== null)
      .map(nameOf)
      .join(' › ')
    for (const c of kids) {
      if (c.type === 'node') {
        if (c.node.skipped) continue
        walk(c.node, [...chain, { id: c.node.id, name: nameOf(c.node.id), kind: c.node.kind }])
      } else if (!drawn || drawn.has(c.item.id)) {
        const l = locMeta(c.item)
        const it: StartItem = { ...c.item, title: l.title ?? c.item.title, used: !!opts.used?.has(c.item.id), nodePath: path, chain }
        if (drawn) it.pool = { n: node.pool_n, m: direct.length }
        out.push(it)
      }
    }
  }
  walk(start, [])
  return out
}

// What a category change applies to: a node's items as the start dialog would offer them
// (pools not drawn), or the selected items.
export function categoryTargets(tree: Tree, rows: readonly TreeRow[], sel: Selection): number[] {
  if (kindOfKey(sel.anchor) === 'n') return startCollection(tree, idOfKey(sel.anchor!), { noDraw: true }).map((i) => i.id)
  return selectedItemIds(rows, sel)
}

// The item of a manual "up next" marker inside a collection.
export function markedItem(tree: Tree, items: readonly StartItem[], mark: { type: 'item' | 'node'; id: number; manual: boolean } | null): number | null {
  if (!mark?.manual) return null
  if (mark.type === 'item') return items.some((i) => i.id === mark.id) ? mark.id : null
  const inNode = new Set(startCollection(tree, mark.id, { noDraw: true }).map((i) => i.id))
  return items.find((i) => inNode.has(i.id))?.id ?? null
}

// ---- the target picker ----------------------------------------------------------

export interface PickerOption {
  key: number
  label: string
  path: string
  depth: number
  rootId: number
  block?: boolean
}
interface PickerRoot {
  id: number
  archived: boolean
}
interface PickerNode {
  id: number
  parent_id: number | null
  kind: string
  sort_order: number
}

// Main playlists (archived ones only when current, the current first) with their sections
// walked; blocks only where offered, never walked into; excluded subtrees left out.
export function pickerOptions<R extends PickerRoot, N extends PickerNode>(
  roots: readonly R[],
  nodes: readonly N[],
  opts: { exclude: number | number[] | null; allowBlocks: boolean; currentRoot: number | null; rootName: (r: R) => string; nodeName: (n: N) => string },
): PickerOption[] {
  const ex = new Set<number>(opts.exclude === null ? [] : Array.isArray(opts.exclude) ? opts.exclude : [opts.exclude])
  let grew = true
  while (grew) {
    grew = false
    for (const n of nodes)
      if (n.parent_id !== null && ex.has(n.parent_id) && !ex.has(n.id)) {
        ex.add(n.id)
        grew = true
      }
  }
  const kids = (id: number) => nodes.filter((n) => n.parent_id === id).sort((a, b) => a.sort_order - b.sort_order)
  const shown = roots.filter((r) => (!r.archived || r.id === opts.currentRoot) && !ex.has(r.id))
  const out: PickerOption[] = []
  for (const r of [...shown.filter((r) => r.id === opts.currentRoot), ...shown.filter((r) => r.id !== opts.currentRoot)]) {
    const name = opts.rootName(r)
    out.push({ key: r.id, label: name, path: name, depth: 0, rootId: r.id })
    const walk = (id: number, depth: number, path: string) => {
      for (const n of kids(id)) {
        if (ex.has(n.id)) continue
        const own = opts.nodeName(n)
        if (n.kind === 'complex') {
          if (opts.allowBlocks) out.push({ key: n.id, label: own, path: path + ' › ' + own, depth, rootId: r.id, block: true })
          continue
        }
        out.push({ key: n.id, label: own, path: path + ' › ' + own, depth, rootId: r.id })
        walk(n.id, depth + 1, path + ' › ' + own)
      }
    }
    walk(r.id, 1, name)
  }
  return out
}

// ---- texts --------------------------------------------------------------------------

export function excerpt(parts: (string | null | undefined)[], plain: (s: string) => string): string {
  const text = parts
    .map((p) => (p ? plain(p).trim() : ''))
    .filter((p) => p !== '')
    .join(' — ')
  return text.length > 300 ? text.slice(0, 300) + '…' : text
}

export const collapseName = (s: string): string => s.replace(/\s+/g, ' ').trim()
