// The participants' app in relay mode, in a phone-sized Chromium: the page comes
// from the test relay (TLS with an authority made for the run), the session was
// started through the relay by the real session manager, and everything between
// the page and the session travels sealed.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { OUT_DIR, spawnHost } from './host.mjs'

// A small PNG the participant sends with the answer.
const PNG = [
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01,
  0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41,
  0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
  0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
]

async function startHost() {
  const host = await spawnHost(process.env.HW_E2E_RELAY_HOST)
  return {
    ...host.first,
    ask: (cmd) => host.line(cmd),
    async send(cmd) {
      const answer = await host.line(cmd)
      if (answer !== 'ok') throw new Error(`host: ${cmd}: ${answer}`)
    },
    stop: () => host.stop(),
  }
}

let browser
let host
before(async () => {
  host = await startHost()
  browser = await chromium.launch({
    executablePath: process.env.HW_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  })
})
after(async () => {
  await browser?.close()
  await host?.stop()
})

async function phone() {
  // The relay's certificate comes from the authority of this run, unknown to Chromium.
  const context = await browser.newContext({
    viewport: { width: 390, height: 780 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    locale: 'de-DE',
    ignoreHTTPSErrors: true,
  })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  // What the page sends to the relay, frame by frame.
  const frames = []
  const received = []
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => frames.push(String(f.payload)))
    ws.on('framereceived', (f) => received.push(String(f.payload)))
  })
  return { context, page, errors, frames, received }
}

// Polls `fn` in the page (waitForFunction would evaluate a string, which the page's
// Content-Security-Policy forbids).
async function until(page, fn, timeout = 10_000) {
  const end = Date.now() + timeout
  while (!(await page.evaluate(fn))) {
    if (Date.now() > end) throw new Error('timed out: ' + fn)
    await page.waitForTimeout(100)
  }
}
// The messages the page received, opened here with the link's key.
async function opened(received, keyText) {
  const raw = Buffer.from(keyText, 'base64url')
  const key = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt'])
  const out = []
  for (const text of received) {
    const f = JSON.parse(text)
    if (f.t !== 'msg') continue
    const b = Buffer.from(f.d.payload, 'base64url')
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: b.subarray(0, 12) }, key, b.subarray(12))
    out.push(JSON.parse(Buffer.from(plain).toString('utf8')))
  }
  return out
}
const shot = (page, name) => page.screenshot({ path: join(OUT_DIR, name + '.png'), fullPage: true })
const expectText = (page, s, timeout = 10_000) => page.getByText(s, { exact: false }).first().waitFor({ timeout })

describe('relay mode', () => {
  test('joins through the relay link, answers with a sealed file, and the session stores both', async () => {
    const { page, context, errors, frames, received } = await phone()
    try {
      const key = host.url.slice(host.url.indexOf('#k=') + 3)
      await page.goto(host.url)
      await expectText(page, 'Warte auf die erste Frage …')
      await page.locator('.dot.on').waitFor()

      await host.send('open 1')
      await expectText(page, 'Versuchsaufbau')
      // The question's picture came as a sealed blob and was opened in the page.
      await until(page, () => !!document.querySelector('.q-body img')?.getAttribute('src')?.startsWith('blob:'))
      await shot(page, 'relay-question')

      // The answer goes through the app's own client: the file is sealed and stored
      // on the relay, the answer names its blob, and the session acknowledges it.
      const submitId = 'e2e-' + Date.now()
      const sent = await page.evaluate(
        async ([bytes, id]) => {
          const client = document.getElementById('app').__vue_app__._props.client
          const file = new File([Uint8Array.from(bytes)], 'foto.png', { type: 'image/png' })
          const ref = await client.uploadFile(file)
          client.send({ v: 2, t: 'answer_submit', d: { sq_id: 1, submit_id: id, payload: { text: 'Mein Aufbau', file: ref } } })
          return ref
        },
        [PNG, submitId],
      )
      assert.match(sent.up, /^[0-9a-f]{32}$/)
      const acked = async () => (await opened(received, key)).some((m) => m.t === 'answer_ack' && m.d.submit_id === submitId)
      for (let i = 0; i < 100 && !(await acked()); i++) await page.waitForTimeout(100)
      assert.ok(await acked(), 'answer_ack')

      const answers = JSON.parse(await host.ask('answers'))
      assert.equal(answers.length, 1)
      assert.equal(answers[0].text, 'Mein Aufbau')
      assert.equal(answers[0].file.name, 'foto.png')
      assert.equal(answers[0].file.size, PNG.length)
      assert.equal(await host.ask('stored ' + answers[0].file.ref), 'yes')

      // The cockpit heard that the relay is connected.
      const events = JSON.parse(await host.ask('events'))
      assert.deepEqual(events[0], { connected: true, reason: null })

      // Nothing went out in clear, and the key went nowhere.
      assert.ok(frames.length >= 3)
      for (const f of frames) {
        const t = JSON.parse(f).t
        assert.ok(t === 'hello' || t === 'msg', t)
        assert.ok(!f.includes('answer_submit') && !f.includes('Mein Aufbau') && !f.includes(key))
      }
      const leaked = JSON.parse(await host.ask('key-leaked'))
      assert.equal(leaked.frames, 0)
      assert.equal(leaked.windows, 0)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  test('the remote control page logs in with the code, shows the cockpit and sends a key', async () => {
    const { page, context, errors } = await phone()
    try {
      await page.goto(host.url + '&fb=1')
      await expectText(page, 'HallWerk · Fernbedienung')
      const connect = page.getByRole('button', { name: 'Verbinden' })
      const code = await host.ask('fern')
      assert.match(code, /^\d{6}$/)
      await page.locator('.fern-code').fill(code.slice(0, 5))
      assert.equal(await connect.isDisabled(), true)
      await page.locator('.fern-code').fill(code)
      await connect.click()
      await expectText(page, 'Gewählt im Cockpit')
      await expectText(page, '1 von 1 haben geantwortet')
      await shot(page, 'relay-remote')
      await page.getByRole('button', { name: 'Vor ›' }).click()
      for (let i = 0; i < 50 && JSON.parse(await host.ask('keys')).length === 0; i++) await page.waitForTimeout(100)
      assert.deepEqual(JSON.parse(await host.ask('keys')), ['vor'])
      assert.equal(await page.getByRole('button', { name: '‹ Zurück' }).isDisabled(), true)

      // Without the key the page has nothing to open: only the incomplete-link card.
      const other = await context.newPage()
      await other.goto(host.base + '/j/' + host.code + '#fb=1')
      await expectText(other, 'Dieser Link ist unvollständig')
      assert.equal(await other.locator('.fern-code').count(), 0)

      await host.send('end')
      await expectText(page, 'Die Session wurde beendet.')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })
})
