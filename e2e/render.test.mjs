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
