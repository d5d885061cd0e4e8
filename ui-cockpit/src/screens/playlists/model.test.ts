import { describe, expect, test } from 'vitest'
import {
  aggregates, buildRows, canGroup, categoryTargets, childKey, childrenOf, clickSelect, groupPosition, indentPlace,
  moveAmongSiblings, newSectionPosition, nextCategory, outdentPlaces, pendingMarks, poolDraw, selectedNodeIds,
  sharedScenario, startCollection, togglePrio,
} from './model'
import { tree } from './fixture'

// root 1: item 11, section 2 (items 21..25), section 3 (block 4 with 41, 42), item 12
const lesson = () =>
  tree(
    [
      [1, null, 'root', 0],
      [2, 1, 'section', 0],
      [3, 1, 'section', 1],
      [4, 3, 'complex', 0],
    ],
    [
      [11, 1, 0],
      [12, 1, 5],
      [21, 2, 1], [22, 2, 2], [23, 2, 3], [24, 2, 4], [25, 2, 5],
      [41, 4, 0], [42, 4, 1],
    ],
  )

describe('children order and positions', () => {
  test('an item and a node on the same sort order: the item first, and positions count it', () => {
    const t = lesson()
    expect(childrenOf(t, 1).map(childKey)).toEqual(['i11', 'n2', 'n3', 'i12'])
    expect(moveAmongSiblings(t, 'n2', 'up')).toEqual({ kind: 'node', id: 2, parentId: 1, position: 0 })
    expect(newSectionPosition(t, 11)).toBe(1)
  })

  test.each([
    ['i11', 'up', null],
    ['i11', 'bottom', 3],
    ['i12', 'top', 0],
    ['i12', 'down', null],
    ['n3', 'down', 3],
    ['i23', 'up', 1],
  ] as const)('%s %s → %s', (key, dir, position) => {
    expect(moveAmongSiblings(lesson(), key, dir)?.position ?? null).toBe(position)
  })
})

describe('indent and outdent', () => {
  test.each([
    ['after an item: not even when a node precedes that item', [[1, null, 'root', 0], [2, 1, 'section', 0], [3, 1, 'section', 2]], [[9, 1, 1]], 'n3', null],
    ['after a section: into it, at its end', [[1, null, 'root', 0], [2, 1, 'section', 0], [3, 1, 'section', 1]], [], 'n3', 2],
    ['a plain section below a block is allowed', [[1, null, 'root', 0], [2, 1, 'complex', 0], [3, 1, 'section', 1]], [], 'n3', 2],
    ['a section holding a block below a block is not', [[1, null, 'root', 0], [2, 1, 'complex', 0], [3, 1, 'section', 1], [4, 3, 'complex', 0]], [], 'n3', null],
    ['the first child has nothing before it', [[1, null, 'root', 0], [2, 1, 'section', 0]], [], 'n2', null],
  ] as const)('indent %s', (_, nodes, items, key, parent) => {
    const place = indentPlace(tree(nodes as never, items as never), key)
    expect(place?.parentId ?? null).toBe(parent)
    if (place) expect(place.position).toBe(9999)
  })

  test('items of a section under the main playlist follow that section, in their order', () => {
    expect(outdentPlaces(lesson(), 'i23', [22, 23])).toEqual([
      { kind: 'item', id: 22, parentId: 1, position: 2 },
      { kind: 'item', id: 23, parentId: 1, position: 3 },
    ])
  })

  test.each([
    ['items directly in the main playlist', 'i11', [11]],
    ['items of different nodes', 'i21', [21, 41]],
    ['a section directly under the main playlist', 'n2', []],
  ] as const)('no outdent for %s', (_, anchor, ids) => {
    expect(outdentPlaces(lesson(), anchor, ids)).toBeNull()
  })

  test('a block moves into its grandparent right after its parent', () => {
    expect(outdentPlaces(lesson(), 'n4', [])).toEqual([{ kind: 'node', id: 4, parentId: 1, position: 3 }])
  })
})

describe('selection and grouping', () => {
  const rows = () => buildRows(lesson(), { collapsed: new Set(), used: new Set() })

  test('shift-click from an item over node rows adds only the items in between', () => {
    const sel = clickSelect(rows(), { anchor: 'i11', extra: [] }, 'i22', { range: true }, 'n1')
    expect(sel).toEqual({ anchor: 'i11', extra: ['i21', 'i22'] })
    // mixed kinds start anew
    expect(clickSelect(rows(), sel, 'n2', { toggle: true }, 'n1')).toEqual({ anchor: 'n2', extra: [] })
    // toggling the anchor's neighbour twice removes it again
    const twice = clickSelect(rows(), clickSelect(rows(), sel, 'i23', { toggle: true }, 'n1'), 'i23', { toggle: true }, 'n1')
    expect(twice.extra).toEqual(['i21', 'i22'])
  })

  test('a selected node hides its selected descendants', () => {
    expect(selectedNodeIds(lesson(), rows(), { anchor: 'n3', extra: ['n4', 'n2'] })).toEqual([2, 3])
  })

  test('grouping the 2nd, 4th and 5th child places the block at index 1', () => {
    expect(groupPosition(lesson(), [22, 24, 25])).toBe(1)
  })

  test.each([
    ['two items of one section', [21, 22], true],
    ['one item', [21], false],
    ['items of different nodes', [11, 21], false],
    ['items inside a block', [41, 42], false],
  ] as const)('grouping %s: %s', (_, ids, ok) => {
    expect(canGroup(lesson(), ids)).toBe(ok)
  })

  test.each([
    ['all share one', [5, 5], 5],
    ['they differ', [5, 6], null],
    ['one has none', [5, null], null],
  ] as const)('the block scenario when %s', (_, scen, expected) => {
    const t = tree([[1, null, 'root', 0]], [[1, 1, 0, { scenario_id: scen[0] }], [2, 1, 1, { scenario_id: scen[1] }]])
    expect(sharedScenario(t, [1, 2])).toBe(expected)
  })
})

