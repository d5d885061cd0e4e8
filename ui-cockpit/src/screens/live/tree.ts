// The playlist column's rows when the session has a playlist tree: the session's questions
// matched to the playlist's items and laid into the tree, the items not yet in the session as
// ghosts, repeated block runs, the discussion rows and the instant questions at the end.
import type { PlaylistItem, PlaylistNode } from '@hallwerk/bridge'
import type { PlaylistEntry } from '../../live/useLiveSession'
import { childrenOf, rootOf, type NodeRow, type SessionRow, type Tree, type TreeRow } from '../playlists/model'
import { blockStatus, cKey, dKey, firstRoundIds, inPlay, isPlayed, plannedTime, qKey, secondRoundOf, type Status } from './rows'

export const INSTANT_KEY = 'nInstant'
export const INSTANT_ID = -1
export const ghostKey = (itemId: number) => 'i' + itemId

export interface LiveTreeInput {
  tree: Tree
  playlist: readonly PlaylistEntry[]
  prios: string
  simple: boolean
  collapsed: ReadonlySet<number>
  // The discussion the wall shows, as its row key.
  discussionKey: string | null
  texts: {
    node: (n: PlaylistNode) => { name: string; preamble_md: string | null; scenario_md: string | null }
    item: (i: PlaylistItem) => string
    entry: (e: PlaylistEntry) => string
    instant: string
    run: (n: number) => string
  }
}

// Which session questions belong to which playlist item.
export function matchItems(tree: Tree, playlist: readonly PlaylistEntry[]): Map<number, PlaylistEntry[]> {
  const out = new Map<number, PlaylistEntry[]>()
  const taken = new Set<number>()
  const root = rootOf(tree)
  if (!root) return out
  const walk = (nodeId: number) => {
    for (const c of childrenOf(tree, nodeId)) {
      if (c.type === 'node') {
        walk(c.node.id)
        continue
      }
      const item = c.item
      const cands = playlist.filter((e) => e.question_id === item.question_id && !taken.has(e.sq_id))
      let got = cands.filter((e) => e.playlist_item_id === item.id)
      if (!got.length) {
        if (cands.some((e) => e.playlist_item_id !== null && e.playlist_item_id !== undefined)) got = []
        else if (cands.length) {
          got = [cands[0]]
          for (const e of cands.slice(1)) {
            if (e.round !== 2) break
            got.push(e)
          }
        }
      }
      for (const e of got) taken.add(e.sq_id)
      if (got.length) out.set(item.id, got)
    }
  }
  walk(root.id)
  return out
}

interface Sum {
  played: number
  total: number
  ghosts: number
  plan: number | null
  untimed: number
  live: boolean
}
const emptySum = (): Sum => ({ played: 0, total: 0, ghosts: 0, plan: null, untimed: 0, live: false })
function add(a: Sum, b: Sum): void {
  a.played += b.played
  a.total += b.total
  a.ghosts += b.ghosts
  if (b.plan !== null) a.plan = (a.plan ?? 0) + b.plan
  a.untimed += b.untimed
  a.live = a.live || b.live
}

