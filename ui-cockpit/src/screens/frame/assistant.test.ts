import { describe, expect, test } from 'vitest'
import { tree } from '../playlists/fixture'
import {
  addTarget,
  defaultTopic,
  existingPlaylist,
  itemsToRemove,
  kursMitNamen,
  mergeQuestions,
  nameLines,
  ownTopics,
  questionsToAdd,
  sessionItems,
  swapPlan,
  takeOverOrder,
  type Angelegt,
  type ListedQuestion,
} from './assistant'

const q = (id: number, flags: Partial<ListedQuestion> = {}): ListedQuestion => ({ id, title: 'Q' + id, gewaehlt: true, inPlaylist: false, neuHier: false, ...flags })

describe('what the assistant offers first', () => {
  const topics = [
    { id: 1, parent_id: null, name: 'Beispiele', is_sample: true },
    { id: 2, parent_id: 1, name: 'unter Beispiel' },
    { id: 3, parent_id: null, name: 'Mechanik' },
    { id: 4, parent_id: 3, name: 'Archiv', archived: true },
    { id: 5, parent_id: 4, name: 'unter Archiv' },
    { id: 6, parent_id: 3, name: 'Statik' },
  ]

  test('own topics leave out everything below a sample and below an archived topic', () => {
    expect(ownTopics(topics).map((t) => t.id)).toEqual([3, 6])
  })

  test.each([
    [[{ id: 3 }, { id: 9 }, { id: 6 }], 9],
    [[], 0],
  ])('the newest topic, or the new-topic option without topics (%j)', (list, expected) => {
    expect(defaultTopic(list)).toBe(expected)
  })

  test('a blank line of the names adds nobody; names are trimmed and blanks collapsed', () => {
    expect(nameLines('Ada  Lovelace\n\n   \r\n Alan Turing \n')).toEqual(['Ada Lovelace', 'Alan Turing'])
  })
})

describe('the question list', () => {
  test('reloading keeps places and flags; new questions follow by their order in the topic', () => {
    const old = [q(5, { gewaehlt: false }), q(2)]
    const found = [
      { id: 2, title: 'zwei' },
      { id: 7, title: 'sieben', sort_order: 1 },
      { id: 5, title: 'fünf' },
      { id: 6, title: 'sechs', sort_order: 1 },
      { id: 9, title: 'neun', sort_order: 0 },
    ]
    const merged = mergeQuestions(old, found, true)
    expect(merged.map((x) => x.id)).toEqual([5, 2, 9, 6, 7])
    expect(merged[0]).toMatchObject({ gewaehlt: false, neuHier: false, title: 'fünf' })
    expect(merged[2]).toMatchObject({ gewaehlt: true, neuHier: true })
  })

  test('the newest unarchived playlist of the topic that is no sample is reused', () => {
    const roots = [
      { id: 1, topic_id: 7, updated_at: '2026-05-01 10:00:00' },
      { id: 2, topic_id: 7, updated_at: '2026-06-01 10:00:00', archived: true },
      { id: 3, topic_id: 7, updated_at: '2026-07-01 10:00:00', is_sample: true },
      { id: 4, topic_id: 7, updated_at: null },
      { id: 5, topic_id: 7, updated_at: '2026-05-01 10:00:00' },
      { id: 6, topic_id: 8, updated_at: '2026-09-01 10:00:00' },
    ]
    expect(existingPlaylist(roots, 7)?.id).toBe(5)
    expect(existingPlaylist(roots, 9)).toBeNull()
    expect(existingPlaylist(roots, null)).toBeNull()
  })

  test('taking over a playlist ticks what is in it and what was written here, in the playlist order', () => {
    // Root 1 holds question 102 directly, then section 10 with 101; 104 is not in it.
    const t = tree([[1, null, 'root', 0], [10, 1, 'section', 5]], [[2, 1, 1], [1, 10, 1]])
    const list = takeOverOrder([q(101), q(103, { neuHier: true }), q(102), q(104)], t)
    expect(list.map((x) => [x.id, x.gewaehlt, x.inPlaylist])).toEqual([
      [102, true, true],
      [101, true, true],
      [103, true, false],
      [104, false, false],
    ])
  })
})

