// Shared pieces of the cockpit's browser tests: a static server for the built cockpit (the
// stub runs it without the process), Chromium at a lecturer's screen size, screenshots.
import { createServer } from 'node:http'
import { after, before } from 'node:test'
import { readFile } from 'node:fs/promises'
import { existsSync, mkdirSync } from 'node:fs'
import { dirname, extname, join, normalize } from 'node:path'
import { chromiumOnce, closeBrowser, pageWithErrors, spawnHost } from './host.mjs'
import { tempDir } from './cockpit-process.mjs'

export { closeBrowser, tempDir }

export const OUT_DIR = join(process.env.HW_E2E_OUT ?? 'e2e-output', 'cockpit')
mkdirSync(OUT_DIR, { recursive: true })
// The pages of the build under test, beside its program: a build in another folder (the
// sanitizer build's) serves its own, not those of the checkout's build/, which another
// build may be writing anew or may never have made.
export const DIST =
  process.env.HW_COCKPIT_DIST ??
  (process.env.HW_COCKPIT_BIN ? join(dirname(process.env.HW_COCKPIT_BIN), 'ui-cockpit-dist') : new URL('../build/ui-cockpit-dist', import.meta.url).pathname)

// The pages' policy as the process sends it (the host test compares the two), so that the
// stub's pages run under the same rules as the real ones.
export const PAGE_CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; img-src 'self' media: data: blob:; " +
  "font-src 'self'; connect-src 'self'; frame-src 'self'; frame-ancestors 'self'; object-src 'none'; base-uri 'none'; form-action 'none'"

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.json': 'application/json' }

export async function serveDist(dir = DIST) {
  // Without them every page would wait for a screen that never comes.
  if (!existsSync(join(dir, 'index.html'))) throw new Error(`no built cockpit pages in ${dir}`)
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '')
    const file = join(dir, path === '/' ? 'index.html' : path)
    try {
      const body = await readFile(file)
      const type = TYPES[extname(file)] ?? 'application/octet-stream'
      res.writeHead(200, type.startsWith('text/html') ? { 'Content-Type': type, 'Content-Security-Policy': PAGE_CSP } : { 'Content-Type': type })
      res.end(body)
    } catch {
      res.writeHead(404).end('not found')
    }
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) }
}

// A lecturer who has used the cockpit before: the first start's invitation and the expert-mode
// hint were seen, and no update feed is asked (there is no network here); `firstStart` gives
// the window of a first start.
export async function lecturer({ locale = 'de-DE', dark = false, width = 1366, height = 800, firstStart = false } = {}) {
  const context = await (await chromiumOnce()).newContext({ viewport: { width, height }, locale, colorScheme: dark ? 'dark' : 'light' })
  if (!firstStart)
    await context.addInitScript(() => {
      const seen = { 'onboarding.done': '1', 'ui.modusHinweisGesehen': '1', 'update.checkOnStart': '0', 'update.intervalHours': '0' }
      for (const [key, value] of Object.entries(seen)) if (localStorage.getItem(key) === null) localStorage.setItem(key, value)
    })
  return pageWithErrors(context)
}

// The real process without a display in a fresh application folder; `address` is the
// cockpit's address as it printed it.
export async function startCockpit(bin = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname, { appDir } = {}) {
  const dir = appDir ?? tempDir('hw-cockpit-')
  const host = await spawnHost(bin, ['--headless'], {
    env: { ...process.env, HALLWERK_APP_DIR: dir, DISPLAY: '' },
    first: (line) => line,
  })
  return { line: host.first, address: host.first.replace(/^HallWerk cockpit: /, ''), appDir: dir, stop: () => host.kill('SIGTERM') }
}

// The opening of a suite against one real process: started before its tests, stopped with
// the browser after them. `suite.address` is the process's cockpit address once started.
export function cockpitForSuite() {
  const suite = { address: null }
  before(async () => {
    suite.cockpit = await startCockpit()
    suite.address = suite.cockpit.address
  })
  after(async () => {
    await closeBrowser()
    suite.cockpit?.stop()
  })
  return suite
}

// A command called from `page` as the pages call it.
export const bridge = (page, name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])

// Icons are drawn by ligature from a font cut to the names the sources hold: a name the cut
// missed, or an icon of the plain set the pages load no font for, is drawn as its letters.
// Every screenshot first checks that no icon on the page is.
export function iconsDrawnAsLetters(page) {
  return page.evaluate(async () => {
    const icons = [...document.querySelectorAll('.material-symbols-rounded, .material-icons')]
    // A font starts loading only once text needs it: an icon drawn a moment ago may not have
    // asked yet, and then `fonts.ready` is already settled.
    await Promise.all(
      icons.map((el) => {
        const cs = getComputedStyle(el)
        return document.fonts.load(`${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`, el.textContent.trim() || 'x')
      }),
    )
    await document.fonts.ready
    const out = new Set()
    for (const el of icons) {
      const name = el.textContent.trim()
      if (name.length < 2) continue
      const range = document.createRange()
      range.selectNodeContents(el)
      if (range.getBoundingClientRect().width > 1.6 * parseFloat(getComputedStyle(el).fontSize)) out.add(name)
    }
    return [...out]
  })
}