export function liveTreeRows(input: LiveTreeInput): TreeRow[] {
  const { tree, playlist, prios, texts } = input
  const root = rootOf(tree)
  if (!root) return []
  const matches = matchItems(tree, playlist)
  const firstRounds = firstRoundIds(playlist)
  const out: TreeRow[] = []

  const liveRows = (sqs: readonly PlaylistEntry[], item: PlaylistItem | null, depth: number, block: { key: string; status: Status } | null) => {
    let run = 0
    for (const e of sqs) {
      let runNo: number | null = null
      if (e.round !== 2) {
        run += 1
        runNo = run >= 2 ? run : null
      }
      const priority = item?.priority ?? null
      const row: SessionRow = {
        key: qKey(e.sq_id),
        type: 'live',
        depth,
        status: e.status,
        parentComplexKey: block?.key ?? null,
        parentComplexStatus: block?.status ?? null,
        round: e.round,
        peerR1: firstRounds.has(e.sq_id),
        run: runNo,
        answers: e.answers ?? 0,
        plan_item_s: item ? plannedTime(item.time_budget_s, e.round === 2) : null,
        priority,
        qtype: e.qtype,
        title: texts.entry(e),
        note: item?.note ?? '',
        outOfScope: e.status === 'queued' && !inPlay(priority, prios),
      }
      out.push(row)
      if (row.peerR1) {
        const second = secondRoundOf(playlist, e.sq_id)
        const key = dKey(e.sq_id)
        out.push({
          key,
          type: 'discuss',
          depth,
          state: input.discussionKey === key ? 'active' : second && second.status !== 'queued' ? 'done' : null,
        })
      }
    }
  }

  const itemSum = (item: PlaylistItem, sqs: readonly PlaylistEntry[] | undefined): Sum => {
    const s = emptySum()
    if (sqs?.length) {
      s.total = sqs.length
      s.played = sqs.filter((e) => isPlayed(e.status)).length
      s.live = true
    } else if (!item.archived) s.ghosts = 1
    if (inPlay(item.priority, prios) && !item.archived) {
      if (item.time_budget_s) s.plan = item.time_budget_s + (item.peer_instruction ? plannedTime(item.time_budget_s, true) ?? 0 : 0)
      else s.untimed = 1
    }
    return s
  }

  const nodeRow = (n: PlaylistNode, depth: number, key: string, name: string): NodeRow => {
    const l = texts.node(n)
    return {
      key,
      type: 'node',
      depth,
      id: n.id,
      name,
      kind: n.kind,
      note: n.note ?? '',
      skipped: !!n.skipped,
      pool: null,
      isSample: false,
      parent_id: n.parent_id,
      preamble_md: [l.scenario_md, l.preamble_md].filter((x) => x && x.trim()).join('\n\n') || null,
      scenario_id: n.scenario_id,
      scenario_title: n.scenario_title,
      scenario_md: null,
    }
  }
  const finish = (row: NodeRow, sum: Sum) => {
    row.played = sum.played
    row.total = sum.total
    row.ghosts = sum.ghosts
    row.plan_s = sum.plan
    row.untimed = sum.untimed > 0
  }

  const walk = (n: PlaylistNode, depth: number): Sum => {
    const isBlock = n.kind === 'complex'
    const key = isBlock ? cKey(n.id) : 'n' + n.id
    const row = nodeRow(n, depth, key, texts.node(n).name)
    out.push(row)
    const sum = emptySum()
    const own: PlaylistEntry[] = []
    const repeats = new Map<number, { item: PlaylistItem; e: PlaylistEntry }[]>()
    const blockItems: PlaylistItem[] = []
    const blockRef = { key, status: 'queued' as Status }
    for (const c of childrenOf(tree, n.id)) {
      if (c.type === 'node') {
        add(sum, walk(c.node, depth + 1))
        continue
      }
      const item = c.item
      const all = matches.get(item.id)
      blockItems.push(item)
      let mine = all
      if (isBlock && all) {
        mine = all.filter((e) => e.complex_id === n.id || e.complex_id === null)
        for (const e of all)
          if (e.complex_id !== n.id && e.complex_id !== null) {
            const list = repeats.get(e.complex_id) ?? []
            list.push({ item, e })
            repeats.set(e.complex_id, list)
          }
        own.push(...mine)
      }
      add(sum, itemSum(item, mine))
      if (mine?.length) liveRows(mine, item, depth + 1, isBlock ? blockRef : null)
      else if (!item.archived) {
        const priority = item.priority ?? null
        const ghost: SessionRow = {
          key: ghostKey(item.id),
          type: 'ghost',
          depth: depth + 1,
          status: 'queued',
          parentComplexKey: isBlock ? key : null,
          priority,
          qtype: item.qtype,
          title: texts.item(item),
          note: item.note ?? '',
          plan_item_s: plannedTime(item.time_budget_s, false),
          outOfScope: !inPlay(priority, prios),
        }
        out.push(ghost)
      }
    }
    if (isBlock) {
      const st = blockStatus(own)
      blockRef.status = st
      row.status = st
      if (own.length) row.outOfScope = st === 'queued' && !blockItems.some((i) => inPlay(i.priority, prios))
      // Rows pushed before the block's status was known carry it now.
      for (const r of out) if (r.type !== 'node' && r.type !== 'item' && r.parentComplexKey === key) r.parentComplexStatus = st
    }
    finish(row, sum)
    let run = 1
    for (const [complexId, list] of repeats) {
      run += 1
      const sqs = list.map((x) => x.e)
      const st = blockStatus(sqs)
      const rep = nodeRow(n, depth, cKey(complexId), `${texts.node(n).name} · ${texts.run(run)}`)
      rep.status = st
      rep.srcNodeId = n.id
      const s = emptySum()
      for (const x of list) add(s, itemSum(x.item, [x.e]))
      s.ghosts = 0
      finish(rep, s)
      out.push(rep)
      for (const x of list) liveRows([x.e], x.item, depth + 1, { key: rep.key, status: st })
      add(sum, { ...s, plan: null, untimed: 0 })
    }
    return sum
  }
  walk(root, 0)

  // Session questions that no item holds: the instant questions.
  const matched = new Set([...matches.values()].flat().map((e) => e.sq_id))
  const rest = playlist.filter((e) => !matched.has(e.sq_id))
  if (rest.length) {
    out.push({
      key: INSTANT_KEY,
      type: 'node',
      depth: 0,
      id: INSTANT_ID,
      name: texts.instant,
      kind: 'section',
      note: '',
      skipped: false,
      pool: null,
      isSample: false,
      parent_id: null,
      preamble_md: null,
      scenario_id: null,
      scenario_title: null,
      scenario_md: null,
      played: rest.filter((e) => isPlayed(e.status)).length,
      total: rest.length,
      ghosts: 0,
      plan_s: null,
      untimed: false,
    })
    liveRows(rest, null, 1, null)
  }

  let rows = out
  if (input.simple) rows = rows.filter((r, i) => (r.type === 'ghost' ? false : r.type !== 'node' || hasLiveBelow(out, i)))
  return withoutCollapsed(rows, input.collapsed)
}

