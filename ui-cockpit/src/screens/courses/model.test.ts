import { describe, expect, it } from 'vitest'
import { movePosition, neighbour, semesterGroups, semesterNames, sortParticipants } from './model'

describe('the courses page', () => {
  it('lists names with numbers by value', () => {
    const rows = ['Luca 10', 'luca 2', 'Anna', 'Luca 2'].map((display_name, id) => ({ id, display_name }))
    expect(sortParticipants(rows).map((p) => p.display_name)).toEqual(['Anna', 'luca 2', 'Luca 2', 'Luca 10'])
  })

  it('groups courses by semester where each first appears, keeping the stored order inside', () => {
    const courses = [
      { id: 1, semester: 'WS 25' },
      { id: 2, semester: 'SS 26 ' },
      { id: 3, semester: 'WS 25' },
      { id: 4, semester: '' },
      { id: 5, semester: 'SS 26' },
    ]
    expect(semesterGroups(courses).map((g) => [g.semester, g.courses.map((c) => c.id)])).toEqual([
      ['WS 25', [1, 3]],
      ['SS 26', [2, 5]],
      ['', [4]],
    ])
    expect(semesterNames(courses)).toEqual(['SS 26', 'WS 25'])
  })

  // Stored order 10, 20, 30, 40; the position counts among the other courses.
  it.each([
    [30, 20, 'before', 1],
    [20, 30, 'after', 2],
    [10, 40, 'after', 3],
    [40, 10, 'before', 0],
    [20, null, 'before', 0],
    [20, 99, 'before', 0],
  ] as const)('moving %i %s… next to %s', (id, anchor, where, position) => {
    expect(movePosition([10, 20, 30, 40], id, anchor, where)).toBe(position)
  })

  it('finds the neighbour inside a semester and none at its edges', () => {
    const group = [{ id: 1 }, { id: 2 }, { id: 3 }]
    expect(neighbour(group, 2, -1)?.id).toBe(1)
    expect(neighbour(group, 2, 1)?.id).toBe(3)
    expect(neighbour(group, 1, -1)).toBeNull()
    expect(neighbour(group, 3, 1)).toBeNull()
  })
})
