// The cockpit's result views and printing in headless Chromium: every chart kind at
// cockpit and at wall size (screenshots to look at), and two long printouts that
// must end with a sensible number of A4 sheets.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, writeFileSync, readdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'
import { chromium } from 'playwright-core'
import { startCockpit } from './cockpit-lib.mjs'
import { chromiumOnce, closeBrowser as closeHostBrowser, phone } from './host.mjs'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const out = process.env.HW_E2E_OUT ? join(process.env.HW_E2E_OUT, 'render') : join(root, 'build', 'e2e-output', 'render')
const require = createRequire(join(root, 'ui-cockpit', 'package.json'))
let browser
let page
let dir

before(async () => {
  const vite = await import(require.resolve('vite'))
  const build = vite.build ?? vite.default.build
  dir = mkdtempSync(join(tmpdir(), 'hw-showcase-'))
  await build({
    configFile: join(root, 'ui-cockpit', 'vite.config.ts'),
    root: join(root, 'ui-cockpit'),
    logLevel: 'warn',
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      outDir: dir,
      emptyOutDir: true,
      lib: { entry: join(root, 'ui-cockpit', 'src', 'results', 'showcase.ts'), formats: ['iife'], name: 'hwShowcase' },
      cssCodeSplit: false,
    },
  })
  // The cockpit's build config names its files under assets/ with a content tag.
  const files = readdirSync(join(dir, 'assets')).map((f) => 'assets/' + f)
  const css = files.filter((f) => f.endsWith('.css'))
  const js = files.filter((f) => f.endsWith('.js'))
  writeFileSync(
    join(dir, 'index.html'),
    `<!doctype html><html lang="de"><head><meta charset="utf-8">${css.map((c) => `<link rel="stylesheet" href="${c}">`).join('')}` +
      `<link rel="stylesheet" href="${join(root, 'ui-cockpit', 'src', 'css', 'app.css')}">` +
      '<style>body{margin:0;font-family:system-ui,sans-serif;color:var(--hw-ink);background:#fff}.hw-show{display:grid;grid-template-columns:repeat(auto-fill,minmax(420px,1fr));gap:16px;padding:16px}' +
      '.hw-show--wall{grid-template-columns:1fr}.hw-show__box{border:1px solid #dfe3e4;border-radius:8px;padding:8px 12px}.hw-show__box h3{margin:0 0 6px;font-size:13px;color:#5b6a7f}</style>' +
      '</head><body><div id="app"></div>' + js.map((f) => `<script src="${f}"></script>`).join('') + '</body></html>',
  )
  mkdirSync(out, { recursive: true })
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] })
})

after(async () => {
  await browser?.close()
})

async function open(viewport) {
  page = await browser.newPage({ viewport })
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()))
  await page.goto('file://' + join(dir, 'index.html'))
  await page.waitForFunction(() => 'hwShowcase' in window || '__hwShowcase' in window)
  return { page, errors }
}

describe('result views', () => {
  for (const [name, viewport, wall] of [
    ['cockpit', { width: 1280, height: 900 }, false],
    ['beamer', { width: 1920, height: 1080 }, true],
  ]) {
    test(`every chart kind draws at ${name} size`, async () => {
      const { page, errors } = await open(viewport)
      await page.evaluate((w) => window.__hwShowcase.mount(w), wall)
      await page.waitForTimeout(300)
      for (const kind of ['choices', 'scale', 'battery', 'ranking', 'budget', 'cluster', 'wordcloud', 'ideas', 'formula', 'hotspot', 'grid']) {
        const box = page.locator(`section[data-kind="${kind}"]`)
        const size = await box.boundingBox()
        assert.ok(size && size.height > 60, `${kind} has a drawing`)
        await box.screenshot({ path: join(out, `${name}-${kind}.png`) })
      }
      assert.equal(await page.locator('.katex-error').count(), 0)
      assert.ok(await page.locator('.hw-formula .katex').count() >= 3, 'readable terms are typeset')
      assert.equal(await page.locator('.hw-hotspot__dots path').count(), 4, 'hits and misses as two paths with their rings')
      assert.deepEqual(errors, [])
      await page.close()
    })
  }
})

describe('printing', () => {
  test('200 questions and 2,000 list rows end on A4 sheets', async () => {
    const { page, errors } = await open({ width: 1280, height: 900 })
    const t0 = Date.now()
    const questions = await page.evaluate(() => window.__hwShowcase.printQuestions(200))
    const list = await page.evaluate(() => window.__hwShowcase.printList(2000))
    console.log(`sheets: 200 questions ${questions}, 2,000 rows ${list} (${Date.now() - t0} ms)`)
    assert.ok(questions > 20 && questions < 200, `question sheets: ${questions}`)
    assert.ok(list > 20 && list < 400, `list sheets: ${list}`)
    // Every sheet but the first carries the running title; the header repeats on continued tables.
    const titles = await page.$$eval('.hw-blatt__titel', (els) => els.map((e) => e.textContent))
    assert.equal(titles[0], '')
    assert.ok(titles.slice(1).every((t) => t === 'Teilnehmende'))
    assert.equal(await page.locator('.hw-blatt thead').count(), list)
    const overflow = await page.$$eval('.hw-blatt__inhalt', (els) => els.filter((e) => e.scrollHeight > e.clientHeight + 1).length)
    assert.equal(overflow, 0, 'no sheet is cut off')
    await page.emulateMedia({ media: 'print' })
    await page.locator('.hw-blatt').nth(1).screenshot({ path: join(out, 'print-list-sheet2.png') })
    assert.deepEqual(errors, [])
    await page.close()
  })
})

