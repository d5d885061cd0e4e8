// What the page benchmarks share: the real headless process on a filled app folder, headless
// Chromium at a lecturer's window with the cockpit open, a probe that waits in the page on its
// own clock, and percentiles.
import { spawn } from 'node:child_process'
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { createInterface } from 'node:readline'

// The processors a laptop's window and process share (set by the benchmark, which runs this
// script and the phones elsewhere); unset, nothing is pinned.
export const LAPTOP = process.env.HW_BENCH_LAPTOP || null

// CI's short run of every benchmark (HW_BENCH_SMOKE=1): one round of each figure.
export const SMOKE = !!process.env.HW_BENCH_SMOKE && process.env.HW_BENCH_SMOKE !== '0'

// The program, on the laptop's processors.
export const startProgram = (bin, env) =>
  LAPTOP
    ? spawn('taskset', ['-c', LAPTOP, bin, '--headless'], { env, stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn(bin, ['--headless'], { env, stdio: ['ignore', 'pipe', 'inherit'] })

// Chromium's path for playwright: on a laptop a script that starts it on the laptop's
// processors, so that its every process (they all descend from it) runs there. Started by
// root, Chromium would raise its browser threads to nice -8 and push the page's main thread
// off the processors it shares with the program; a lecturer's browser cannot, so the
// script takes that right away from it.
// HW_BENCH_BROWSER moves Chromium alone to other processors (the program's own time
// measured without the page's beside it).
const BROWSER = process.env.HW_BENCH_BROWSER || LAPTOP
let wrapperDir = null
export function chromiumPath() {
  const real = process.env.HW_CHROMIUM ?? '/usr/bin/chromium'
  if (!BROWSER) return real
  if (!wrapperDir) {
    wrapperDir = mkdtempSync(join(tmpdir(), 'hw-bench-chromium-'))
    process.on('exit', () => rmSync(wrapperDir, { recursive: true, force: true }))
    const user = process.getuid?.() === 0 ? 'setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice ' : ''
    writeFileSync(join(wrapperDir, 'chromium'), `#!/bin/sh\nexec ${user}taskset -c '${BROWSER}' '${real}' "$@"\n`)
    chmodSync(join(wrapperDir, 'chromium'), 0o755)
  }
  return join(wrapperDir, 'chromium')
}

// Processor time (ms) a thread has run, to the nanosecond (the scheduler's own count), and
// the time it was ready to run and waited for a processor.
const schedMs = (pid, tid, field) => Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[field]) / 1e6
const threadMs = (pid, tid) => schedMs(pid, tid, 0)

// Processor time (ms) a process has used, all its threads (a thread that ended meanwhile
// is not counted).
export function processMs(pid) {
  let ms = 0
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      ms += threadMs(pid, tid)
    } catch { /* gone */ }
  }
  return ms
}

// Processor time (ms) of each renderer's main thread among this script's descendants, by
// process: on a shared machine it moves far less with the load than the times the page
// sees, which count the time a task was preempted.
export const rendererMainMs = () => rendererMains(0)
// The time each renderer's main thread waited for a processor while ready to run: on shared
// processors, a task preempted by another thread is still busy in the page's figures.
export const rendererMainWaitMs = () => rendererMains(1)
function rendererMains(field) {
  const parent = new Map()
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue
    try {
      const st = readFileSync(`/proc/${d}/stat`, 'utf8')
      parent.set(Number(d), Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]))
    } catch { /* gone */ }
  }
  const mine = (pid) => { for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === process.pid) return true; return false }
  const ms = new Map()
  for (const pid of parent.keys()) {
    if (pid === process.pid || !mine(pid)) continue
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue
      ms.set(pid, schedMs(pid, pid, field))
    } catch { /* gone */ }
  }
  return ms
}

