// The pool page in headless Chromium against the real headless process on a filled app
// folder: the time from the route change to a usable list, from a search keystroke to the
// updated list, and from the edit button to the loaded editor; beside each, the bare
// commands the page waits for (question_search with topics_tree, question_get), invoked from
// the same page in the same run. p50 and p95 over the rounds. The cockpit keeps the pool page
// between visits: from the second visit on, the route change shows the kept page again, with
// the lists it showed until the answers begun on entering the route replace them.
// usage: node pool_page.mjs <hallwerk> <source folder> <app folder>
import { cpus, loadavg } from 'node:os'
import { SMOKE, openCockpit, pct, rendererMainMs, since as sinceIn, sinceDrawn } from './page_harness.mjs'

const [bin, root, appDir] = process.argv.slice(2)
const ROUNDS = Number(process.env.HW_POOL_ROUNDS ?? (SMOKE ? 1 : 20))
// The figures follow the machine's load: it is printed beside them.
const load0 = loadavg()
const cockpit = await openCockpit(bin, root, appDir, { width: 1600, height: 900 })
const { page } = cockpit

const fmt = (v) => `p50 ${pct(v, 0.5).toFixed(1)} ms, p95 ${pct(v, 0.95).toFixed(1)} ms`
const since = (cond, arg) => sinceIn(page, cond, arg)

// The topic chosen for the rounds: a subject with its 100 questions.
const TOPIC = 7
await page.evaluate(() => (location.hash = '/cockpit/pool'))
await page.waitForSelector(`[data-topic="${TOPIC}"]`, { timeout: 120_000 }).catch(async (e) => {
  if (process.env.HW_BENCH_SHOT) await page.screenshot({ path: process.env.HW_BENCH_SHOT })
  throw e
})
await page.click(`[data-topic="${TOPIC}"]`)
await page.waitForSelector('[data-question]')
const filter = { query: '', topic_id: TOPIC, topic_recursive: false, qtype: null, include_archived: false }

// HW_POOL_ROUNDS_LOG=1: each round's figures, the page's long tasks (50 ms or more) and when
// the bridge's calls began and ended (from the route change), to find what the worst rounds spent.
const roundsLog = !!process.env.HW_POOL_ROUNDS_LOG
if (roundsLog)
  await page.evaluate(() => {
    window.__lt = []
    new PerformanceObserver((l) => window.__lt.push(...l.getEntries().map((e) => [e.startTime, e.duration]))).observe({ type: 'longtask' })
  })
const route = []
const routeRan = []
const routeBare = []
const search = []
const searchBare = []
const editor = []
const editorBare = []
// Initials of words in a quarter of the questions each.
const LETTERS = ['Q', 'K', 'H', 'R', 'I']
for (let r = 0; r < ROUNDS; r++) {
  // The route: away to the playlists page and back.
  await page.evaluate(() => (location.hash = '/cockpit/playlists'))
  await page.waitForSelector('[data-hw="playlist-tree"], .hw-pl__table', { timeout: 30_000 }).catch(() => undefined)
  const ran0 = rendererMainMs()
  // HW_POOL_TRACE=<file>: Chrome's trace of the fourth route change (for finding what the
  // page spends it on); HW_POOL_TRACE_ROUND=<n> another round's, `all` each round's into
  // <file>.<round>.json; HW_POOL_TRACE_JS=1 adds the scripts' stacks and samples (the
  // sampler's start then costs the traced round some 100 ms).
  const traceRound = process.env.HW_POOL_TRACE_ROUND ?? '3'
  const traced = process.env.HW_POOL_TRACE && (traceRound === 'all' || r === Number(traceRound))
  if (traced)
    await page.context().browser().startTracing(page, {
      path: traceRound === 'all' ? `${process.env.HW_POOL_TRACE}.${r}.json` : process.env.HW_POOL_TRACE,
      screenshots: false,
      categories: ['devtools.timeline', 'v8', 'blink', 'toplevel', 'disabled-by-default-devtools.timeline', ...(process.env.HW_POOL_TRACE_JS ? ['disabled-by-default-devtools.timeline.stack', 'disabled-by-default-v8.cpu_profiler'] : [])],
    })
  await page.evaluate((log) => {
    performance.clearResourceTimings()
    if (log) window.__lt.length = 0
    window.__t0 = performance.now()
    location.hash = '/cockpit/pool'
  }, roundsLog)
  // Until the first frame that shows the rows has been drawn. The kept page stays in the
  // document while away, out of sight: its rows count once shown.
  route.push(await sinceDrawn(page, () => !!document.querySelector('[data-question]')?.checkVisibility() && !!document.querySelector('[data-field="search"] input, input[data-field="search"]')))
  if (traced) await page.context().browser().stopTracing()
  routeRan.push(Math.max(...[...rendererMainMs()].map(([pid, v]) => v - (ran0.get(pid) ?? v))))
  // The bare commands once the page's own of this route have been answered and taken, so that
  // neither waits for the other: at most two seconds.
  await page.evaluate(
    () =>
      new Promise((res) => {
        const end = performance.now() + 2000
        const answered = (cmd) => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/ipc/' + cmd) && e.responseEnd > 0)
        const tick = () => {
          if ((answered('question_search') && answered('topics_tree')) || performance.now() > end) requestAnimationFrame(() => requestAnimationFrame(() => res()))
          else requestAnimationFrame(tick)
        }
        tick()
      }),
  )
  routeBare.push(
    await page.evaluate(async (f) => {
      const t0 = performance.now()
      await Promise.all([window.__hwShellBridge.invoke('question_search', { filter: f }), window.__hwShellBridge.invoke('topics_tree', {})])
      return performance.now() - t0
    }, filter),
  )
  if (roundsLog) {
    const seen = await page.evaluate(() => {
      const t0 = window.__t0
      const ms = (v) => Math.round(v - t0)
      const calls = performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/')).map((e) => `${e.name.split('/ipc/')[1]} ${ms(e.startTime)}–${ms(e.responseEnd)}`)
      return { calls, long: window.__lt.filter(([s, d]) => s + d >= t0).map(([s, d]) => `${ms(s)}+${Math.round(d)}`) }
    })
    const i = route.length - 1
    console.log(`  round ${r}: route ${route[i].toFixed(1)}, bare ${routeBare[i].toFixed(1)}, adds ${(route[i] - routeBare[i]).toFixed(1)}, main thread ${routeRan[i].toFixed(1)} ms; long tasks ${seen.long.join(' ') || '—'}; calls ${seen.calls.join(', ')}`)
  }

  // One keystroke into the empty search field: from the key to the narrowed list.
  const letter = LETTERS[r % LETTERS.length]
  const input = page.locator('[data-field="search"] input, input[data-field="search"]').first()
  await input.fill('')
  await page.waitForTimeout(400)
  const before = await page.evaluate(() => [...document.querySelectorAll('[data-question]')].map((e) => e.getAttribute('data-question')).join(','))
  await input.focus()
  await page.evaluate(() => (window.__t0 = performance.now()))
  await page.keyboard.press(letter)
  search.push(await since((b) => [...document.querySelectorAll('[data-question]')].map((e) => e.getAttribute('data-question')).join(',') !== b, before))
  searchBare.push(
    await page.evaluate(async ([f, q]) => {
      const t0 = performance.now()
      await Promise.all([window.__hwShellBridge.invoke('question_search', { filter: { ...f, query: q } }), window.__hwShellBridge.invoke('topics_tree', {})])
      return performance.now() - t0
    }, [filter, letter]),
  )
  await input.fill('')
  await page.waitForTimeout(400)

  // The editor of the first listed question, until its title shows.
  const id = Number(await page.locator('[data-question]').first().getAttribute('data-question'))
  await page.evaluate(() => (window.__t0 = performance.now()))
  await page.locator('[data-question] [data-action="question-edit"]').first().click()
  editor.push(await since(() => !!document.querySelector('[data-dialog="question-editor"] :is([data-field="title"] input, input[data-field="title"])')?.value))
  editorBare.push(
    await page.evaluate(async (q) => {
      const t0 = performance.now()
      await window.__hwShellBridge.invoke('question_get', { id: q })
      return performance.now() - t0
    }, id),
  )
  // The editor does not close on Escape (it keeps unsaved work): its cancel button closes it.
  await page.locator('[data-dialog="question-editor"] [data-action="editor-cancel"]').click({ timeout: 10_000 })
  await page.waitForSelector('[data-dialog="question-editor"]', { state: 'detached', timeout: 10_000 })
}

