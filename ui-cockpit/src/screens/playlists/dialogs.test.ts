import { beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import type { PlaylistPrintData } from '@hallwerk/bridge'
import { pickerOptions } from './model'
import { printBody } from './printPlaylist'

const stored = new Map<string, string>()
beforeEach(() => {
  stored.clear()
  Object.assign(globalThis, {
    localStorage: {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, String(v)),
      removeItem: (k: string) => void stored.delete(k),
    },
  })
})

describe('the target picker', () => {
  // 1: section 10 (block 11, section 12), 2 (archived): section 20
  const roots = [{ id: 1, archived: false }, { id: 2, archived: true }]
  const nodes = [
    { id: 1, parent_id: null, kind: 'root', sort_order: 0 },
    { id: 10, parent_id: 1, kind: 'section', sort_order: 0 },
    { id: 11, parent_id: 10, kind: 'complex', sort_order: 0 },
    { id: 12, parent_id: 10, kind: 'section', sort_order: 1 },
    { id: 2, parent_id: null, kind: 'root', sort_order: 1 },
    { id: 20, parent_id: 2, kind: 'section', sort_order: 0 },
  ]
  const keys = (o: Parameters<typeof pickerOptions>[2]) => pickerOptions(roots, nodes, o).map((x) => x.key)
  const base = { rootName: (r: { id: number }) => 'P' + r.id, nodeName: (n: { id: number }) => 'S' + n.id }

  test('moving a section: no blocks, nothing inside the moved section', () => {
    expect(keys({ ...base, exclude: [10], allowBlocks: false, currentRoot: 1 })).toEqual([1])
    expect(keys({ ...base, exclude: null, allowBlocks: false, currentRoot: 1 })).toEqual([1, 10, 12])
  })

  test('moving items: blocks offered but nothing below them; paths name the way down', () => {
    const o = pickerOptions(roots, nodes, { ...base, exclude: null, allowBlocks: true, currentRoot: 1 })
    expect(o.map((x) => [x.key, x.depth, x.path])).toEqual([[1, 0, 'P1'], [10, 1, 'P1 › S10'], [11, 2, 'P1 › S10 › S11'], [12, 2, 'P1 › S10 › S12']])
  })

  test('an archived main playlist only when it is the current one, and then first', () => {
    expect(keys({ ...base, exclude: null, allowBlocks: false, currentRoot: 2 })).toEqual([2, 20, 1, 10, 12])
  })
})

describe('collapsed nodes per playlist', () => {
  test('switching playlists restores each one’s collapsed nodes; deleted nodes are dropped', async () => {
    vi.resetModules()
    const { useAufklappMerk } = await import('./useAufklappMerk')
    const collapsed = ref(new Set<number>())
    const current = ref<number | null>(1)
    const { wiederherstellen } = useAufklappMerk(collapsed, () => current.value)
    wiederherstellen([{ id: 1 }, { id: 5 }, { id: 6 }])
    collapsed.value = new Set([5, 6])
    await nextTick()
    current.value = 2
    wiederherstellen([{ id: 2 }, { id: 7 }])
    expect([...collapsed.value]).toEqual([])
    collapsed.value = new Set([7])
    await nextTick()
    current.value = 1
    wiederherstellen([{ id: 1 }, { id: 5 }])
    expect([...collapsed.value]).toEqual([5])
    expect(JSON.parse(stored.get('playlists.collapsed')!)).toMatchObject({ 2: [7] })
  })
})

describe('printing a node', () => {
  const node = (id: number, parent_id: number | null, sort_order: number, extra = {}) => ({
    id, parent_id, sort_order, kind: 'section', name: 'N' + id, topic_id: null, preamble_md: null, scenario_id: null, scenario_title: null,
    scenario_md: null, i18n_json: '{}', scenario_i18n: '{}', has_en: false, skipped: false, pool_n: 0, note: '', next_node_id: null, next_item_id: null, ...extra,
  })
  const q = (node_id: number, question_id: number, sort_order: number) => ({ node_id, question_id, sort_order, title: 'Q' + question_id, qtype: 'open' as const, body_md: '', options_json: '{}', solution_md: '' })
  const data: PlaylistPrintData = {
    path: 'P',
    nodes: [node(1, null, 0), node(2, 1, 0, { preamble_md: 'Lies *das*' }), node(3, 2, 1)],
    questions: [q(1, 10, 0), q(2, 20, 0), q(3, 30, 0)],
  }
  const render = (x: { question_id: number }, o: { number: number }) => `<q${x.question_id}:${o.number}>`

  test('headings below the printed node, the work assignment, questions numbered through', () => {
    const html = printBody(data, { nodeId: 1, withSolutions: false, lang: 'de', render })
    expect(html.replace(/\n/g, '')).toBe('<q10:1><h2>N2</h2><div class="hw-preamble"><p>Lies <em>das</em></p></div><q20:2><h3>N3</h3><q30:3>')
  })

  test('a selected item prints only its question, without headings of child nodes', () => {
    expect(printBody(data, { nodeId: 2, withSolutions: true, lang: 'de', render, only: { nodeId: 2, questionId: 20 } })).toBe('<q20:1>')
  })
})
