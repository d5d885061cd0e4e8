// The word cloud drawn again after its counts move shows what a cloud drawn fresh from the
// same terms shows: terms it skips as unchanged must really be unchanged. Drawn into a small
// tree of plain nodes by Vue's own renderer, so that the test sees what the browser would get.
import { describe, expect, test } from 'vitest'
import { createRenderer, h, nextTick, reactive } from 'vue'
import { i18n } from '../i18n'
import type { CloudTerm } from './chart'
import WordCloud from './WordCloud.vue'

type Node = { tag: string; text: string; props: Record<string, unknown>; kids: Node[]; parent: Node | null }
const node = (tag: string, text = ''): Node => ({ tag, text, props: {}, kids: [], parent: null })
const { createApp } = createRenderer<Node, Node>({
  createElement: (tag) => node(tag),
  createText: (text) => node('#text', text),
  createComment: (text) => node('#comment', text),
  setText: (n, text) => void (n.text = text),
  setElementText: (n, text) => {
    n.kids = text ? [Object.assign(node('#text', text), { parent: n })] : []
  },
  insert: (child, parent, anchor) => {
    if (child.parent) child.parent.kids.splice(child.parent.kids.indexOf(child), 1)
    const at = anchor ? parent.kids.indexOf(anchor) : -1
    parent.kids.splice(at < 0 ? parent.kids.length : at, 0, child)
    child.parent = parent
  },
  remove: (child) => {
    if (child.parent) child.parent.kids.splice(child.parent.kids.indexOf(child), 1)
    child.parent = null
  },
  patchProp: (n, key, _prev, next) => {
    if (key.startsWith('on')) return
    if (next === null || next === undefined) delete n.props[key]
    else n.props[key] = key === 'style' ? JSON.stringify(next) : next
  },
  parentNode: (n) => n.parent,
  nextSibling: (n) => (n.parent ? n.parent.kids[n.parent.kids.indexOf(n) + 1] ?? null : null),
})
const html = (n: Node): string =>
  n.tag === '#text' ? n.text : n.tag === '#comment' ? '' : `<${n.tag}${Object.entries(n.props).map(([k, v]) => ` ${k}=${String(v)}`).join('')}>${n.kids.map(html).join('')}</${n.tag}>`

function draw(props: Record<string, unknown>) {
  const root = node('root')
  const state = reactive({ ...props })
  createApp({ render: () => h(WordCloud, state as never) }).use(i18n).mount(root)
  return { state, html: () => html(root) }
}

const term = (key: string, count: number, hidden = false): CloudTerm => ({ key, text: key.toUpperCase(), count, hidden })

describe('a running word cloud', () => {
  // Each case: the terms of one drawing after the other, as the session delivers them.
  test.each([
    ['counts move and the order changes', [[term('a', 3), term('b', 2), term('c', 1)], [term('b', 4), term('a', 3), term('c', 1)], [term('c', 6), term('b', 4), term('a', 3)]]],
    ['the largest count grows, every size moves', [[term('a', 2), term('b', 1)], [term('a', 5), term('b', 1)], [term('a', 5), term('b', 2)]]],
    ['terms come and go', [[term('a', 1)], [term('a', 2), term('b', 1), term('c', 1)], [term('c', 3), term('a', 2)], []]],
    ['a term is hidden and shown again', [[term('a', 3), term('b', 2)], [term('a', 3), term('b', 2, true)], [term('a', 3), term('b', 2)]]],
  ])('%s', async (_, drawings) => {
    for (const extra of [{ moderate: true, showCounts: true }, { moderate: false }]) {
      const running = draw({ terms: drawings[0], ...extra })
      for (const terms of drawings.slice(1)) {
        running.state.terms = terms
        await nextTick()
        expect(running.html()).toBe(draw({ terms, ...extra }).html())
      }
    }
  })

  test('the tooltips follow the interface language', async () => {
    const running = draw({ terms: [term('a', 2)], moderate: true })
    const before = running.html()
    const was = i18n.global.locale.value
    i18n.global.locale.value = was === 'en' ? 'de' : 'en'
    try {
      await nextTick()
      expect(running.html()).not.toBe(before)
      expect(running.html()).toBe(draw({ terms: [term('a', 2)], moderate: true }).html())
    } finally {
      i18n.global.locale.value = was
    }
  })
})
