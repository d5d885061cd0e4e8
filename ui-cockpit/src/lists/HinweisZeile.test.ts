import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mapStorage } from '@hallwerk/ui-common/fake-browser'
import { createSSRApp, h } from 'vue'
import { renderToString } from 'vue/server-renderer'

const stored = new Map<string, string>()
vi.mock('@hallwerk/ui-common/shell', () => ({ invoke: vi.fn(async () => null) }))
// The kit's pieces as plain elements that show their slots and labels.
vi.mock('quasar', async () => {
  const { h } = await import('vue')
  const el = (tag: string) => ({
    inheritAttrs: false,
    setup: (_p: unknown, { slots, attrs }: any) => () => h(tag, { 'aria-label': attrs['aria-label'] }, slots.default?.()),
  })
  return { QIcon: el('i'), QBtn: el('button'), QTooltip: el('span') }
})

beforeEach(() => {
  stored.clear()
  Object.assign(globalThis, {
    localStorage: mapStorage(stored),
  })
  vi.resetModules()
})

async function render(): Promise<string> {
  const { default: HinweisZeile } = await import('./HinweisZeile.vue')
  const { i18n } = await import('../i18n')
  const app = createSSRApp({ render: () => h(HinweisZeile, { text: 'notFound.text', pref: 'hinweis.pool' }) })
  app.use(i18n)
  return renderToString(app)
}

describe('HinweisZeile', () => {
  it.each([
    ['shown with its close button in expert mode', '1', null, true, true],
    ['hidden for good in expert mode', '1', '0', false, false],
    ['shown again without a close button in simple mode', '0', '0', true, false],
    ['shown without a close button in simple mode', '0', null, true, false],
  ])('%s', async (_name, expert, pref, shown, closable) => {
    stored.set('ui.experte', expert)
    if (pref !== null) stored.set('hinweis.pool', pref)
    const html = await render()
    expect(html.includes('Hier gibt es nichts.')).toBe(shown)
    expect(html.includes('Hinweis dauerhaft ausblenden')).toBe(closable)
  })
})