describe('categories', () => {
  test('the mark cycles Should → Must → Could → Should; no category counts as Should', () => {
    expect([2, 1, 3, 0].map(nextCategory)).toEqual([1, 3, 2, 1])
  })

  test('the switch keeps the last category on and writes digits in order', () => {
    let v = togglePrio('2', 2)
    expect(v).toBe('2')
    v = togglePrio(v, 1)
    expect(v).toBe('12')
    expect(togglePrio(v, 2)).toBe('1')
    expect(togglePrio('13', 2)).toBe('123')
  })

  test('a node’s category targets are all its items, pools not drawn', () => {
    const t = lesson()
    t.nodes[1].pool_n = 2
    expect(categoryTargets(t, [], { anchor: 'n2', extra: [] })).toEqual([21, 22, 23, 24, 25])
  })
})

describe('pool draws and the start collection', () => {
  const seq = (...v: number[]) => {
    let i = 0
    return () => v[i++ % v.length]
  }

  test('a draw of 3 from 3 gives all three, of 0 none', () => {
    expect(poolDraw([1, 2, 3], 3)).toEqual(new Set([1, 2, 3]))
    expect(poolDraw([1, 2, 3], 0).size).toBe(0)
  })

  test('a section with pool 3 of 5 offers 3, differently per draw, in the playlist’s order', () => {
    const t = lesson()
    t.nodes[1].pool_n = 3
    const a = startCollection(t, 2, { rng: seq(0.1, 0.9, 0.5, 0.3) })
    const b = startCollection(t, 2, { rng: seq(0.9, 0.1, 0.2, 0.8) })
    expect(a).toHaveLength(3)
    expect(a[0].pool).toEqual({ n: 3, m: 5 })
    expect(a.map((i) => i.id)).toEqual([...a.map((i) => i.id)].sort())
    expect(a.map((i) => i.id)).not.toEqual(b.map((i) => i.id))
  })

  test.each([5, 9, 0])('pool %i of 5 offers all five', (n) => {
    const t = lesson()
    t.nodes[1].pool_n = n
    expect(startCollection(t, 2).map((i) => i.id)).toEqual([21, 22, 23, 24, 25])
  })

  test('a skipped subsection is left out, unless the start is on it; paths and chains name the nodes', () => {
    const t = lesson()
    t.nodes[2].skipped = true
    expect(startCollection(t, 1).map((i) => i.id)).toEqual([11, 21, 22, 23, 24, 25, 12])
    const inside = startCollection(t, 3)
    expect(inside.map((i) => i.id)).toEqual([41, 42])
    expect(inside[0].nodePath).toBe('N3 › N4')
    expect(inside[0].chain).toEqual([{ id: 4, name: 'N4', kind: 'complex' }])
  })
})

describe('aggregates and paused-session marks', () => {
  test('planned, must and per-category times sum over the subtree; untimed ones are counted', () => {
    const t = tree(
      [[1, null, 'root', 0], [2, 1, 'section', 0]],
      [[1, 1, 1, { time_budget_s: 60, priority: 1 }], [2, 2, 0, { time_budget_s: 30, priority: 3 }], [3, 2, 1, { priority: 0 }]],
    )
    t.progress = [{ id: 1, total: 1, used: 1, runs: 1, time_s: 50 }, { id: 2, total: 2, used: 0, runs: 2, time_s: 10 }]
    const a = aggregates(t).get(1)!
    expect(a).toMatchObject({ total: 3, used: 1, runs: 2, time_s: 60, plan_s: 90, kern_s: 60, plan_offen: 1 })
    expect(a.prio_s).toEqual({ 1: 60, 2: null, 3: 30 })
    expect(aggregates(t).get(2)!.kern_s).toBeNull()
  })

  test('pending items in one collapsed section put the label on that section', () => {
    const t = tree(
      [[1, null, 'root', 0], [2, 1, 'section', 0], [3, 2, 'section', 0], [4, 3, 'complex', 0]],
      [[1, 3, 1], [2, 4, 0], [3, 4, 1]],
    )
    const session = { playlist_root_id: 1, pending: [{ playlist_item_id: 1, state: 'closed' }, { playlist_item_id: 2, state: 'open' }, { playlist_item_id: 3, state: 'closed' }] } as never
    const open = pendingMarks(t, session, new Set())
    expect(open.nodes.get(3)).toEqual({ state: 'finish', label: true })
    expect(open.nodes.get(4)).toEqual({ state: 'finish', label: false })
    expect(open.items.get(1)).toEqual({ state: 'reveal', label: false })
    const folded = pendingMarks(t, session, new Set([2]))
    expect(folded.nodes.get(2)).toEqual({ state: 'finish', label: true })
    expect(folded.nodes.get(3)?.label).toBeUndefined()
  })
})
