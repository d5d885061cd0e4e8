import { describe, expect, test, vi } from 'vitest'
import { BOOT_ORDER, runBoot, type BootLoader, type BootName } from '../boot/run'
import type { RouteRecordRaw } from 'vue-router'
import { areaKey, routes } from '../router/routes'
import { makeRouter } from '../router'
import { LOG_LIMIT, logNotification, useNotifyLog } from '../composables/useNotifyLog'
import { navActive } from '../layouts/nav'
import { clampOffset, KEEP } from '../boot/draggable-dialogs'
import { outsideAddress } from '../boot/links'

vi.mock('@hallwerk/ui-common/shell', () => ({ invoke: vi.fn(async () => null), hasShell: () => false }))

describe('boot sequence', () => {
  const ctx = { app: {} as never, router: {} as never }
  const loaders = (make: (name: BootName) => BootLoader) =>
    Object.fromEntries(BOOT_ORDER.map((n) => [n, make(n)])) as Record<BootName, BootLoader>

  test('every module is fetched before the first start function, which then run in order', async () => {
    const log: string[] = []
    const ok = await runBoot(
      loaders((n) => async () => {
        log.push(`load ${n}`)
        // Later steps arrive first: the order of starts must not follow the order of loading.
        await new Promise((r) => setTimeout(r, 13 - BOOT_ORDER.indexOf(n)))
        return { default: async () => void log.push(n) }
      }),
      ctx,
    )
    expect(ok).toBe(true)
    expect(log.slice(0, 13).every((l) => l.startsWith('load '))).toBe(true)
    expect(log.slice(13)).toEqual([
      'spiegel', 'stub', 'darstellung', 'modus', 'i18n', 'draggable-dialogs', 'kit-defaults',
      'notify-log', 'druckprobe', 'drop-guard', 'links', 'kuerzung', 'dialog-fokus',
    ])
  })

  test('a step that cannot be loaded is skipped; one that throws stops the rest and the mount', async () => {
    const ran: string[] = []
    const errors: unknown[] = []
    const ok = await runBoot(
      loaders((n) => async () => {
        if (n === 'stub') throw new Error('offline')
        return {
          default: () => {
            if (n === 'druckprobe') throw new Error('broken')
            ran.push(n)
          },
        }
      }),
      ctx,
      (...a) => errors.push(a[0]),
    )
    expect(ok).toBe(false)
    expect(ran).toEqual(['spiegel', 'darstellung', 'modus', 'i18n', 'draggable-dialogs', 'kit-defaults', 'notify-log'])
    expect(errors).toHaveLength(2)
  })
})

describe('routes', () => {
  test.each([
    ['/', '/cockpit', 'start'],
    ['/cockpit', '/cockpit', 'start'],
    ['/cockpit/session', '/cockpit/playlists', 'playlists'],
    ['/cockpit/pool', '/cockpit/pool', 'pool'],
    ['/cockpit/archive?frage=7', '/cockpit/archive?frage=7', 'archive'],
    ['/beamer?spiegel=1', '/beamer?spiegel=1', 'beamer'],
    ['/overlay', '/overlay', 'overlay'],
    ['/cockpit/nope', '/cockpit/nope', 'notFound'],
    ['/a/b/c', '/a/b/c', 'notFound'],
  ])('%s shows %s (%s)', async (from, to, name) => {
    // The table as it stands, with empty pages in place of the real ones.
    const blank = (rs: RouteRecordRaw[]): RouteRecordRaw[] =>
      rs.map((r) => ({ ...r, ...('component' in r ? { component: { render: () => null } } : {}), ...(r.children ? { children: blank(r.children) } : {}) }) as RouteRecordRaw)
    const router = makeRouter(true, blank(routes))
    await router.push(from)
    expect(router.currentRoute.value.fullPath).toBe(to)
    expect(router.currentRoute.value.name).toBe(name)
  })

  test.each([
    ['/cockpit', 'area.start'],
    ['/cockpit/live', 'area.live'],
    ['/cockpit/pool', 'area.pool'],
    ['/cockpit/archive', 'area.archive'],
    ['/cockpit/connection', 'area.connection'],
    ['/cockpit/manual', null],
    ['/beamer', null],
    ['/overlay', null],
    ['/cockpitx', null],
  ])('notifications on %s name the area %s', (path, key) => {
    expect(areaKey(path)).toBe(key)
  })

  test.each([
    ['/cockpit', '/cockpit', true],
    ['/cockpit', '/cockpit/pool', false],
    ['/cockpit/pool', '/cockpit/pool', true],
    ['/cockpit/pool', '/cockpit/pool/x', true],
    ['/cockpit/pool', '/cockpit/poolx', false],
  ])('entry %s is active on %s: %s', (entry, path, active) => {
    expect(navActive(entry, path)).toBe(active)
  })
})