// HW_POOL_SHOT=<file>: the pool page at a lecturer's 1280×800 after the rounds, opened again
// from the playlists page, with its tree and preview drawn.
if (process.env.HW_POOL_SHOT) {
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.evaluate(() => (location.hash = '/cockpit/playlists'))
  await page.waitForSelector('[data-hw="playlist-tree"], .hw-pl__table', { timeout: 30_000 }).catch(() => undefined)
  await page.evaluate(() => (location.hash = '/cockpit/pool'))
  await page.waitForSelector('[data-question]')
  await page.waitForTimeout(1000)
  await page.screenshot({ path: process.env.HW_POOL_SHOT })
  // And in expert mode, with its columns, beside the simple mode's.
  const expert = process.env.HW_POOL_SHOT.replace(/(\.png)?$/, '-expert.png')
  await page.mouse.move(0, 0)
  await page.locator('.hw-side__toggle').last().click()
  await page.mouse.move(0, 0)
  await page.waitForTimeout(1000)
  await page.screenshot({ path: expert })
  await page.locator('.hw-side__toggle').last().click()
  console.log(`  shot: ${process.env.HW_POOL_SHOT} and ${expert} (${await page.evaluate(() => document.querySelectorAll('[data-screen="pool"] *').length)} elements in the page)`)
}

const diff = (a, b) => a.map((x, i) => x - b[i])
console.log(`  route change → usable list (100 rows): ${fmt(route)}; question_search + topics_tree bare: ${fmt(routeBare)}; page adds ${fmt(diff(route, routeBare))}`)
console.log(`  processor time of the page's main thread from the route change to the usable list: ${fmt(routeRan)} (the times above also count the time it waited for a processor)`)
console.log(`  search keystroke → updated list (after the page's 200 ms debounce): ${fmt(search)}; bare: ${fmt(searchBare)}; without the debounce ${fmt(search.map((x) => x - 200))}`)
console.log(`  edit button → editor with its title: ${fmt(editor)}; question_get bare: ${fmt(editorBare)}`)
const added = pct(diff(route, routeBare), 0.95)
console.log(`  load average ${load0.map((v) => v.toFixed(1)).join(' ')} at the start, ${loadavg().map((v) => v.toFixed(1)).join(' ')} at the end (${cpus().length} processors)`)
console.log(`  goal: the page adds under 50 ms at p95 to the route's commands: ${added < 50 ? 'met' : 'missed'} (${added.toFixed(1)} ms)`)
await cockpit.close()
