// The analytics page in headless Chromium against the real headless process on a filled app
// folder: the time from a tab's click to its first view (its content drawn), and from a click
// on a session in the list to its item analysis; beside each, the bare commands the view waits
// for, invoked from the same page in the same run. p50, p95 and the largest over the rounds.
// A session's view is its item analysis, the switch's end.
// usage: node archive_page.mjs <hallwerk> <source folder> <app folder>
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { SMOKE, openCockpit, pct, since as sinceIn } from './page_harness.mjs'

const [bin, root, appDir] = process.argv.slice(2)
const ROUNDS = Number(process.env.HW_ARCHIVE_ROUNDS ?? (SMOKE ? 1 : 5))
const cockpit = await openCockpit(bin, root, appDir, { width: 1280, height: 800, seen: { 'archive.tab': 'patterns' } })
const { page } = cockpit
await page.evaluate(() => (location.hash = '/cockpit/archive'))
await page.waitForSelector('[data-screen="archive"]')

// A commit that changes nothing, so that the statistics read the file again rather than the
// answer base they keep for a few seconds: every view below is a first one (with
// HW_ARCHIVE_WARM=1 a view after the same commands' answers a moment before).
const dbFile = join(appDir, 'hallwerk.db')
const version = execFileSync('sqlite3', [dbFile, 'PRAGMA user_version']).toString().trim()
const touch = process.env.HW_ARCHIVE_WARM === '1' ? () => {} : () => execFileSync('sqlite3', ['-cmd', '.timeout 5000', dbFile, `PRAGMA user_version = ${version}`])
const fmt = (v) => `p50 ${pct(v, 0.5).toFixed(0)} ms, p95 ${pct(v, 0.95).toFixed(0)} ms, max ${Math.max(...v).toFixed(0)} ms`
const since = (cond, arg) => sinceIn(page, cond, arg, 120_000)
const bare = (calls) =>
  page.evaluate(async (cs) => {
    const t0 = performance.now()
    await Promise.all(cs.map(([n, a]) => window.__hwShellBridge.invoke(n, a)))
    return performance.now() - t0
  }, calls)

const all = { from: null, to: null, course_id: null, topic_id: null, include_samples: false }
// Each tab, what shows it drawn, and the commands it waits for.
const TABS = [
  ['overview', () => !!document.querySelector('[data-kpi="sessions"] .text-h5'), [['stats_overview', { filter: all, lang: null }], ['stats_ticket_verlauf', { filter: all }]]],
  ['topics', () => !!document.querySelector('[data-hw="topics-table"] tbody tr'), [['stats_topics', { filter: all, lang: null }], ['stats_topic_longitudinal', { filter: all, topicId: null }]]],
  ['times', () => !!document.querySelector('[data-hw="times-table"] tbody tr'), [['stats_times', { filter: all, lang: null }]]],
  ['questions', () => !!document.querySelector('[data-hw="stats-questions"] tbody tr'), [['stats_questions', { filter: all, lang: null }]]],
  ['courses', () => !!document.querySelector('[data-course]'), [['stats_courses', { filter: all }], ['stats_kurs_verlauf', { filter: all }]]],
  ['sessions', () => !!document.querySelector('[data-hw="session-list"] [data-session]'), [['archive_sessions', { courseId: null }], ['course_list', {}]]],
  ['patterns', () => !!document.querySelector('[data-hw="muster-list"] [data-question]'), [['stats_pattern_questions', { topicId: null, playlistId: null }], ['topics_tree', {}]]],
]
// HW_ARCHIVE_TABS=<tab,tab> measures only those tabs (the switch between sessions always).
const only = process.env.HW_ARCHIVE_TABS?.split(',')
for (const [tab, shown, calls] of TABS.filter(([name]) => !only || only.includes(name))) {
  const view = []
  const cmds = []
  for (let r = 0; r < ROUNDS; r++) {
    // From a quiet page: another tab drawn and its commands answered.
    const other = TABS.find(([name]) => name === (tab === 'patterns' ? 'sessions' : 'patterns'))
    await page.locator(`[data-hw="tab-${other[0]}"]`).click()
    await page.evaluate(() => (window.__t0 = performance.now()))
    await since(other[1])
    await bare(other[2])
    touch()
    await page.evaluate(() => (window.__t0 = performance.now()))
    await page.locator(`[data-hw="tab-${tab}"]`).click()
    view.push(await since(shown))
    touch()
    cmds.push(await bare(calls))
  }
  console.log(`  ${tab}: click → first view ${fmt(view)}; its commands bare ${fmt(cmds)}`)
}

// Switching sessions: from the click on a row to the session's item analysis.
await page.locator('[data-hw="tab-sessions"]').click()
await page.waitForSelector('[data-hw="session-list"] [data-session]')
const ids = await page.locator('[data-hw="session-list"] [data-session]').evaluateAll((els, n) => els.slice(0, n).map((e) => Number(e.dataset.session)), SMOKE ? 3 : 12)
const sw = []
const swBare = []
for (const id of ids.slice(1)) {
  await page.evaluate(() => (window.__t0 = performance.now()))
  await page.locator(`[data-hw="session-list"] [data-session="${id}"]`).click()
  sw.push(await since((i) => !!document.querySelector(`[data-hw="session-detail"][data-session="${i}"] [data-hw="item-analysis"] [data-sq]`), id))
  swBare.push(await bare([['archive_session_detail', { id, lang: null }], ['analysis_items', { sessionId: id, lang: null }]]))
}
console.log(`  switching sessions → item analysis: ${fmt(sw)}; archive_session_detail + analysis_items bare ${fmt(swBare)}`)

// A large export (every answer of the sessions up to 2025-11-25: 67 sessions, 502,500
// answers, to XLSX) beside what the lecturer does meanwhile: a narrow statistic, the exit
// tickets and a page route, each alone and then again and again while the export runs.
if (process.env.HW_ARCHIVE_EXPORT !== '0') {
  const scope = { filter: { ...all, to: '2025-11-25' } }
  const probes = [
    ['stats_questions (one week)', () => bare([['stats_questions', { filter: { ...all, from: '2025-10-01', to: '2025-10-07' }, lang: null }]])],
    ['stats_ticket_verlauf', () => bare([['stats_ticket_verlauf', { filter: all }]])],
    ['page route', () => page.evaluate(async () => { const t0 = performance.now(); await (await fetch(location.href, { cache: 'no-store' })).text(); return performance.now() - t0 })],
  ]
  const alone = probes.map(() => [])
  for (let r = 0; r < ROUNDS; r++) for (const [i, [, probe]] of probes.entries()) alone[i].push(await probe())
  const during = probes.map(() => [])
  const t0 = Date.now()
  let done = false
  const exported = page.evaluate((args) => window.__hwShellBridge.invoke('export_raw', args), {
    scope, anonymize: false, anonymizeUser: false, path: `${appDir}/bench-export.xlsx`, mindestgroesse: null, rundung: null,
  }).finally(() => (done = true))
  while (!done) for (const [i, [, probe]] of probes.entries()) if (!done) during[i].push(await probe())
  const result = await exported
  console.log(`  export of ${result.answers ?? result.n ?? JSON.stringify(result)} answers to XLSX: ${Date.now() - t0} ms`)
  for (const [i, [name]] of probes.entries())
    console.log(`  ${name}: alone ${fmt(alone[i])}; during the export (${during[i].length} calls) ${during[i].length ? fmt(during[i]) : '-'}`)
}
await cockpit.close()
