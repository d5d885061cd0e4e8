// What the page benchmarks share: the real headless process on a filled app folder, headless
// Chromium at a lecturer's window with the cockpit open, a probe that waits in the page on its
// own clock, and percentiles.
import { spawn } from 'node:child_process'
import { resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { createInterface } from 'node:readline'

// `seen` adds to the preferences of a lecturer who has seen the first start.
export async function openCockpit(bin, root, appDir, { width, height, seen = {} }) {
  const { chromium } = await import(pathToFileURL(resolve(root, 'e2e/node_modules/playwright-core/index.mjs')).href)
  const env = { ...process.env, HALLWERK_APP_DIR: appDir, LANG: 'C.UTF-8' }
  delete env.DISPLAY
  const proc = spawn(bin, ['--headless'], { env, stdio: ['ignore', 'pipe', 'inherit'] })
  process.on('exit', () => proc.kill('SIGTERM'))
  const line = await new Promise((res) => createInterface({ input: proc.stdout }).once('line', res))
  const address = line.replace(/^HallWerk cockpit: /, '')
  const browser = await chromium.launch({ executablePath: process.env.HW_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] })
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
export const since = (page, cond, arg, timeoutMs = 30_000) =>
  page.evaluate(
    ([c, a, limit]) =>
      new Promise((res, rej) => {
        const f = new Function('a', 'return (' + c + ')(a)')
        const end = performance.now() + limit
        const tick = () => {
          if (f(a)) res(performance.now() - window.__t0)
          else if (performance.now() > end) rej(new Error('timed out: ' + c))
          else requestAnimationFrame(tick)
        }
        tick()
      }),
    [cond.toString(), arg, timeoutMs],
  )
