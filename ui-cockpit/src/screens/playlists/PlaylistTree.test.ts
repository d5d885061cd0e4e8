import { beforeEach, describe, expect, test, vi } from 'vitest'
import { createSSRApp, h } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { buildRows } from './model'
import { tree } from './fixture'

const stored = new Map<string, string>()
vi.mock('@hallwerk/ui-common/shell', () => ({ invoke: vi.fn(async () => null) }))
// The kit's pieces as plain elements that keep the attributes the test reads.
vi.mock('quasar', async () => {
  const { h } = await import('vue')
  const el = (tag: string) => ({
    inheritAttrs: false,
    setup: (_p: unknown, { slots, attrs }: any) => () =>
      h(tag, { class: attrs.class, 'data-key': attrs['data-key'], 'data-cat': attrs['data-cat'], 'data-hw': attrs['data-hw'] }, [attrs.label ?? '', slots.default?.()]),
  })
  const names = ['QList', 'QItem', 'QItemSection', 'QItemLabel', 'QBtn', 'QIcon', 'QBadge', 'QChip', 'QTooltip', 'QMenu']
  return Object.fromEntries(names.map((n) => [n, el(n === 'QItem' ? 'li' : 'span')]))
})

beforeEach(() => {
  stored.clear()
  Object.assign(globalThis, {
    localStorage: {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, String(v)),
      removeItem: (k: string) => void stored.delete(k),
    },
  })
  vi.resetModules()
})

// A block of two items and two loose items of categories 1, 2 and 3.
const lesson = () =>
  tree(
    [[1, null, 'root', 0], [2, 1, 'complex', 2]],
    [[1, 1, 0, { priority: 1 }], [2, 1, 1, { priority: 2 }], [3, 2, 0, { priority: 3 }], [4, 2, 1, { priority: 2 }]],
  )

async function render(expert: boolean): Promise<string> {
  if (expert) stored.set('ui.experte', '1')
  const { default: PlaylistTree } = await import('./PlaylistTree.vue')
  const rows = buildRows(lesson(), { collapsed: new Set(), used: new Set() })
  return await renderToString(createSSRApp({ render: () => h(PlaylistTree, { rows, collapsed: new Set<number>(), selectedKey: 'i1' }) }).use((await import('../../i18n')).i18n))
}

const cats = (html: string) => [...html.matchAll(/data-cat="(\d)"/g)].map((m) => m[1])

describe('the playlist tree', () => {
  test('simple mode hides the Should mark; Must and Could stay', async () => {
    expect(cats(await render(false))).toEqual(['1', '3'])
  })

  test('expert mode shows every category', async () => {
    expect(cats(await render(true))).toEqual(['1', '2', '3', '2'])
  })

  test('block rows form one run with a line above its first and below its last row', async () => {
    const html = await render(false)
    const rowsOf = [...html.matchAll(/<li class="([^"]*)" data-key="([^"]+)"/g)].map((m) => [m[2], m[1]])
    const cls = Object.fromEntries(rowsOf)
    expect(cls.n2).toContain('hw-tree-row--block-first')
    expect(cls.i3).not.toContain('hw-tree-row--block-first')
    expect(cls.i4).toContain('hw-tree-row--block-last')
    expect(cls.i1).not.toContain('hw-tree-row--block')
    expect(cls.i3).toContain('hw-tree-row--muted')
  })
})
