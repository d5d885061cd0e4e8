// The cockpit against the real headless process: the address it prints opens the frame,
// every route shows its page, commands and events go through the loopback bridge.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { closeBrowser, lecturer, PAGE_CSP, ROUTES, shot, startCockpit, until } from './cockpit-lib.mjs'

let cockpit
let line
let address
before(async () => {
  cockpit = await startCockpit()
  ;({ line, address } = cockpit)
})
after(async () => {
  await closeBrowser()
  cockpit?.stop()
})

const url = () => /^HallWerk cockpit: (http:\/\/127\.0\.0\.1:\d+\/)#token=([0-9a-f]{64})$/.exec(line)
const bridge = (page, fn, arg) => page.evaluate(fn, arg)

describe('the printed address', () => {
  test('opens the cockpit; the token leaves the address bar and every route shows its page', async () => {
    const m = url()
    assert.ok(m, line)
    const { page, errors, context } = await lecturer()
    const first = await page.goto(address)
    // One policy, the header's: the stub's server sends the same.
    assert.equal(first.headers()['content-security-policy'], PAGE_CSP)
    assert.doesNotMatch(await first.text(), /http-equiv/i)
    await page.waitForSelector('[data-screen="start"]')
    assert.equal(page.url(), `${m[1]}#/cockpit`)
    for (const [route, name] of ROUTES) {
      await page.evaluate((r) => (location.hash = r), route)
      await page.waitForSelector(`[data-screen="${name}"]`)
      await shot(page, `host-${name}`)
    }
    // A reload keeps working: the token is kept for the tab.
    await page.evaluate(() => (location.hash = '/cockpit/pool'))
    await page.reload()
    await page.waitForSelector('[data-screen="pool"]')
    assert.equal(await bridge(page, () => window.__hwShellBridge.invoke('app_version', {})), await bridge(page, () => window.__hwShellBridge.invoke('app_version', {})))
    assert.deepEqual(errors, [])
    await context.close()
  })

  // Nothing preset: the update check at start is on, and this process has no feed to ask.
  test('a plain first load logs no console error', async () => {
    const { page, errors, context } = await lecturer({ firstStart: true })
    const asked = []
    page.on('request', (r) => r.url().includes('/ipc/') && asked.push(new URL(r.url()).pathname))
    await page.goto(address)
    await page.waitForSelector('[data-screen="start"]')
    await page.waitForLoadState('networkidle')
    await page.waitForTimeout(500)
    assert.deepEqual(errors, [])
    assert.ok(asked.includes('/ipc/umgebung_vorgaben'), asked.join(' '))
    assert.ok(!asked.includes('/ipc/update_check'), 'no feed to ask')
    await context.close()
  })

  test('without the token the page stands, but the process refuses its commands', async () => {
    const { page, context } = await lecturer()
    await page.goto(url()[1] + '#/cockpit')
    await page.waitForSelector('[data-screen="start"]')
    const refused = await bridge(page, () => window.__hwShellBridge.invoke('app_version', {}).then(() => 'answered', (e) => e))
    assert.notEqual(refused, 'answered')
    await context.close()
  })
})

describe('through the bridge', () => {
  test('a command answers, a failing one rejects with its record, an event of the process arrives', async () => {
    const { page, context } = await lecturer()
    await page.goto(address)
    await page.waitForSelector('[data-screen="start"]')
    const got = await bridge(page, async () => {
      const shell = window.__hwShellBridge
      const version = await shell.invoke('app_version', {})
      const failure = await shell.invoke('link_open', { url: 'ftp://example.org' }).then(() => null, (e) => e)
      const seen = new Promise((resolve) => shell.listen('beamer://visibility', (e) => resolve(e.payload)))
      // The socket opens with the first listener; its first message is the token.
      await new Promise((r) => setTimeout(r, 300))
      await shell.invoke('beamer_set_visible', { visible: true })
      return { version, failure, visible: await seen }
    })
    assert.match(got.version, /^\d+\.\d+\.\d+/)
    assert.equal(got.failure.code, 'invalid')
    assert.equal(got.visible, true)
    await context.close()
  })

  test('an event one tab emits reaches a listener in another', async () => {
    const { page, context } = await lecturer()
    await page.goto(address)
    await page.waitForSelector('[data-screen="start"]')
    // Another tab of the same address (the token is kept per tab).
    const other = await context.newPage()
    await other.goto(address)
    await other.waitForSelector('[data-screen="start"]')
    await bridge(page, () => {
      window.__heard = []
      window.__hwShellBridge.listen('hw-probe://ping', (e) => window.__heard.push(e.payload))
    })
    await page.waitForTimeout(300)
    await bridge(other, () => window.__hwShellBridge.emit('hw-probe://ping', { n: 42 }))
    await until(page, () => window.__heard.length > 0)
    assert.deepEqual(await bridge(page, () => window.__heard), [{ n: 42 }])
    await context.close()
  })
})

describe('languages and boot', () => {
  test('switching to English switches the pages and the process’s own messages', async () => {
    const { page, context } = await lecturer({ locale: 'de-DE' })
    await page.goto(address)
    await page.waitForSelector('[data-screen="start"]')
    const message = () => bridge(page, () => window.__hwShellBridge.invoke('link_open', { url: 'ftp://x' }).then(() => null, (e) => e.message))
    assert.match(await message(), /kein Web- oder Mail-Link/)
    await page.locator('[data-hw="lang"]').click()
    await page.getByRole('listitem').filter({ hasText: 'English' }).click()
    await until(page, () => document.querySelector('.hw-nav__item[data-route="/cockpit/pool"]')?.textContent?.includes('Topics & Questions'))
    assert.match(await message(), /not a web or mail link/)
    await shot(page, 'host-start-english')
    await context.close()
  })

  test('a step that cannot be loaded is skipped; a throwing step keeps the page from mounting', async () => {
    const { page, context } = await lecturer()
    await page.route(/\/assets\/links-[^/]*\.js$/, (r) => r.abort())
    await page.goto(address)
    await page.waitForSelector('[data-screen="start"]')
    await page.unroute(/\/assets\/links-[^/]*\.js$/)
    await page.route(/\/assets\/modus-[^/]*\.js$/, (r) =>
      r.fulfill({ contentType: 'text/javascript', body: 'export default function () { throw new Error("broken") }' }),
    )
    const failed = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().includes('modus'))
    await page.reload()
    await failed
    await page.waitForTimeout(300)
    assert.equal(await page.locator('#q-app').innerHTML(), '')
    await context.close()
  })
})