describe('notification log', () => {
  test('newest first, at most 200; unseen errors count from the last markSeen', () => {
    const log = useNotifyLog()
    log.clear()
    for (let i = 1; i <= LOG_LIMIT + 1; i++) logNotification({ type: 'negative', message: `m${i}` })
    expect(log.entries).toHaveLength(200)
    expect(log.entries[0].message).toBe('m201')
    expect(log.entries[199].message).toBe('m2')
    log.markSeen()
    expect(log.unseenErrors.value).toBe(0)
    logNotification({ type: 'negative', message: 'a' })
    logNotification({ type: 'positive', message: 'b' })
    logNotification({ type: 'negative', message: 'c', caption: 'why' })
    expect(log.unseenErrors.value).toBe(2)
    expect(log.entries[0]).toMatchObject({ type: 'negative', message: 'c', caption: 'why' })
  })

  test('a bare text or an unknown type is logged as info; clear empties and resets', () => {
    const log = useNotifyLog()
    log.clear()
    logNotification('plain')
    logNotification({ type: 'shout', message: 'x' })
    expect(log.entries.map((e) => [e.type, e.message, e.caption])).toEqual([
      ['info', 'x', ''],
      ['info', 'plain', ''],
    ])
    expect(log.entries[0].id).toBeGreaterThan(log.entries[1].id)
    log.markSeen()
    log.clear()
    expect(log.entries).toHaveLength(0)
    logNotification({ type: 'negative', message: 'after clear' })
    expect(log.unseenErrors.value).toBe(1)
  })
})

describe('dialog drag limits', () => {
  const win = [1000, 700] as const
  const card = { left: 300, top: 100, width: 400 }
  test.each([
    ['inside', 50, 50, [50, 50]],
    ['far right: 60 px stay visible', 5000, 0, [1000 - KEEP - 300, 0]],
    ['far left: 60 px stay visible', -5000, 0, [KEEP - 700, 0]],
    ['above the window', 0, -500, [0, -100]],
    ['header below the bottom line', 0, 5000, [0, 700 - KEEP - 100]],
  ])('%s', (_, dx, dy, want) => {
    expect(clampOffset(card, dx, dy, win[0], win[1])).toEqual(want)
  })

  test('a shrunk window pulls a moved card back', () => {
    const [x, y] = clampOffset(card, 600, 500, 1600, 1200)
    expect(clampOffset(card, x, y, 800, 500)).toEqual([800 - KEEP - 300, 500 - KEEP - 100])
  })
})

describe('outside links', () => {
  const origin = 'http://127.0.0.1:4711'
  test.each([
    ['https://example.org/x', true],
    ['HTTP://EXAMPLE.ORG', true],
    ['mailto:a@b.de', true],
    ['http://127.0.0.1:4711/#/cockpit/pool', false],
    ['#/cockpit/pool', false],
    ['/media/x.png', false],
    ['javascript:alert(1)', false],
  ])('%s opens outside: %s', (href, outside) => {
    expect(outsideAddress(href, origin)).toBe(outside)
  })
})
