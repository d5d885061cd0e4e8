// The participants' app in a phone-sized Chromium against the real participant
// server and engine.
import { after, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { closeBrowser, phone, shot, startHost } from './host.mjs'

after(closeBrowser)

const url = (h, host = '127.0.0.1') => `http://${host}:${h.port}/j/${h.code}`
const text = (page) => page.locator('main').innerText()

async function expectText(page, s, timeout = 8000) {
  await page.getByText(s, { exact: false }).first().waitFor({ timeout })
}

describe('joining', () => {
  test('anonymous: joins at once, follows open, close and reveal, switches language', async () => {
    const h = await startHost('anonymous')
    const { page, context, errors } = await phone()
    try {
      const res = await page.goto(url(h))
      const csp = res.headers()['content-security-policy'] ?? ''
      assert.match(csp, /script-src 'self'/)
      assert.equal(res.headers()['cache-control'], undefined)
      await expectText(page, "Gleich geht's los")
      await expectText(page, 'Warte auf die erste Frage …')
      await page.locator('.dot.on').waitFor()
      await shot(page, 'de-waiting')

      await h.send('open 1')
      await expectText(page, 'Welche Stadt ist die')
      assert.equal(await page.locator('.q-body strong').innerText(), 'Hauptstadt')
      await shot(page, 'de-question')
      await h.send('close 1')
      await expectText(page, 'Antworten geschlossen — warte auf die Auflösung …')
      await h.send('reveal 1')
      await h.send('solution 1')
      await expectText(page, 'Musterlösung')
      await expectText(page, 'Wien ist es.')
      await shot(page, 'de-reveal')

      // The language button names the next language; the variant comes from the raw messages.
      await page.getByRole('button', { name: 'Sprache / Language: EN' }).click()
      await expectText(page, 'Which city is the')
      await expectText(page, 'Model solution')
      await expectText(page, 'It is Vienna.')
      assert.equal(await page.locator('html').getAttribute('lang'), 'en')
      await shot(page, 'en-reveal')
      // The choice is kept in this browser; the page comes back to the same reveal.
      await page.reload()
      await expectText(page, 'It is Vienna.')

      // A formula is typeset once the typesetter has loaded; one numbered line stays text.
      await h.send('open 2')
      await page.locator('.q-body .katex').first().waitFor()
      assert.equal(await page.locator('.q-body ol').count(), 0)
      await expectText(page, '1. Semester')
      await shot(page, 'en-formula')

      await h.send('end')
      await expectText(page, 'Thanks for taking part!')
      await shot(page, 'en-ended')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
      await h.stop()
    }
  })

  test('pseudonym: the form asks for a name and the label comes from the session', async () => {
    const h = await startHost('pseudonym')
    const { page, context } = await phone({ dark: true })
    try {
      await page.goto(url(h))
      await expectText(page, 'Pseudonym wählen.')
      const join = page.getByRole('button', { name: 'Beitreten' })
      assert.equal(await join.isDisabled(), true)
      await shot(page, 'de-dark-join-pseudonym')
      await page.getByPlaceholder('Pseudonym').fill('  Kiwi  ')
      await page.keyboard.press('Enter')
      await expectText(page, "Gleich geht's los")
      await expectText(page, 'Kiwi')
      await shot(page, 'de-dark-waiting')
      await h.send('open 1')
      await expectText(page, 'Welche Stadt ist die')
      await shot(page, 'de-dark-question')
    } finally {
      await context.close()
      await h.stop()
    }
  })

  test('named: the course list filters, a name joins, the code hint and hand-over panel follow', async () => {
    const h = await startHost('named')
    const { page, context } = await phone()
    try {
      await page.goto(url(h))
      await expectText(page, 'Namen wählen.')
      await expectText(page, 'Ich stehe nicht auf der Liste')
      await shot(page, 'de-join-named')
      await page.getByPlaceholder('Namen suchen …').fill('COH')
      const names = await page.locator('.names button').allInnerTexts()
      assert.deepEqual(names, ['Ben Cohen'])
      await page.getByRole('button', { name: 'Ben Cohen' }).click()
      await expectText(page, 'Ben Cohen')
      await expectText(page, 'Kennung dieses Geräts:')
      await shot(page, 'de-code-hint')
      const code = await page.locator('.code-btn').innerText()
      assert.match(code, /^([A-Z]|[A-Z]{3}\d)\d{3}$/)
      await page.locator('.code-btn').click()
      await expectText(page, 'Auf anderem Gerät weitermachen')
      await page.locator('.qr img').waitFor()
      await shot(page, 'de-handover')
    } finally {
      await context.close()
      await h.stop()
    }
  })

  test('verified: a wrong student ID is refused with the text, the right one joins', async () => {
    const h = await startHost('verified')
    const { page, context } = await phone()
    try {
      await page.goto(url(h))
      await expectText(page, 'Bitte Familienname und Matrikelnummer eingeben')
      await page.getByLabel('Familienname').fill('Berger')
      await page.getByLabel('Matrikelnummer').fill('X999')
      await page.getByRole('button', { name: 'Beitreten' }).click()
      await expectText(page, 'Familienname und Matrikelnummer passen nicht zur Kursliste. Bitte beides prüfen.')
      await shot(page, 'de-verify-failed')
      await page.getByLabel('Familienname').fill('Berger')
      await page.getByLabel('Matrikelnummer').fill('A100')
      await page.getByRole('button', { name: 'Beitreten' }).click()
      await expectText(page, 'Anna Berger')
      await expectText(page, "Gleich geht's los")
    } finally {
      await context.close()
      await h.stop()
    }
  })

  test('personal code: typed with blanks and in lower case, and from the link', async () => {
    const h = await startHost('pseudonym')
    const { page, context } = await phone()
    try {
      await page.goto(url(h))
      await page.getByRole('button', { name: 'Schon dabei? Kennung eingeben' }).click()
      const field = page.getByPlaceholder('Kennung, z. B. A007')
      await field.fill('q9')
      assert.equal(await page.getByRole('button', { name: 'Mit Kennung weitermachen' }).isDisabled(), true)
      await field.fill(' a 007 ')
      await page.getByRole('button', { name: 'Mit Kennung weitermachen' }).click()
      await expectText(page, 'Anna Berger')

      // An unknown typed code is refused and shown.
      const other = await phone()
      await other.page.goto(url(h))
      await other.page.getByRole('button', { name: 'Schon dabei? Kennung eingeben' }).click()
      await other.page.getByPlaceholder('Kennung, z. B. A007').fill('Z999')
      await other.page.keyboard.press('Enter')
      await expectText(other.page, 'Diese Kennung gibt es in dieser Session nicht.')
      await other.context.close()

      // From the link's r: stored upper-case, removed from the address bar.
      const third = await phone()
      await third.page.goto(url(h) + '#r=b012')
      await expectText(third.page, 'Ben Cohen')
      assert.equal(new URL(third.page.url()).hash, '')
      await third.context.close()
    } finally {
      await context.close()
      await h.stop()
    }
  })
})

describe('connection', () => {
  test('a lost connection comes back with the same identity', async () => {
    const h = await startHost('pseudonym')
    const { page, context } = await phone()
    try {
      await page.goto(url(h))
      await page.getByPlaceholder('Pseudonym').fill('Mara')
      await page.keyboard.press('Enter')
      await expectText(page, "Gleich geht's los")
      await h.send('open 1')
      await expectText(page, 'Welche Stadt ist die')
      const cid = await page.evaluate((c) => localStorage.getItem('hw_cid_' + c), h.code)

      const down = h.send('restart 2500')
      await page.locator('.banner.lost').waitFor()
      await expectText(page, 'Verbindung unterbrochen — verbinde neu …')
      await shot(page, 'de-connection-lost')
      await down
      await page.locator('.banner.back').waitFor({ timeout: 15000 })
      await expectText(page, 'Wieder verbunden')
      await expectText(page, 'Welche Stadt ist die')
      assert.equal(await page.evaluate((c) => localStorage.getItem('hw_cid_' + c), h.code), cid)
      await page.locator('.bell').click()
      await expectText(page, 'Verbindung unterbrochen')
      await shot(page, 'de-messages')
      await page.getByRole('button', { name: 'Schließen' }).click()
      // The session still knows the device under its pseudonym: no second participant.
      await h.send('remove Mara')
      await expectText(page, 'Aus der Session entfernt')
    } finally {
      await context.close()
      await h.stop()
    }
  })

  test('an unknown code gets the bilingual page', async () => {
    const h = await startHost('anonymous')
    const { page, context } = await phone()
    try {
      const res = await page.goto(`http://127.0.0.1:${h.port}/j/000000`)
      assert.equal(res.status(), 404)
      await expectText(page, 'Unbekannter Code')
      await expectText(page, 'Unknown code')
    } finally {
      await context.close()
      await h.stop()
    }
  })
})

// A lecture-hall address is not a secure context: no crypto.subtle, no randomUUID, no
// clipboard. Loopback counts as secure, so the page is opened through another address:
// LAN on the loopback device of a network namespace the test makes for itself, where the
// session host and the browser run; the machine's own network is never touched.
const LAN = '10.213.7.1'
const inOwnNetwork = process.env.HW_E2E_OWN_NETWORK === '1'
const ownNetwork = (cmd) => [
  process.getuid?.() === 0 ? '-n' : '-rn',
  'sh', '-c', `ip link set lo up && ip addr add ${LAN}/32 dev lo && exec "$@"`, 'sh', ...cmd,
]
const netnsSkip = inOwnNetwork || spawnSync('unshare', ownNetwork(['true'])).status === 0 ? {} : { skip: 'no network namespace of its own can be made here' }

// The test again in a child process inside its own network namespace; its report on failure.
function runInOwnNetwork(name) {
  return new Promise((resolve, reject) => {
    // Its own report, not the protocol a child of the test runner speaks to its parent.
    const { NODE_TEST_CONTEXT, ...env } = process.env
    const child = spawn('unshare', ownNetwork([process.execPath, '--test-reporter=tap', `--test-name-pattern=${name}`, fileURLToPath(import.meta.url)]), {
      env: { ...env, HW_E2E_OWN_NETWORK: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let out = ''
    child.stdout.on('data', (d) => (out += d))
    child.stderr.on('data', (d) => (out += d))
    child.on('error', reject)
    // A name the child's pattern misses would pass without running anything.
    child.on('exit', (code) => (code === 0 && /^# pass 1$/m.test(out) ? resolve() : reject(new Error(`in its own network namespace (exit ${code}):\n${out}`))))
  })
}

describe('insecure context', () => {
  const name = 'on a plain-http LAN address the app joins and copies the link by selection'
  test(name, netnsSkip, async () => {
    if (!inOwnNetwork) return runInOwnNetwork(name)
    const net = { address: LAN }
    const h = await startHost('named', { network: true })
    const { page, context, errors } = await phone()
    try {
      await page.goto(url(h, net.address))
      const caps = await page.evaluate(() => ({
        secure: window.isSecureContext,
        subtle: typeof crypto.subtle,
        uuid: typeof crypto.randomUUID,
        clipboard: typeof navigator.clipboard,
      }))
      assert.deepEqual(caps, { secure: false, subtle: 'undefined', uuid: 'undefined', clipboard: 'undefined' })
      await expectText(page, 'nicht sicher')
      await page.getByRole('button', { name: 'Clara Diaz' }).click()
      await expectText(page, "Gleich geht's los")
      const cid = await page.evaluate((c) => JSON.parse(localStorage.getItem('hw_cid_' + c)), h.code)
      assert.match(cid, /^[0-9a-f]{32}$/)
      await page.locator('.code-btn').click()
      await page.getByRole('button', { name: 'Link kopieren' }).click()
      await expectText(page, 'Link kopiert')
      const selected = await page.evaluate(() => {
        const el = document.activeElement
        return el && 'value' in el ? el.value.slice(el.selectionStart, el.selectionEnd) : ''
      })
      assert.match(selected, new RegExp(`^http://${net.address.replace(/\./g, '\\.')}:${h.port}/j/${h.code}#r=([A-Z]|[A-Z]{3}\\d)\\d{3}$`))
      await shot(page, 'de-insecure-handover')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
      await h.stop()
    }
  })
})
