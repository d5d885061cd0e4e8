// The manual against the real headless process: every chapter number a text of the program
// cites is a heading of the manual in both languages, and the page opens there; the
// search finds chapters; the PDF version typeset at build time holds the same chapters and
// is what the PDF button downloads in a browser (the desktop's opener is never asked).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { closeBrowser, lecturer, shot, startCockpit, until, tempDir } from './cockpit-lib.mjs'
import { citations, headings, manual, selfReferences } from '../scripts/handbuch-zitate.mjs'

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname
const DOCS = join(dirname(BIN), 'share/hallwerk/handbuch')

// The desktop's opener stands in as a script that notes what it was given.
const bin = tempDir('hw-opener-')
const OPENED = join(bin, 'geoeffnet.txt')
writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${OPENED}'\n`)
chmodSync(join(bin, 'xdg-open'), 0o755)

const cited = citations()
const numbers = [...new Set(cited.map((c) => c.nr))]

let proc
let page
let context
let errors
before(async () => {
  process.env.PATH = `${bin}:${process.env.PATH}`
  proc = await startCockpit()
  ;({ page, context, errors } = await lecturer({ locale: 'de-DE', width: 1280, height: 800 }))
  await page.goto(proc.address)
  await page.waitForSelector('[data-screen="start"]')
})
after(async () => {
  await context?.close()
  await closeBrowser()
  proc?.stop()
})

async function axe(what) {
  await page.evaluate(AXE)
  const found = await page.evaluate(async () => {
    const r = await window.axe.run({ exclude: [['.hw-side'], ['.q-notifications']] }, { resultTypes: ['violations'] })
    return r.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)
  })
  assert.deepEqual(found, [], `${what}: axe reports ${found.join('; ')}`)
}
async function open(nr) {
  await page.evaluate((k) => (location.hash = `/cockpit/manual?kapitel=${k}`), nr)
  await page.waitForSelector('[data-screen="manual"] article h2')
}
// The heading that begins with the number stands at the top of the text's visible part.
const atTop = (nr) =>
  until(page, (k) => {
    const article = document.querySelector('.hw-manual__text')
    const h = [...article.querySelectorAll('h2, h3')].find((e) => {
      const t = e.textContent.trim()
      return t.startsWith(k) && (t.length === k.length || t[k.length] === ' ' || t[k.length] === '.')
    })
    return h && Math.abs(h.getBoundingClientRect().top - article.getBoundingClientRect().top) < 40
  }, nr)

describe('manual', () => {
  test('every cited chapter is a heading of both languages, numbered without gaps', () => {
    assert.ok(numbers.includes('2.5') && numbers.includes('8.12') && numbers.includes('10.9'), `found ${numbers.join(' ')}`)
    for (const lang of ['de', 'en']) {
      const md = manual(lang)
      const have = headings(md).map((h) => h.nr)
      const missing = cited.filter((c) => !have.includes(c.nr)).map((c) => `${c.nr} (${c.where})`)
      assert.deepEqual(missing, [], `${lang}: cited but missing`)
      assert.deepEqual([...new Set(selfReferences(md))].filter((nr) => !have.includes(nr)), [], `${lang}: the manual points to chapters it lacks`)
      // Chapters 1, 2, …, and inside each its sections .1, .2, …
      let chapter = 0
      let section = 0
      for (const nr of have) {
        const [c, s] = nr.split('.').map(Number)
        if (s === undefined) {
          assert.equal(c, ++chapter, `${lang}: chapter ${nr}`)
          section = 0
        } else assert.deepEqual([c, s], [chapter, ++section], `${lang}: section ${nr}`)
      }
      assert.deepEqual(have, headings(manual('de')).map((h) => h.nr), `${lang}: same chapters as the German manual`)
    }
  })

  test('the page opens at every cited chapter and keeps it in place', async () => {
    for (const nr of numbers) {
      await open(nr)
      await atTop(nr).catch(() => assert.fail(`the manual did not open at ${nr}`))
    }
    await page.mouse.move(1275, 795)
    await axe('handbuch')
    await shot(page, 'handbuch')
    await page.setViewportSize({ width: 1920, height: 1080 })
    await open('6.3')
    await atTop('6.3')
    await shot(page, 'handbuch-1920')
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  test('the search finds chapters regardless of case and accents and opens the one chosen', async () => {
    await open('1')
    await page.fill('[data-hw="manual-search"] input, input[data-hw="manual-search"]', 'trennscharfe')
    const hits = page.locator('.hw-manual__hit')
    await hits.first().waitFor()
    const found = await hits.evaluateAll((els) => els.map((e) => e.dataset.kapitel))
    assert.deepEqual(found, ['8.5', '14'])
    await page.getByRole('status').filter({ hasText: `${found.length} Treffer` }).waitFor()
    await axe('handbuch-suche')
    await shot(page, 'handbuch-suche')
    await page.locator('.hw-manual__hit[data-kapitel="8.5"]').click()
    await atTop('8.5')
    await page.fill('[data-hw="manual-search"] input, input[data-hw="manual-search"]', 'gibtesnicht')
    await page.getByRole('status').filter({ hasText: 'Kein Treffer' }).waitFor()
  })

  test('the PDF version holds the same chapters and a browser downloads it', async () => {
    for (const [lang, file] of [['de', 'HallWerk-Handbuch.pdf'], ['en', 'HallWerk-Manual-en.pdf']]) {
      const path = join(DOCS, file)
      assert.ok(existsSync(path), path)
      // groff sets typographic apostrophes.
      const text = execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' }).replace(/’/g, "'")
      const missing = headings(manual(lang)).filter((h) => !text.includes(`${h.nr} ${h.title}`))
      assert.deepEqual(missing, [], `${lang}: headings missing from the PDF`)
    }
    // A page in a browser cannot reach this computer's viewer: the PDF comes as a download.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-hw="manual-pdf"]')])
    assert.equal(download.suggestedFilename(), 'HallWerk-Handbuch.pdf')
    assert.ok(readFileSync(await download.path()).equals(readFileSync(join(DOCS, 'HallWerk-Handbuch.pdf'))), 'the bundled file, byte for byte')
    await page.locator('.q-notification').filter({ hasText: 'Handbuch als PDF gespeichert' }).waitFor()
    assert.ok(!existsSync(OPENED), 'nothing handed to the desktop opener')
    assert.deepEqual(errors, [])
  })
})
