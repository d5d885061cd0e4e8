// The built cockpit in a plain browser with `?stub`: no process, canned answers, events
// within the window.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { closeBrowser, lecturer, ROUTES, serveDist, shot, until } from './cockpit-lib.mjs'

let server
before(async () => (server = await serveDist()))
after(async () => {
  await closeBrowser()
  await server?.close()
})

const screen = (page) => page.locator('[data-screen]').first().getAttribute('data-screen')

describe('every route shows its page', () => {
  test('routes, redirects and the page for unknown routes', async () => {
    const { page, errors, context } = await lecturer()
    for (const [route, name] of ROUTES) {
      await page.goto(`${server.url}/?stub#${route}`)
      await page.waitForSelector(`[data-screen="${name}"]`)
      await shot(page, `stub-${name}`)
    }
    for (const [from, to, name] of [
      ['/', '#/cockpit', 'start'],
      ['/cockpit/session', '#/cockpit/playlists', 'playlists'],
    ]) {
      await page.goto(`${server.url}/?stub#${from}`)
      await page.waitForSelector(`[data-screen="${name}"]`)
      assert.ok(page.url().endsWith(to), page.url())
    }
    await page.goto(`${server.url}/?stub#/no/such/page`)
    await page.waitForSelector('[data-screen="notFound"]')
    assert.equal(await page.locator('.hw-notfound__code').innerText(), '404')
    await shot(page, 'stub-notfound')
    await page.getByRole('link', { name: 'Zur Startseite' }).click()
    await page.waitForSelector('[data-screen="start"]')
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('the navigation leads to each page and marks the active entry', async () => {
    const { page, errors, context } = await lecturer()
    await page.goto(`${server.url}/?stub#/cockpit`)
    await page.locator('.hw-nav__item', { hasText: 'Themen & Fragen' }).click()
    await page.waitForSelector('[data-screen="pool"]')
    assert.deepEqual(await page.locator('.hw-nav__item--active .hw-nav__label').allInnerTexts(), ['Themen & Fragen'])
    await page.locator('.hw-nav__item', { hasText: 'Start' }).click()
    await page.waitForSelector('[data-screen="start"]')
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('the stub', () => {
  test('answers canned commands, null for the others, and records every call', async () => {
    const { page, context } = await lecturer()
    await page.goto(`${server.url}/?stub#/cockpit`)
    await page.waitForSelector('[data-screen="start"]')
    const got = await page.evaluate(async () => {
      const shell = window.__hwShell
      return {
        version: await shell.invoke('app_version', {}),
        none: await shell.invoke('no_such_command', { a: 1 }),
        calls: window.__stubCalls.map((c) => c.cmd),
      }
    })
    assert.equal(got.version, '1.0.0')
    assert.equal(got.none, null)
    // The language step told the (fake) process its language before anything else asked.
    assert.deepEqual(got.calls.slice(0, 1), ['ui_locale_set'])
    assert.ok(got.calls.includes('no_such_command'))
    await context.close()
  })

  test('events reach the window’s listeners until they unsubscribe', async () => {
    const { page, context } = await lecturer()
    await page.goto(`${server.url}/?stub#/cockpit`)
    await page.waitForSelector('[data-screen="start"]')
    const got = await page.evaluate(() => {
      const seen = []
      const before = window.__stubAbos().abos
      const stop = window.__hwShell.listen('session://state', (e) => seen.push(e.payload))
      const during = window.__stubAbos().abos
      window.__stubEmit('session://state', { phase: 'open' })
      stop()
      window.__stubEmit('session://state', { phase: 'closed' })
      return { seen, before, during, afterwards: window.__stubAbos().abos }
    })
    assert.deepEqual(got.seen, [{ phase: 'open' }])
    assert.equal(got.during, got.before + 1)
    assert.equal(got.afterwards, got.before)
    await context.close()
  })

  test('session storage stubData replaces canned answers; experte=0 starts in simple mode', async () => {
    const { page, context } = await lecturer()
    await page.goto(`${server.url}/?stub#/cockpit`)
    await page.evaluate(() => sessionStorage.setItem('stubData', JSON.stringify({ session_current: null, app_version: '9.9.9' })))
    await page.goto(`${server.url}/?stub&experte=0#/cockpit`)
    await page.reload()
    await page.waitForSelector('[data-screen="start"]')
    const got = await page.evaluate(async () => ({
      current: await window.__hwShell.invoke('session_current', {}),
      version: await window.__hwShell.invoke('app_version', {}),
      experte: document.querySelector('[role="switch"][aria-label="Expertenmodus"]')?.getAttribute('aria-checked'),
    }))
    assert.deepEqual(got, { current: null, version: '9.9.9', experte: 'false' })
    await page.goto(`${server.url}/?stub&experte=1#/cockpit`)
    await page.reload()
    await page.waitForSelector('[data-screen="start"]')
    assert.equal(await page.locator('[role="switch"][aria-label="Expertenmodus"]').getAttribute('aria-checked'), 'true')
    assert.equal(await page.evaluate(() => localStorage.getItem('ui.experte')), '1')
    await context.close()
  })
})

describe('languages', () => {
  test('the system language decides at first; a choice is kept and told to the process', async () => {
    const { page, context } = await lecturer({ locale: 'en-US' })
    await page.goto(`${server.url}/?stub#/cockpit/pool`)
    await page.waitForSelector('[data-screen="pool"]')
    const poolLabel = '.hw-nav__item[data-route="/cockpit/pool"] .hw-nav__label'
    assert.equal(await page.locator(poolLabel).innerText(), 'Topics & Questions')
    await page.locator('[data-hw="lang"]').click()
    await page.getByRole('listitem').filter({ hasText: 'Deutsch' }).click()
    await until(page, () => document.querySelector('.hw-nav__item[data-route="/cockpit/pool"] .hw-nav__label')?.textContent === 'Themen & Fragen')
    const got = await page.evaluate(() => ({
      stored: localStorage.getItem('hallwerk.locale'),
      told: window.__stubCalls.filter((c) => c.cmd === 'ui_locale_set').map((c) => c.args.locale),
      lang: document.documentElement.lang,
    }))
    assert.deepEqual({ ...got, lang: got.lang.slice(0, 2) }, { stored: 'de', told: ['en', 'de'], lang: 'de' })
    await shot(page, 'stub-pool-after-switch')
    // A window opened afterwards starts in the chosen language.
    const second = await context.newPage()
    await second.goto(`${server.url}/?stub#/cockpit/pool`)
    await second.waitForSelector('[data-screen="pool"]')
    assert.equal(await second.locator(poolLabel).innerText(), 'Themen & Fragen')
    await context.close()
  })
})

describe('boot failures', () => {
  test('a step that cannot be loaded is skipped; one that throws keeps the window from mounting', async () => {
    const { page, context } = await lecturer()
    await page.route(/\/assets\/kuerzung-[^/]*\.js$/, (r) => r.abort())
    await page.goto(`${server.url}/?stub#/cockpit`)
    await page.waitForSelector('[data-screen="start"]')
    await page.unroute(/\/assets\/kuerzung-[^/]*\.js$/)

    await page.route(/\/assets\/drop-guard-[^/]*\.js$/, (r) =>
      r.fulfill({ contentType: 'text/javascript', body: 'export default function () { throw new Error("broken step") }' }),
    )
    const failed = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().includes('drop-guard'))
    await page.goto(`${server.url}/?stub#/cockpit/pool`)
    await page.reload()
    await failed
    await page.waitForTimeout(300)
    assert.equal(await page.locator('#q-app').innerHTML(), '')
    await context.close()
  })
})

describe('preferences between windows', () => {
  test('expert mode switched in one tab follows in the other through the storage event', async () => {
    const { page, context } = await lecturer()
    await page.goto(`${server.url}/?stub#/cockpit`)
    await page.waitForSelector('[data-screen="start"]')
    const other = await context.newPage()
    await other.goto(`${server.url}/?stub#/cockpit/pool`)
    await other.waitForSelector('[data-screen="pool"]')
    const sw = (p) => p.locator('[role="switch"][aria-label="Expertenmodus"]')
    assert.equal(await sw(other).getAttribute('aria-checked'), 'false')
    await sw(page).click()
    await until(other, () => document.querySelector('[role="switch"][aria-label="Expertenmodus"]')?.getAttribute('aria-checked') === 'true')
    await sw(other).click()
    await until(page, () => document.querySelector('[role="switch"][aria-label="Expertenmodus"]')?.getAttribute('aria-checked') === 'false')
    await context.close()
  })
})
