import { describe, expect, test } from 'vitest'
import type { PlaylistItem, PlaylistNode } from '@hallwerk/bridge'
import type { PlaylistEntry } from '../../live/useLiveSession'
import { ghostAndAfter, itemsBelow, liveTreeRows, matchItems, navigableTree, type LiveTreeInput } from './tree'

const node = (id: number, parent_id: number | null, kind: string, name: string, sort_order: number, extra: Partial<PlaylistNode> = {}) =>
  ({ id, parent_id, kind, name, sort_order, skipped: false, note: '', i18n_json: '{}', preamble_md: null, scenario_id: null, scenario_title: null, scenario_md: null, scenario_i18n: '', pool_n: 0, ...extra }) as unknown as PlaylistNode
const item = (id: number, playlist_id: number, question_id: number, sort_order: number, extra: Partial<PlaylistItem> = {}) =>
  ({ id, playlist_id, question_id, sort_order, title: 'Frage ' + question_id, titles_json: '{}', qtype: 'mc_single', peer_instruction: false, priority: 2, archived: false, time_budget_s: 60, note: '', ...extra }) as unknown as PlaylistItem
const sq = (sq_id: number, question_id: number, playlist_item_id: number | null, status: PlaylistEntry['status'], extra: Partial<PlaylistEntry> = {}): PlaylistEntry => ({
  sq_id,
  question_id,
  playlist_item_id,
  status,
  title: 'Frage ' + question_id,
  qtype: 'mc_single',
  round: null,
  complex_id: null,
  answers: 0,
  gone_answers: 0,
  has_solution: false,
  solution_sent: false,
  ...extra,
})

// Lecture: section "Einstieg" with items 11 (q1), 12 (q2, peer instruction), 13 (q3, "Kann");
// block 3 with items 31 (q4) and 32 (q5); the section "Leer" with item 41 (q6).
const tree = {
  nodes: [node(1, null, 'root', 'Vorlesung', 0), node(2, 1, 'section', 'Einstieg', 0), node(3, 1, 'complex', 'Block', 1), node(4, 1, 'section', 'Leer', 2)],
  items: [
    item(11, 2, 1, 0),
    item(12, 2, 2, 1, { peer_instruction: true }),
    item(13, 2, 3, 2, { priority: 3 }),
    item(31, 3, 4, 0),
    item(32, 3, 5, 1),
    item(41, 4, 6, 0),
  ],
}
const texts: LiveTreeInput['texts'] = {
  node: (n) => ({ name: n.name, preamble_md: n.preamble_md, scenario_md: null }),
  item: (i) => i.title,
  entry: (e) => e.title,
  instant: 'Sofortfragen',
  run: (n) => `Durchlauf ${n}`,
}
const input = (playlist: PlaylistEntry[], o: Partial<LiveTreeInput> = {}): LiveTreeInput => ({
  tree,
  playlist,
  prios: '123',
  simple: false,
  collapsed: new Set(),
  discussionKey: null,
  texts,
  ...o,
})
const session = [
  sq(100, 1, 11, 'revealed'),
  sq(101, 2, 12, 'closed', { round: 1 }),
  sq(102, 2, 12, 'queued', { round: 2 }),
  sq(103, 4, 31, 'closed', { complex_id: 3 }),
  sq(104, 5, 32, 'closed', { complex_id: 3 }),
  sq(105, 1, 11, 'queued'),
  sq(106, 4, 31, 'queued', { complex_id: 90 }),
  sq(107, 5, 32, 'queued', { complex_id: 90 }),
  sq(108, 7, null, 'open'),
]
const keys = (rows: { key: string }[]) => rows.map((r) => r.key)