describe('writing the playlist', () => {
  // Root 1 with the topic's section 10 (topic 7): items 1–3 in it, item 4 directly in the root.
  const t = tree(
    [[1, null, 'root', 0], [10, 1, 'section', 1, { topic_id: 7 }]],
    [[1, 10, 1], [2, 10, 2], [3, 10, 3], [4, 1, 2]],
  )

  test('unchosen listed questions leave, chosen missing ones are added to the topic section', () => {
    const list = [q(101), q(102, { gewaehlt: false }), q(109), q(110, { gewaehlt: false })]
    expect(itemsToRemove(t, list)).toEqual([2])
    expect(questionsToAdd(t, list)).toEqual([109])
    expect(addTarget(t, 7)).toBe(10)
    expect(addTarget(t, 8)).toBe(1)
  })

  test.each([
    ['reversed', [103, 102, 101]],
    ['rotated', [102, 103, 101]],
    ['unchanged', [101, 102, 103]],
  ])('the swaps bring the section into the list order (%s)', (_name, wanted) => {
    const list = [...wanted.map((id) => q(id)), q(104)]
    const plan = swapPlan(t, list)
    // Apply the swaps to the sort orders as the process does.
    const sort = new Map(t.items.map((i) => [i.id, i.sort_order]))
    for (const { a, b } of plan) {
      const sa = sort.get(a)!
      sort.set(a, sort.get(b)!)
      sort.set(b, sa)
    }
    const order = t.items
      .filter((i) => i.playlist_id === 10)
      .sort((x, y) => sort.get(x.id)! - sort.get(y.id)!)
      .map((i) => i.question_id)
    expect(order).toEqual(wanted)
    expect(plan.length).toBeLessThanOrEqual(2)
    expect(sort.get(4)).toBe(2)
  })
})

describe('the session items', () => {
  test('skipped sections and archived items are left out; a playlist of skipped sections gives none', () => {
    const t = tree(
      [[1, null, 'root', 0], [10, 1, 'section', 1, { skipped: true }], [11, 1, 'section', 2]],
      [[1, 10, 1], [2, 11, 1], [3, 11, 2, { archived: true }]],
    )
    expect(sessionItems(t).map((i) => i.id)).toEqual([2])
    const onlySkipped = tree([[1, null, 'root', 0], [10, 1, 'section', 1, { skipped: true }]], [[1, 10, 1]])
    expect(sessionItems(onlySkipped)).toEqual([])
  })

  test('a section with a pool of 2 of 5 gives 2 drawn items each time', () => {
    const t = tree([[1, null, 'root', 0], [10, 1, 'section', 1, { pool_n: 2 }]], [1, 2, 3, 4, 5].map((id) => [id, 10, id] as [number, number, number]))
    const draws = [0.1, 0.9, 0.5].map((r) => sessionItems(t, () => r).map((i) => i.id))
    for (const d of draws) {
      expect(d).toHaveLength(2)
      expect(new Set(d).size).toBe(2)
    }
  })
})

describe('the course with names', () => {
  test('a failed name and moving on again add only the missing names to the same course', async () => {
    let created = 0
    const added: [number, string][] = []
    let failOn: string | null = 'Bea'
    const api = {
      create: async () => 40 + ++created,
      add: async (id: number, name: string) => {
        if (name === failOn) throw new Error('voll')
        added.push([id, name])
      },
    }
    let memory: Angelegt | null = null
    const names = ['Ada', 'Bea', 'Cem']
    await expect(kursMitNamen(memory, names, api, (a) => (memory = a))).rejects.toThrow('voll')
    failOn = null
    expect(await kursMitNamen(memory, names, api, (a) => (memory = a))).toBe(41)
    expect(created).toBe(1)
    expect(added).toEqual([
      [41, 'Ada'],
      [41, 'Bea'],
      [41, 'Cem'],
    ])
  })

  test('the same name twice is added twice', async () => {
    const added: string[] = []
    await kursMitNamen(null, ['Ada', 'Ada'], { create: async () => 1, add: async (_i, n) => void added.push(n) }, () => undefined)
    expect(added).toEqual(['Ada', 'Ada'])
  })
})
