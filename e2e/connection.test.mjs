// The connection assistant against the real headless process: a route is chosen and its
// network remembered, and the reachability test sees the lecturer's phone.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { closeBrowser, lecturer, shot, until } from './cockpit-lib.mjs'
import { closeBrowser as closePhones, phone } from './host.mjs'
import { startProcess } from './cockpit-process.mjs'

let hw
let page
let context
let errors
before(async () => {
  hw = await startProcess('connection')
  ;({ page, context, errors } = await lecturer({ locale: 'de-DE', width: 1440, height: 900 }))
  await page.goto(hw.address)
  await page.waitForSelector('[data-screen="start"]')
  await page.locator('.hw-side__toggle:not([data-hw="presentation"])').click()
  await page.evaluate(() => (location.hash = '/cockpit/connection'))
  await page.waitForSelector('[data-screen="connection"]')
})
after(async () => {
  await context?.close()
  await closeBrowser()
  await closePhones()
  hw?.stop()
})

const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key)

describe('the connection assistant', () => {
  test('typing into a card chooses its route; leaving the field remembers the network', async () => {
    const card = page.locator('[data-route="hotspot"]')
    await card.locator('[data-hw="wlan-ssid"]').fill('Hörsaal-Hotspot')
    await card.locator('input[type="password"]').fill('geheim123')
    await card.locator('.text-subtitle1').click()
    await until(page, () => document.querySelector('[data-route="hotspot"]')?.classList.contains('hw-conn__card--chosen'))
    assert.equal(await stored('conn.mode'), 'hotspot')
    const saved = JSON.parse(await stored('conn.wlan.hotspot'))
    assert.equal(saved.ssid, 'Hörsaal-Hotspot')
    assert.notEqual(saved.pass, 'geheim123', 'the password is not stored as plain text')
    assert.deepEqual(Object.keys(JSON.parse(await stored('conn.wlan.history'))), ['Hörsaal-Hotspot'])
    await shot(page, 'connection-cards')
  })

  test('the self-test shows its link and turns to reachable when the phone opens it', async () => {
    await page.locator('[data-hw="probe-start"]').click()
    await page.locator('.hw-conn__qr svg').waitFor()
    const url = (await page.locator('[data-hw="probe-card"] .text-mono').innerText()).trim()
    assert.match(url, /^http:\/\//)
    await shot(page, 'connection-probe-waiting')
    const p = await phone()
    const test = new URL(url)
    await p.page.goto(`http://127.0.0.1:${test.port}${test.pathname}${test.search}`)
    await page.locator('[data-hw="probe-seen"]').waitFor({ timeout: 15000 })
    await until(page, () => document.querySelector('[data-route="hotspot"]')?.textContent?.includes('funktioniert'))
    assert.ok(JSON.parse(await stored('conn.verified')).hotspot)
    await shot(page, 'connection-probe-seen')
    await p.context.close()
    assert.deepEqual(errors, [])
  })
})
