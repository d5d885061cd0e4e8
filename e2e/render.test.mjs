// The cockpit's result views and printing in headless Chromium: every chart kind at
// cockpit and at wall size (screenshots to look at), and two long printouts that
// must end with a sensible number of A4 sheets.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync, readdirSync, readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { join, dirname, extname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'
import { chromium } from 'playwright-core'
import { startCockpit, tempDir } from './cockpit-lib.mjs'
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
  dir = tempDir('hw-showcase-')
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

async function open(viewport, at = 'file://' + join(dir, 'index.html')) {
  page = await browser.newPage({ viewport })
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()))
  await page.goto(at)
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

// A real session: the headless process with the sample questions of every type, two
// phones answering through the participant server, and the result card (and, at beamer
// size, the wall's result) drawn from the snapshot the process sends the cockpit after
// each reveal.
describe("a real session's results", () => {
  let cockpit
  const phones = []
  let post
  let base
  let server
  let harness
  before(async () => {
    cockpit = await startCockpit()
    let token
    ;[, base, token] = /^(http:\/\/127\.0\.0\.1:\d+\/)#token=([0-9a-f]{64})$/.exec(cockpit.address)
    // The harness over http with the process's media route beside it, so that a picture
    // loads from the address the cockpit asks for.
    const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' }
    server = createServer(async (req, res) => {
      const path = decodeURIComponent(new URL(req.url, 'http://h').pathname)
      if (path === '/favicon.ico') return res.writeHead(204).end()
      if (path.startsWith('/media/')) {
        const r = await fetch(base + path.slice(1))
        res.writeHead(r.status, { 'Content-Type': r.headers.get('content-type') ?? 'application/octet-stream' })
        return res.end(Buffer.from(await r.arrayBuffer()))
      }
      // The page's own files, and the one stylesheet it takes from the sources.
      const file = path === '/' ? join(dir, 'index.html') : path.startsWith(root + '/') ? path : join(dir, path)
      try {
        const body = readFileSync(file)
        res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
        res.end(body)
      } catch {
        console.log('harness: no file ' + path)
        res.writeHead(404)
        res.end()
      }
    })
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    harness = `http://127.0.0.1:${server.address().port}/`
    post = async (cmd, args = {}) => {
      const r = await fetch(base + 'ipc/' + cmd, { method: 'POST', body: JSON.stringify(args), headers: { 'X-HallWerk-Token': token, 'Content-Type': 'application/json' } })
      const body = await r.json()
      if (!r.ok) throw new Error(`${cmd}: ${r.status} ${JSON.stringify(body)}`)
      return body
    }
    // The snapshot arrives as the event the cockpit listens to: read from the events socket.
    const events = await chromiumOnce().then((b) => b.newPage())
    await events.goto(base)
    // The socket hears events once the bridge says it is on its list (its first event).
    await events.evaluate((t) => new Promise((ready) => {
      window.__snaps = []
      const ws = new WebSocket(location.origin.replace('http', 'ws') + '/ipc/events')
      ws.onopen = () => ws.send(JSON.stringify({ token: t, window: 'cockpit' }))
      ws.onmessage = (m) => {
        const e = JSON.parse(m.data)
        if (e.event === 'ipc://ready') ready()
        // As a page holds it: each message merged into the one before.
        if (e.event === 'session://state') window.__snaps.push({ ...window.__snaps.at(-1), ...e.payload })
      }
    }), token)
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
    server?.close()
    for (const ph of phones) await ph.context.close()
    await closeHostBrowser()
    cockpit?.stop()
  })

  const q = (p) => p.locator('article.question')
  const choose = (...ids) => async (p) => {
    for (const id of ids) await q(p).locator(`.opt[data-id="${id}"]`).click()
  }
  const fill = (...pairs) => async (p) => {
    for (let i = 0; i < pairs.length; i += 2) await p.getByLabel(pairs[i], { exact: true }).fill(pairs[i + 1])
  }
  // The session shuffles the items for each device: move them into the wanted order with ▲.
  const sortTo = (...want) => async (p) => {
    for (let i = 0; i < want.length; i++) {
      for (;;) {
        const ids = await q(p).locator('.answer-order li').evaluateAll((els) => els.map((e) => e.dataset.id))
        const at = ids.indexOf(want[i])
        if (at <= i) break
        await q(p).locator('.answer-order li').nth(at).getByRole('button', { name: 'nach oben' }).click()
      }
    }
  }
  // One step per statement of the battery, in the statements' order (the end steps carry
  // their labels in their names).
  const steps = (...values) => async (p) => {
    for (const [i, v] of values.entries()) await p.getByRole('radio', { name: String(v), exact: true }).nth(i).click()
  }
  // The first key puts the point in the middle, each Shift+→ moves it a tenth to the right.
  const hotspot = (right) => async (p) => {
    const pic = p.locator('.answer-hotspot .pic')
    await pic.locator('img').waitFor()
    await pic.focus()
    await p.keyboard.press('ArrowUp')
    for (let i = 0; i < right; i++) await p.keyboard.press('Shift+ArrowRight')
    await p.getByText('Zum Versetzen erneut tippen.').waitFor()
  }
  // The cursor starts in the middle and moves by 0.05; Enter sets the next item's point.
  const grid = (...keys) => async (p) => {
    await p.locator('.grid-hit').focus()
    for (const k of keys) await p.keyboard.press(k)
    await p.getByText('Alle Punkte gesetzt. Zum Verschieben erneut tippen.').waitFor()
  }
  const has = (text, ...res) => {
    for (const re of res) assert.match(text, re)
  }
  const byId = (chart, list = 'counts') => Object.fromEntries(chart.choices.map((id, i) => [id, chart[list][i]]))

  // Title and type of the sample question, what each phone does, the kind the process
  // reveals, what its figures and the card must say, and what the wall must show.
  const CASES = [
    ['Einfachauswahl', 'mc_single', [choose('a'), choose('b')], 'choices', (c, text) => {
      assert.deepEqual([byId(c), c.respondents, c.score], [{ a: 1, b: 1, c: 0 }, 2, 50])
      has(text, /2 Antworten/, /Erfüllungsgrad 50 %/, /Merkur\s+1 · 50 %/, /Venus\s+1 · 50 %/, /Mars\s+0 · 0 %/)
    }],
    ['Mehrfach-Abstimmung', 'poll_multi', [choose('a', 'b'), choose('b')], 'choices', (c, text) => {
      assert.deepEqual([byId(c), c.respondents, c.score], [{ a: 1, b: 2, c: 0 }, 2, null])
      has(text, /3 Nennungen von 2 Teilnehmenden/, /Folien\s+1 · 33 %/, /Skript\s+2 · 67 %/, /Videos\s+0 · 0 %/)
      assert.doesNotMatch(text, /Erfüllungsgrad/)
    }],
    ['Zahlenfrage', 'numeric', [fill('Ihre Zahlenantwort', '1440'), fill('Ihre Zahlenantwort', '1400')], 'numeric', (c, text) => {
      assert.deepEqual([c.count, c.mean, c.answer, c.unit], [2, 1420, 1440, 'Minuten'])
      has(text, /Mittelwert: 1420 Minuten/, /Richtige Antwort: 1440 Minuten/)
    }],
    ['Schätzfrage', 'estimate', [fill('Ihre Zahlenantwort', '150'), fill('Ihre Zahlenantwort', '160,5')], 'estimate', (c, text) => {
      assert.deepEqual([c.count, c.mean, c.reference, c.unit], [2, 155.25, 157, 'm'])
      has(text, /Mittelwert: 155,25 m/, /Referenzwert: 157 m/)
    }],
    ['Reihenfolge', 'order', [sortTo('a', 'b', 'c'), sortTo('b', 'a', 'c')], 'order', (c, text) => {
      assert.deepEqual([c.count, c.correct_count, c.correct_order], [2, 1, ['a', 'b', 'c']])
      has(text, /1 von 2 in richtiger Reihenfolge/, /Buchdruck[^\n]*\n[^\n]*Dampfmaschine[^\n]*\n[^\n]*Mondlandung/)
    }],
    ['Zuordnung', 'matching', [
      (p) => ['s', 'v', 's'].reduce((w, cat, i) => w.then(() => p.locator(`.match-row[data-id="${i + 1}"] [data-cat="${cat}"]`).click()), Promise.resolve()),
      (p) => ['s', 'v', 'v'].reduce((w, cat, i) => w.then(() => p.locator(`.match-row[data-id="${i + 1}"] [data-cat="${cat}"]`).click()), Promise.resolve()),
    ], 'matching', (c, text) => {
      assert.deepEqual([c.count, c.correct_count, c.matrix], [2, 1, { 1: { s: 2 }, 2: { v: 2 }, 3: { s: 1, v: 1 } }])
      has(text, /1 von 2 vollständig richtig zugeordnet/, /Delfin\s+→\s+Säugetiere\s+2 · 100 %/, /Pinguin\s+→\s+Vögel\s+2 · 100 %/, /Fledermaus\s+→\s+Säugetiere\s+1 · 50 %/)
    }, async (text, view) => {
      // Each row reads item → category, then its bar: the text on one line, left of the bar.
      const rows = await view.locator('.hw-b-bar--match').evaluateAll((els) => els.map((e) => {
        const t = e.querySelector('.hw-b-bar__text')
        const [box, bar] = [t.getBoundingClientRect(), e.querySelector('.hw-b-bar__track').getBoundingClientRect()]
        return [t.innerText, box.height < 2 * parseFloat(getComputedStyle(t).fontSize), box.right <= bar.left, e.innerText.trim().split(/\s+/).at(-1)]
      }))
      assert.deepEqual(rows, [['Delfin → Säugetiere (1)', true, true, '2'], ['Pinguin → Vögel (2)', true, true, '2'], ['Fledermaus → Säugetiere (1)', true, true, '1']])
    }],
    ['Lückentext', 'cloze', [
      async (p) => (await fill('Lücke 1', '100')(p), await p.getByLabel('Lücke 2').selectOption('0')),
      async (p) => (await fill('Lücke 1', ' 100 ')(p), await p.getByLabel('Lücke 2').selectOption('10')),
    ], 'cloze', (c, text) => {
      assert.deepEqual([c.count, c.correct_count, c.gaps.map((g) => [g.solutions[0], g.correct_count])], [2, 1, [['100', 2], ['0', 1]]])
      has(text, /1 von 2 hat alle Lücken richtig/, /1\s*100\s+2 · 100 %/, /2\s*0\s+1 · 50 %/)
    }, (text) => has(text, /1 von 2 hat alle Lücken richtig/, /Wasser siedet auf Meereshöhe bei 100\s*2\/2 Grad Celsius und gefriert bei 0\s*1\/2 Grad\./)],
    ['Informationsfolie', 'info', [() => {}, () => {}], 'info', (c, text) => {
      assert.deepEqual([c.mode, c.count, c.total], ['ok', 2, 2])
      has(text, /2 von 2 haben „OK“ gedrückt/)
    }],
    ['Offene Frage', 'open', [fill('Ihre Antwort', 'Sonne'), fill('Ihre Antwort', 'Windkraft')], 'open', (c, text) => {
      assert.equal(c.count, 2)
      has(text, /2 Antworten/, /Freitextantworten stehen im Bereich „Rückmeldungen“/)
    }],
    ['Skala', 'scale', [steps(4, 4), steps(2, 3)], 'scale', (c, text) => {
      assert.deepEqual([c.count, c.statements.map((s) => [s.counts, s.mean, s.median])], [2, [[[0, 1, 0, 1, 0], 3, 3], [[0, 0, 1, 1, 0], 3.5, 3.5]]])
      has(text, /2 Antworten/, /1\. Die Beispiele helfen mir\.\s+Mittelwert: 3\s+Median: 3/, /2\. Das Tempo passt\.\s+Mittelwert: 3,5\s+Median: 3,5/, /gar nicht\s+völlig/)
    }],
    ['Wortwolke', 'wordcloud', [fill('Begriff 1', 'Mittelwert', 'Begriff 2', 'Streuung'), fill('Begriff 1', 'Mittelwert', 'Begriff 3', 'Varianz')], 'wordcloud', async (c, text, card) => {
      assert.deepEqual([c.count, c.terms.map((t) => [t.text, t.count, t.hidden])], [2, [['Mittelwert', 2, false], ['Streuung', 1, false], ['Varianz', 1, false]]])
      has(text, /Mittelwert\s*2/, /Streuung\s*1/, /Varianz\s*1/)
      // The most frequent term in the middle at 3.2 em, the others at 1 em.
      const sizes = await card.locator('.hw-cloud__term').evaluateAll((els) => els.map((e) => [e.firstChild.textContent, parseFloat(e.style.fontSize)]))
      assert.deepEqual(sizes, [['Streuung', 1], ['Mittelwert', 3.2], ['Varianz', 1]])
    }],
    ['Rangfolge', 'ranking', [sortTo('a', 'b', 'c'), sortTo('b', 'c', 'a')], 'ranking', (c, text) => {
      assert.deepEqual([c.count, c.items.map((i) => [i.id, i.mean_rank])], [2, [['b', 1.5], ['a', 2], ['c', 2.5]]])
      has(text, /1\s+Beispiele\s+Ø Rang 1,5/, /2\s+Klare Struktur\s+Ø Rang 2\b/, /3\s+Interaktion\s+Ø Rang 2,5/)
    }],
    ['Punktebudget', 'budget', [
      fill('Punkte für Robotik', '7', 'Punkte für Energiespeicher', '3'),
      fill('Punkte für Robotik', '4', 'Punkte für Energiespeicher', '6'),
    ], 'budget', (c, text) => {
      assert.deepEqual([c.count, c.total, c.items.map((i) => [i.id, i.mean, i.share])], [2, 10, [['a', 5.5, 0.55], ['b', 4.5, 0.45]]])
      has(text, /10 Punkte je Person/, /2 Antworten/, /1\s+Robotik\s+Ø 5,5 Punkte · 55 %/, /2\s+Energiespeicher\s+Ø 4,5 Punkte · 45 %/)
    }],
    ['Ideenwand', 'ideas', [fill('Idee 1', 'Mehr Fahrradständer'), fill('Idee 1', 'mehr Fahrradständer!', 'Idee 2', 'Solardach auf der Mensa')], 'ideas', async (c, text, card) => {
      assert.deepEqual([c.count, c.ideas.map((i) => i.text).sort()], [2, ['Mehr Fahrradständer', 'Solardach auf der Mensa', 'mehr Fahrradständer!']])
      // Two spellings of one idea are one note with its count.
      const notes = await card.locator('.hw-ideas__card').evaluateAll((els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()))
      assert.deepEqual(notes, ['Mehr Fahrradständer 2', 'Solardach auf der Mensa'])
    }],
    ['Raster', 'grid', [grid('ArrowRight', 'ArrowRight', 'Enter', 'ArrowDown', 'Enter'), grid(...Array(4).fill('ArrowLeft'), 'Enter', ...Array(4).fill('ArrowUp'), 'Enter')], 'grid', async (c, text, card) => {
      assert.deepEqual([c.count, c.points.length, c.items.map((i) => i.mean.map((v) => +v.toFixed(3)))], [2, 4, [[0.45, 0.5], [0.45, 0.575]]])
      has(text, /großer Nutzen/, /wenig Aufwand/, /viel Aufwand/, /wenig Nutzen/, /\(2 Antworten\)/, /1\s*Karteikarten/, /2\s*Probeklausur/)
      const rings = await card.locator('circle[r="4.6"]').evaluateAll((els) => els.map((e) => ['cx', 'cy'].map((a) => +(+e.getAttribute(a)).toFixed(1))))
      assert.deepEqual(rings, [[45, 50], [45, 42.5]])
      assert.equal(await card.locator('.hw-grid__quadrant').count(), 4)
    }],
    ['Formelfrage', 'formula', [fill('Term', 'pi*r^2'), fill('Term', '2*pi*r')], 'formula', async (c, text, card) => {
      assert.deepEqual([c.count, c.correct, c.groups.map((g) => [g.text, g.count, g.correct, g.readable]).sort()], [2, 1, [['2*pi*r', 1, false, true], ['pi*r^2', 1, true, true]]])
      has(text, /1 von 2 richtig/)
      assert.equal(await card.locator('.hw-formula__term .katex').count(), 2, 'both terms typeset')
      assert.deepEqual((await card.locator('.hw-formula__verdict').allInnerTexts()).sort(), ['check', 'close'])
    }],
    ['Bildfrage', 'hotspot', [hotspot(3), hotspot(0)], 'hotspot', async (c, text, card) => {
      assert.deepEqual([c.count, c.hits, c.points.slice().sort()], [2, 1, [[0.5, 0.5], [0.8, 0.5]]])
      has(text, /1 von 2 Punkten im Ziel/)
      assert.ok(await card.locator('.hw-hotspot img').evaluate((img) => img.complete && img.naturalWidth > 0), 'the picture is drawn')
      assert.equal(await card.locator('.hw-hotspot__dot--hit').count(), 1)
      assert.equal(await card.locator('.hw-hotspot__dot--miss').count(), 1)
    }],
  ]

  // Every element of the card inside the card, nothing clipped inside its own box.
  const cutOff = (card) =>
    card.evaluate((root) => {
      const box = root.getBoundingClientRect()
      const out = []
      const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '')
      for (const e of root.querySelectorAll('*')) {
        // The formula's text for screen readers is clipped on purpose.
        if (e.closest('.katex-mathml')) continue
        const r = e.getBoundingClientRect()
        if (!r.width || !r.height) continue
        if (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1) out.push('outside: ' + name(e))
        const s = getComputedStyle(e)
        if ((s.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1) || (s.overflowY !== 'visible' && e.scrollHeight > e.clientHeight + 1))
          out.push('clipped: ' + name(e))
      }
      return out
    })

  test('each chart kind stands in its card as the snapshot says, at cockpit and at beamer size', async () => {
    const all = await post('question_search', { filter: {} })
    // Other sample sets have questions of the same titles: take those of the set's one topic.
    const topic = all.find((x) => x.title === 'Formelfrage').topic_id
    const ids = CASES.map(([title, qtype]) => all.find((x) => x.topic_id === topic && x.title === title && x.qtype === qtype)?.id)
    assert.ok(ids.every((id) => id), JSON.stringify(ids))
    const joined = await post('session_prepare', { joinMode: 'anonymous', questionIds: ids })
    for (let i = 0; i < 2; i++) {
      const ph = await phone()
      phones.push(ph)
      await ph.page.goto(`http://127.0.0.1:${joined.port}/j/${joined.code}`)
      await ph.page.locator('.dot.on').waitFor()
    }
    const playlist = (await cockpit.snapshot()).playlist
    const seen = new Set()
    for (const [i, [title, qtype, acts, kind, check, wallCheck]] of CASES.entries()) {
      const sq = playlist.find((x) => x.question_id === ids[i]).sq_id
      await post('session_open_question', { sqId: sq })
      for (const [n, act] of acts.entries()) {
        const p = phones[n].page
        const article = p.locator(`article.question[data-sq="${sq}"]`)
        await article.waitFor()
        await act(p)
        await article.locator('button.send').click()
        await article.locator('.sent').waitFor()
      }
      await post('session_close_question', { sqId: sq })
      await post('session_reveal', { sqId: sq })
      // The reveal goes through the engine's queue: a snapshot asked for at once may precede it.
      let revealed
      for (let n = 0; n < 50 && revealed?.sq_id !== sq; n++) ({ revealed } = await cockpit.snapshot())
      assert.equal(revealed?.sq_id, sq, title)
      assert.equal(revealed.chart.kind, kind, title)
      seen.add(kind)
      for (const [name, viewport, wall] of [['cockpit', { width: 1280, height: 900 }, false], ['beamer', { width: 1920, height: 1080 }, true]]) {
        const { page, errors } = await open(viewport, harness)
        await page.evaluate(([r, w]) => window.__hwShowcase.mountRevealed(r, w), [revealed, wall])
        const card = page.locator('section[data-kind="revealed"] .hw-reveal')
        await card.waitFor()
        if (kind === 'hotspot') await card.locator('img').evaluate((img) => img.complete || new Promise((r) => (img.onload = img.onerror = r)))
        if (kind === 'formula') await page.evaluate(() => document.fonts.ready)
        const file = `session-${name}-${String(i + 1).padStart(2, '0')}-${qtype}`
        try {
          await check(revealed.chart, await card.innerText(), card)
          assert.deepEqual(await cutOff(card), [], 'nothing cut off')
          await card.screenshot({ path: join(out, file + '.png') })
          if (wall) {
            // And on the wall itself: everything within the window's width.
            await page.evaluate((r) => window.__hwShowcase.mountWall(r), revealed)
            const view = page.locator('[data-kind="wall"] [data-test="result"]')
            await view.waitFor()
            if (kind === 'hotspot') await view.locator('img').evaluate((img) => img.complete || new Promise((r) => (img.onload = img.onerror = r)))
            await page.screenshot({ path: join(out, file + '-wall.png'), fullPage: true })
            assert.deepEqual(await cutOff(page.locator('[data-kind="wall"]')), [], 'nothing cut off on the wall')
            const wallText = await view.innerText()
            assert.doesNotMatch(wallText, /⟦/, 'no participant gap marker on the wall')
            await wallCheck?.(wallText, view)
          }
          assert.deepEqual(errors, [])
        } catch (e) {
          e.message = `${title} (${qtype}) at ${name} size: ${e.message}`
          await page.screenshot({ path: join(out, file + '-failed.png'), fullPage: true })
          throw e
        } finally {
          await page.close()
        }
      }
    }
    assert.deepEqual([...seen].sort(), ['budget', 'choices', 'cloze', 'estimate', 'formula', 'grid', 'hotspot', 'ideas', 'info', 'matching', 'numeric', 'open', 'order', 'ranking', 'scale', 'wordcloud'])
    for (const ph of phones) assert.deepEqual(ph.errors, [])
    await post('session_end').catch(() => {})
  })
})