describe('the live tree', () => {
  const rows = liveTreeRows(input(session))
  const byKey = new Map(rows.map((r) => [r.key, r as unknown as Record<string, unknown>]))

  test('rows in tree order: runs, the discussion between the rounds, ghosts, repeated block runs, instant questions last', () => {
    expect(keys(rows)).toEqual(['n1', 'n2', 'q100', 'q105', 'q101', 'd101', 'q102', 'i13', 'c3', 'q103', 'q104', 'c90', 'q106', 'q107', 'n4', 'i41', 'nInstant', 'q108'])
  })
  test('a second ask of one item is run 2; a peer-instruction pair is R1 and R2, not runs', () => {
    expect(byKey.get('q100')?.run).toBeNull()
    expect(byKey.get('q105')?.run).toBe(2)
    expect(byKey.get('q101')).toMatchObject({ peerR1: true, run: null })
    expect(byKey.get('q102')).toMatchObject({ round: 2, run: null, plan_item_s: 30 })
  })
  test('the repeated block is its own row with its own status, its rows one level deeper', () => {
    expect(byKey.get('c3')).toMatchObject({ status: 'closed', played: 2, total: 2, name: 'Block' })
    expect(byKey.get('c90')).toMatchObject({ status: 'queued', name: 'Block · Durchlauf 2', srcNodeId: 3, depth: 1 })
    expect(byKey.get('q106')).toMatchObject({ depth: 2, parentComplexKey: 'c90', parentComplexStatus: 'queued' })
  })
  test('node sums count played, matched and ghosts below, children included', () => {
    expect(byKey.get('n2')).toMatchObject({ played: 2, total: 4, ghosts: 1 })
    expect(byKey.get('n1')).toMatchObject({ played: 4, total: 8, ghosts: 2 })
  })
  test('navigation passes over the rows of a block that has not started', () => {
    expect(keys(navigableTree(rows))).toEqual(['q100', 'q105', 'q101', 'q102', 'i13', 'c3', 'q103', 'q104', 'c90', 'i41', 'q108'])
  })
})

describe('priorities, simple mode, folding and the wall', () => {
  test('with only Muss and Soll in play a queued Kann ghost is out of scope', () => {
    const rows = liveTreeRows(input(session, { prios: '12' }))
    expect(rows.find((r) => r.key === 'i13')).toMatchObject({ outOfScope: true })
    expect(rows.find((r) => r.key === 'i41')).toMatchObject({ outOfScope: false })
  })
  test('simple mode leaves out ghosts and sections with nothing of the session below', () => {
    const rows = liveTreeRows(input(session, { simple: true }))
    expect(keys(rows)).not.toContain('i13')
    expect(keys(rows)).not.toContain('n4')
    expect(keys(rows)).toContain('n2')
  })
  test('a folded section hides its rows; the discussion shown on the wall is active', () => {
    const rows = liveTreeRows(input(session, { collapsed: new Set([2]), discussionKey: 'd101' }))
    expect(keys(rows).slice(0, 3)).toEqual(['n1', 'n2', 'c3'])
    expect(liveTreeRows(input(session, { discussionKey: 'd101' })).find((r) => r.key === 'd101')).toMatchObject({ state: 'active' })
  })
})

describe('matching and appending', () => {
  test('a session question of the same question under another item is not claimed by the first item', () => {
    const twice = { nodes: tree.nodes, items: [...tree.items, item(14, 2, 1, 3)] }
    const m = matchItems(twice, [sq(200, 1, 14, 'queued')])
    expect(m.get(11)).toBeUndefined()
    expect(m.get(14)?.map((e) => e.sq_id)).toEqual([200])
  })
  test('a section appends every item below it in tree order, passing skipped nodes and archived items', () => {
    const t2 = { nodes: [...tree.nodes, node(5, 2, 'section', 'Übersprungen', 9, { skipped: true })], items: [...tree.items, item(51, 5, 9, 0), item(15, 2, 8, 4, { archived: true })] }
    expect(itemsBelow(t2, 1).map((i) => i.id)).toEqual([11, 12, 13, 31, 32, 41])
    expect(ghostAndAfter(tree, 12, true).map((i) => i.id)).toEqual([12, 13])
    expect(ghostAndAfter(tree, 12, false).map((i) => i.id)).toEqual([12])
  })
})