// A real session: the headless process with its sample questions, a phone answering
// through the participant server, and the result card drawn from the snapshot the
// process sends the cockpit after the reveal.
describe("a real session's results", () => {
  let cockpit
  let ph
  let post
  before(async () => {
    cockpit = await startCockpit()
    const [, base, token] = /^(http:\/\/127\.0\.0\.1:\d+\/)#token=([0-9a-f]{64})$/.exec(cockpit.address)
    post = async (cmd, args = {}) => {
      const r = await fetch(base + 'ipc/' + cmd, { method: 'POST', body: JSON.stringify(args), headers: { 'X-HallWerk-Token': token, 'Content-Type': 'application/json' } })
      const body = await r.json()
      if (!r.ok) throw new Error(`${cmd}: ${r.status} ${JSON.stringify(body)}`)
      return body
    }
    // The snapshot arrives as the event the cockpit listens to: read from the events socket.
    const events = await chromiumOnce().then((b) => b.newPage())
    await events.goto(base)
    await events.evaluate((t) => {
      window.__snaps = []
      const ws = new WebSocket(location.origin.replace('http', 'ws') + '/ipc/events')
      ws.onopen = () => ws.send(JSON.stringify({ token: t, window: 'cockpit' }))
      ws.onmessage = (m) => {
        const e = JSON.parse(m.data)
        if (e.event === 'session://state') window.__snaps.push(e.payload)
      }
    }, token)
    cockpit.snapshot = async () => {
      const before = await events.evaluate(() => window.__snaps.length)
      await post('session_request_state')
      for (let i = 0; i < 200; i++) {
        const snaps = await events.evaluate(() => window.__snaps)
        if (snaps.length > before) return snaps.at(-1)
        await new Promise((r) => setTimeout(r, 50))
      }
      throw new Error('no snapshot')
    }
    await post('samples_restore', { lang: 'de', set: 'fragetypen' })
  })
  after(async () => {
    await ph?.context.close()
    await closeHostBrowser()
    cockpit?.stop()
  })

  const CASES = [
    ['Einfachauswahl', 'mc_single', (p) => p.locator('article.question .opt').first().click(), 'choices'],
    // Each statement of the battery at 4.
    ['Skala', 'scale', async (p) => {
      for (const r of await p.getByRole('radio', { name: '4', exact: true }).all()) await r.click()
    }, 'scale'],
    ['Wortwolke', 'wordcloud', async (p) => {
      await p.getByLabel('Begriff 1').fill('Mittelwert')
      await p.getByLabel('Begriff 2').fill('Streuung')
    }, 'wordcloud'],
  ]

  test('each revealed result stands in its card as the snapshot says, at cockpit and at beamer size', async () => {
    const all = await post('question_search', { filter: {} })
    const ids = CASES.map(([title, qtype]) => all.find((q) => q.title === title && q.qtype === qtype)?.id)
    assert.ok(ids.every((id) => id), JSON.stringify(ids))
    const joined = await post('session_prepare', { joinMode: 'anonymous', questionIds: ids })
    ph = await phone()
    await ph.page.goto(`http://127.0.0.1:${joined.port}/j/${joined.code}`)
    await ph.page.locator('.dot.on').waitFor()
    const playlist = (await cockpit.snapshot()).playlist
    for (const [i, [, qtype, act, kind]] of CASES.entries()) {
      const sq = playlist.find((x) => x.question_id === ids[i]).sq_id
      await post('session_open_question', { sqId: sq })
      await ph.page.locator(`article.question[data-sq="${sq}"]`).waitFor()
      await act(ph.page)
      await ph.page.getByRole('button', { name: 'Senden' }).click()
      await ph.page.locator('.sent').getByText('Gesendet').waitFor()
      await post('session_close_question', { sqId: sq })
      await post('session_reveal', { sqId: sq })
      const { revealed } = await cockpit.snapshot()
      assert.equal(revealed?.sq_id, sq, qtype)
      assert.equal(revealed.chart.kind, kind)
      for (const [name, viewport, wall] of [['cockpit', { width: 1280, height: 900 }, false], ['beamer', { width: 1920, height: 1080 }, true]]) {
        const { page, errors } = await open(viewport)
        await page.evaluate(([r, w]) => window.__hwShowcase.mountRevealed(r, w), [revealed, wall])
        const card = page.locator('section[data-kind="revealed"] .hw-reveal')
        await card.waitFor()
        const text = await card.innerText()
        if (kind === 'choices') {
          const at = revealed.chart.counts.indexOf(1)
          assert.deepEqual(revealed.chart.counts.filter((n) => n > 0), [1])
          assert.match(text, /100\s?%/)
          assert.ok(at >= 0)
        } else if (kind === 'scale') {
          assert.equal(revealed.chart.count, 1)
          const means = (revealed.chart.statements ?? [revealed.chart]).map((x) => x.mean)
          assert.ok(means.length && means.every((m) => m === 4), JSON.stringify(means))
        } else {
          assert.deepEqual(revealed.chart.terms.map((t) => [t.text, t.count, t.hidden]).sort(), [['Mittelwert', 1, false], ['Streuung', 1, false]])
          assert.match(text, /Mittelwert/)
          assert.match(text, /Streuung/)
        }
        await card.screenshot({ path: join(out, `session-${name}-${qtype}.png`) })
        assert.deepEqual(errors, [])
        await page.close()
      }
    }
    await post('session_end').catch(() => {})
  })
})