export async function shot(page, name) {
  const letters = await iconsDrawnAsLetters(page)
  if (letters.length) throw new Error(`${name}: icons drawn as their names: ${letters.join(', ')}`)
  return page.screenshot({ path: join(OUT_DIR, `${name}.png`) })
}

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

// Does what should close a dialog and waits until it has. A save the process refused leaves
// the dialog open for good: then, or after `timeout`, the error says what the page showed
// (its notifications since the act) and what the bridge refused (with the arguments sent).
export async function closesDialog(page, dialog, act, { timeout = 30_000 } = {}) {
  const refused = []
  const onResponse = async (r) => {
    if (r.ok() || !r.url().includes('/ipc/')) return
    const name = decodeURIComponent(r.url().replace(/.*\/ipc\//, ''))
    refused.push(`${name} ${r.status()} ${await r.text().catch(() => '')} (sent ${(r.request().postData() ?? '').slice(0, 800)})`)
  }
  page.on('response', onResponse)
  await page.evaluate(() => {
    const seen = (window.__hwNotes = [])
    window.__hwNotesWatch = new MutationObserver((changes) => {
      for (const c of changes)
        for (const n of c.addedNodes)
          for (const el of n instanceof Element ? [n, ...n.querySelectorAll('.q-notification')] : [])
            if (el.classList.contains('q-notification'))
              seen.push([...el.querySelectorAll('.q-notification__message, .q-notification__caption')].map((t) => t.textContent.trim()).join(' · '))
    })
    window.__hwNotesWatch.observe(document.body, { childList: true, subtree: true })
  })
  const said = async () => {
    const notes = await page.evaluate(() => window.__hwNotes ?? []).catch(() => [])
    return `notifications: ${notes.length ? notes.map((n) => `"${n}"`).join(', ') : 'none'}; refused by the bridge: ${refused.join('; ') || 'nothing'}`
  }
  try {
    await act()
    const end = Date.now() + timeout
    for (;;) {
      const open = async () => (await page.locator(dialog).count()) > 0
      if (!(await open())) return
      // The refusal's notification comes just after its answer.
      if (refused.length) await new Promise((r) => setTimeout(r, 300))
      if ((refused.length || Date.now() > end) && (await open())) throw new Error(`${dialog} still open: ${await said()}`)
      await new Promise((r) => setTimeout(r, 50))
    }
  } finally {
    page.off('response', onResponse)
    await page.evaluate(() => window.__hwNotesWatch?.disconnect()).catch(() => undefined)
  }
}

// Rows of a playlist tree (live column or playlists page) whose title and figures overlap on screen: the title's box
// against each figure beside it (planned time, counts, row buttons), as the eye sees them.
export function overlappingRows(page) {
  return page.evaluate(() => {
    const bad = []
    for (const row of document.querySelectorAll('[data-hw="playlist-tree"] .hw-tree-row')) {
      const title = row.querySelector('.hw-tree-row__title, .hw-tree-row__name')
      if (!title) continue
      const a = title.getBoundingClientRect()
      for (const fig of row.querySelectorAll('.hw-tree-row__side > .row > *')) {
        const b = fig.getBoundingClientRect()
        if (b.width === 0 || b.height === 0) continue
        if (a.right > b.left + 0.5 && b.right > a.left + 0.5 && a.bottom > b.top + 0.5 && b.bottom > a.top + 0.5)
          bad.push(`${row.dataset.key} "${title.textContent.trim()}" [${Math.round(a.left)}–${Math.round(a.right)}] over "${fig.textContent.trim()}" [${Math.round(b.left)}–${Math.round(b.right)}]`)
      }
    }
    return bad
  })
}

// A second installation's pool takes the file its open dialog is given: expert mode, the topic menu's import.
export async function importThroughPool(page) {
  await page.waitForSelector('[data-screen="start"]')
  // The pool's import entry is in the topic menu's expert part.
  await page.evaluate(() => localStorage.setItem('ui.experte', '1'))
  await page.reload()
  await page.waitForSelector('[data-screen="start"]')
  await page.evaluate(() => (location.hash = '/cockpit/pool'))
  await page.waitForSelector('[data-screen="pool"] [data-panel="topics"]')
  await page.click('[data-action="topic-menu"]')
  await page.locator('.q-menu .q-item').filter({ hasText: 'Importieren (.hwx, .json)' }).first().click()
  await page.locator('.q-dialog .q-btn').filter({ hasText: 'Importieren' }).click()
  await page.getByText(/Importiert: /).first().waitFor()
}
