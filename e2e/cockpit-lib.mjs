// Shared pieces of the cockpit's browser tests: a static server for the built cockpit (the
// stub runs it without the process), Chromium at a lecturer's screen size, screenshots.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { mkdirSync } from 'node:fs'
import { extname, join, normalize } from 'node:path'
import { chromium } from 'playwright-core'

export const OUT_DIR = join(process.env.HW_E2E_OUT ?? 'e2e-output', 'cockpit')
mkdirSync(OUT_DIR, { recursive: true })
export const DIST = process.env.HW_COCKPIT_DIST ?? new URL('../build/ui-cockpit-dist', import.meta.url).pathname

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.json': 'application/json' }

export async function serveDist(dir = DIST) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '')
    const file = join(dir, path === '/' ? 'index.html' : path)
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404).end('not found')
    }
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) }
}

let browser = null
export async function lecturer({ locale = 'de-DE', dark = false, width = 1366, height = 800 } = {}) {
  browser ??= await chromium.launch({
    executablePath: process.env.HW_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  })
  const context = await browser.newContext({ viewport: { width, height }, locale, colorScheme: dark ? 'dark' : 'light' })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()))
  return { context, page, errors }
}

export async function closeBrowser() {
  await browser?.close()
  browser = null
}

export const shot = (page, name) => page.screenshot({ path: join(OUT_DIR, `${name}.png`) })

// Every page of the frame, with the screen it stands for.
export const ROUTES = [
  ['/cockpit', 'start'],
  ['/cockpit/pool', 'pool'],
  ['/cockpit/playlists', 'playlists'],
  ['/cockpit/live', 'live'],
  ['/cockpit/connection', 'connection'],
  ['/cockpit/courses', 'courses'],
  ['/cockpit/archive', 'archive'],
  ['/cockpit/manual', 'manual'],
  ['/cockpit/settings', 'settings'],
  ['/beamer', 'beamer'],
  ['/overlay', 'overlay'],
]

// Polls a function in the page until it returns something truthy. (Playwright's own
// waitForFunction evaluates text, which the pages' policy forbids.)
export async function until(page, fn, arg, { timeout = 10_000, every = 50 } = {}) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await page.evaluate(fn, arg)
    if (v) return v
    if (Date.now() > end) throw new Error(`until: timed out: ${fn}`)
    await new Promise((r) => setTimeout(r, every))
  }
}