function hasLiveBelow(rows: readonly TreeRow[], i: number): boolean {
  const d = rows[i].depth
  for (let j = i + 1; j < rows.length && rows[j].depth > d; j++) if (rows[j].type === 'live' || rows[j].type === 'discuss') return true
  return false
}

function withoutCollapsed(rows: readonly TreeRow[], collapsed: ReadonlySet<number>): TreeRow[] {
  const out: TreeRow[] = []
  let hideBelow: number | null = null
  for (const r of rows) {
    if (hideBelow !== null) {
      if (r.depth > hideBelow) continue
      hideBelow = null
    }
    out.push(r)
    if (r.type === 'node' && collapsed.has(r.id) && r.key !== INSTANT_KEY) hideBelow = r.depth
  }
  return out
}

// The rows that Left/Right, the buttons and the remote move between: ghosts, session rows not
// inside a block that has not started, and blocks that are in the session.
export function navigableTree(rows: readonly TreeRow[]): TreeRow[] {
  return rows.filter((r) => {
    if (r.type === 'ghost') return !r.parentComplexKey
    if (r.type === 'live') return !(r.parentComplexKey && r.parentComplexStatus === 'queued')
    if (r.type === 'node') return r.kind === 'complex' && (r.total ?? 0) > 0
    return false
  })
}

// Items below a node in tree order, passing over skipped nodes and archived items.
export function itemsBelow(tree: Tree, nodeId: number): PlaylistItem[] {
  const out: PlaylistItem[] = []
  const walk = (id: number) => {
    for (const c of childrenOf(tree, id)) {
      if (c.type === 'node') {
        if (!c.node.skipped) walk(c.node.id)
      } else if (!c.item.archived) out.push(c.item)
    }
  }
  walk(nodeId)
  return out
}

// A ghost alone, or the ghost and the items after it in its node.
export function ghostAndAfter(tree: Tree, itemId: number, fromHere: boolean): PlaylistItem[] {
  const item = tree.items.find((i) => i.id === itemId)
  if (!item) return []
  if (!fromHere) return [item]
  const siblings = childrenOf(tree, item.playlist_id).filter((c) => c.type === 'item').map((c) => (c as { item: PlaylistItem }).item)
  const i = siblings.findIndex((x) => x.id === itemId)
  return siblings.slice(i).filter((x) => !x.archived)
}

export type ItemDraw = { end: 'limit' | 'empty' } | { key: string } | { append: PlaylistItem[] }

// A random draw over playlist items: the items of one block form one group, every other item
// a group of its own; a group qualifies when one of its priorities is in play and none of its
// session questions has left "queued". A group already in the session gives its row, one
// that is not yet there is to be appended.
export function drawFromItems(
  run: { limit: number | null; done: number; itemIds: readonly number[] },
  tree: Tree,
  playlist: readonly PlaylistEntry[],
  prios: string,
  rnd: () => number = Math.random,
): ItemDraw {
  if (run.limit !== null && run.done >= run.limit) return { end: 'limit' }
  const wanted = new Set(run.itemIds)
  const blockOf = new Map(tree.nodes.filter((n) => n.kind === 'complex').map((n) => [n.id, n]))
  const groups = new Map<string, PlaylistItem[]>()
  for (const i of tree.items) {
    if (!wanted.has(i.id) || i.archived) continue
    const k = blockOf.has(i.playlist_id) ? 'c' + i.playlist_id : 'i' + i.id
    groups.set(k, [...(groups.get(k) ?? []), i])
  }
  const matches = matchItems(tree, playlist)
  const pool: { key: string | null; items: PlaylistItem[] }[] = []
  for (const [k, list] of groups) {
    if (!list.some((i) => inPlay(i.priority, prios))) continue
    const sqs = list.flatMap((i) => matches.get(i.id) ?? [])
    if (sqs.some((e) => e.status !== 'queued')) continue
    const key = sqs.length ? (k.startsWith('c') ? (sqs[0].complex_id !== null ? cKey(sqs[0].complex_id) : qKey(sqs[0].sq_id)) : qKey(sqs[0].sq_id)) : null
    pool.push({ key, items: list })
  }
  if (!pool.length) return { end: 'empty' }
  const g = pool[Math.min(pool.length - 1, Math.floor(rnd() * pool.length))]
  return g.key ? { key: g.key } : { append: g.items }
}