// Busy time (ms) of the laptop's processors together, from /proc/stat.
export function laptopBusyMs() {
  if (!LAPTOP) return 0
  const cpus = new Set()
  for (const part of LAPTOP.split(',')) {
    const [a, b = a] = part.split('-').map(Number)
    for (let c = a; c <= b; c++) cpus.add(`cpu${c}`)
  }
  let busy = 0
  for (const row of readFileSync('/proc/stat', 'utf8').split('\n')) {
    const [name, ...v] = row.split(' ')
    if (!cpus.has(name)) continue
    const n = v.map(Number) // user nice system idle iowait irq softirq steal
    busy += n[0] + n[1] + n[2] + n[5] + n[6] + n[7]
  }
  return busy * 10
}

// The program's first line (its cockpit address); fails when the program ends or stays
// silent instead, so that a start that went wrong does not leave the benchmark waiting.
export const firstLine = (proc, timeoutMs = 60_000) =>
  new Promise((res, rej) => {
    const timer = setTimeout(() => rej(new Error(`no line from the program within ${timeoutMs} ms`)), timeoutMs)
    const ended = (code, signal) => rej(new Error(`the program ended before its first line (${signal ?? code})`))
    proc.once('exit', ended)
    createInterface({ input: proc.stdout }).once('line', (line) => {
      clearTimeout(timer)
      proc.off('exit', ended)
      res(line)
    })
  })

// `seen` adds to the preferences of a lecturer who has seen the first start.
export async function openCockpit(bin, root, appDir, { width, height, seen = {} }) {
  const { chromium } = await import(pathToFileURL(resolve(root, 'e2e/node_modules/playwright-core/index.mjs')).href)
  const env = { ...process.env, HALLWERK_APP_DIR: appDir, LANG: 'C.UTF-8' }
  delete env.DISPLAY
  const proc = startProgram(bin, env)
  process.on('exit', () => proc.kill('SIGTERM'))
  const address = (await firstLine(proc)).replace(/^HallWerk cockpit: /, '')
  const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox', '--disable-gpu'] })
  // The page's policy forbids evaluated text; the timing probe needs it.
  const context = await browser.newContext({ viewport: { width, height }, locale: 'de-DE', bypassCSP: true })
  // A lecturer who has seen the first start: no invitation to the trial over the page.
  await context.addInitScript((more) => {
    const all = { 'onboarding.done': '1', 'ui.modusHinweisGesehen': '1', 'update.checkOnStart': '0', 'update.intervalHours': '0', ...more }
    for (const [key, value] of Object.entries(all)) if (localStorage.getItem(key) === null) localStorage.setItem(key, value)
  }, seen)
  const page = await context.newPage()
  await page.goto(address)
  await page.waitForFunction(() => !!window.__hwShellBridge)
  // The frame's start-up lands on the start page first; a route set before that is replaced.
  await page.waitForSelector('[data-screen="start"]')
  return {
    page,
    proc,
    async close() {
      await browser.close()
      proc.kill('SIGTERM')
    },
  }
}

export const pct = (v, p) => {
  const s = [...v].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor(p * s.length))]
}

// Waits in the page, on its own clock, from the start mark `window.__t0` until the condition holds.
// `drawn`: until the frame that first meets the condition has been drawn, so that the time
// includes that frame's style, layout and paint.
const probe = (drawn) => (page, cond, arg, timeoutMs = 30_000) =>
  page.evaluate(
    ([c, a, limit, drawn]) =>
      new Promise((res, rej) => {
        const f = new Function('a', 'return (' + c + ')(a)')
        const end = performance.now() + limit
        const met = () => res(performance.now() - window.__t0)
        const tick = () => {
          if (f(a)) {
            if (!drawn) return met()
            const ch = new MessageChannel()
            ch.port1.onmessage = met
            ch.port2.postMessage(0)
          } else if (performance.now() > end) rej(new Error('timed out: ' + c))
          else requestAnimationFrame(tick)
        }
        if (drawn) requestAnimationFrame(tick)
        else tick()
      }),
    [cond.toString(), arg, timeoutMs, drawn],
  )
export const since = probe(false)
export const sinceDrawn = probe(true)
