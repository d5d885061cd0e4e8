// The first load of the cockpit in headless Chromium, served by the real headless process
// from its embedded table, beside the participants' app's first load from the same
// process in the same run: bytes fetched over the wire and the time from navigation until
// the page is usable. Each load runs in a fresh browser context (nothing cached). Beside
// the goal's figure, the cockpit's time until its icon font is drawn (the font is large and
// blocks its glyphs until loaded), the processor time of the renderer's main thread per
// load, and the machine's load, which the times follow.
// usage: node cockpit_load.mjs <hallwerk> <source folder> [runs]
import { mkdtempSync, rmSync } from 'node:fs'
import { cpus, loadavg, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { chromiumPath, firstLine, rendererMainMs, startProgram } from './page_harness.mjs'

const [bin, root, runsText] = process.argv.slice(2)
const runs = Number(runsText ?? 3)
const { chromium } = await import(pathToFileURL(resolve(root, 'e2e/node_modules/playwright-core/index.mjs')).href)

const dir = mkdtempSync(join(tmpdir(), 'hw-bench-cockpit-'))
const env = { ...process.env, HALLWERK_APP_DIR: dir, LANG: 'C.UTF-8' }
delete env.DISPLAY
const proc = startProgram(bin, env)
const line = await firstLine(proc)
const m = /^HallWerk cockpit: (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9a-f]{64})$/.exec(line)
if (!m) throw new Error('no cockpit address: ' + line)
const [, base, , token] = m
// The process ends with the script, also when a load fails.
process.on('exit', () => proc.kill('SIGTERM'))
const post = async (cmd, args) => {
  const r = await fetch(base + 'ipc/' + cmd, {
    method: 'POST', body: JSON.stringify(args), headers: { 'X-HallWerk-Token': token, 'Content-Type': 'application/json' },
  })
  if (!r.ok) throw new Error(`${cmd}: ${r.status} ${await r.text()}`)
  return r.json()
}
const join_ = await post('session_prepare', { joinMode: 'anonymous', questionIds: [], allowEmpty: true })
const appUrl = `http://127.0.0.1:${join_.port}/j/${join_.code}`

// What the renderers used since `before` (a renderer that ended meanwhile counts nothing).
const rendererMainSince = (before) => [...rendererMainMs()].reduce((s, [pid, v]) => s + v - (before.get(pid) ?? 0), 0)

// Headless Chromium still builds the address bar's pop-ups (two browser pages of its own)
// for every new window and keeps reloading them: a processor's worth of work beside each
// load, for a bar that headless never shows and the native windows do not have.
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ['--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup'],
})
async function load(url, ready, init, fonts = false) {
  const context = await browser.newContext()
  const page = await context.newPage()
  if (init) await page.addInitScript(init.fn, init.arg)
  const cdp = await context.newCDPSession(page)
  await cdp.send('Network.enable')
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true })
  let bytes = 0, requests = 0
  cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; requests += 1 })
  const cpu0 = rendererMainMs()
  const t0 = performance.now()
  await page.goto(url)
  await page.locator(ready).first().waitFor({ timeout: 30000 })
  const ms = performance.now() - t0
  const seen = { bytes, requests, cpu: rendererMainSince(cpu0) }
  let icons
  if (fonts) {
    // The face the page's icons use: resolves once it is loaded and its glyphs can be drawn.
    await page.evaluate(() => document.fonts.load('24px "Material Symbols Rounded"', 'home'))
    icons = performance.now() - t0
  }
  await context.close()
  return { ms, ...seen, icons }
}
const range = (xs, f) => `${f(Math.min(...xs))} .. ${f(Math.max(...xs))}`
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
const load0 = loadavg()
const rows = { cockpit: [], app: [] }
for (let i = 0; i < runs; i++) {
  // The page keeps the run's token for its tab; handed over beforehand, the first route is
  // opened by itself.
  rows.cockpit.push(await load(base + '#/cockpit', '#q-app .q-page',
                               { fn: (t) => sessionStorage.setItem('hw.bridge.token', t), arg: token }, true))
  rows.app.push(await load(appUrl, '.dot.on'))
}
for (const [name, what] of [['cockpit', 'first route (#/cockpit), embedded table'], ['app', "participants' app, join page"]]) {
  const r = rows[name]
  console.log(`  ${name.padEnd(8)} ${what}: interactive ${range(r.map((x) => x.ms), (v) => v.toFixed(0))} ms ` +
              `(median ${median(r.map((x) => x.ms)).toFixed(0)}), ` +
              `${range(r.map((x) => x.bytes), (v) => (v / 1024).toFixed(0))} KiB in ${range(r.map((x) => x.requests), String)} requests; ` +
              `renderer main thread ${range(r.map((x) => x.cpu), (v) => v.toFixed(0))} ms of processor time (median ${median(r.map((x) => x.cpu)).toFixed(0)})`)
}
console.log(`  cockpit  icon font drawn: ${range(rows.cockpit.map((x) => x.icons), (v) => v.toFixed(0))} ms after navigation`)
console.log(`  load average ${load0.map((v) => v.toFixed(1)).join(' ')} at the start, ${loadavg().map((v) => v.toFixed(1)).join(' ')} at the end (${cpus().length} processors)`)
const worst = Math.max(...rows.cockpit.map((x) => x.ms))
console.log(`  goal: cockpit interactive within 500 ms: ${worst < 500 ? 'met' : 'missed'} (slowest of ${runs}: ${worst.toFixed(0)} ms)`)
await browser.close()
const exited = proc.exitCode !== null || proc.signalCode !== null ? Promise.resolve() : new Promise((res) => proc.once('exit', res))
proc.kill('SIGTERM')
await exited
rmSync(dir, { recursive: true, force: true })
