// Every page of the cockpit against the real headless process at the laptop's 1280×800, in
// simple and in expert mode: axe over the whole window (side bar included), and no page
// wider than the window. Screenshots at 1280×800 and 1920×1080.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { extname, join } from 'node:path'
import { closeBrowser, lecturer, ROUTES, shot } from './cockpit-lib.mjs'
import { startProcess } from './cockpit-process.mjs'
import { violations } from './a11y-lib.mjs'

const PAGES = ROUTES.filter(([path]) => path.startsWith('/cockpit'))

let lect
let seeded
const browser = []

// A pool with a few questions of different types, a playlist holding them, a course.
async function seed(call) {
  const made = {}
  const topic = await call('topic_create', { parentId: null, name: 'Elektrizitätslehre', i18nJson: '{}' })
  made.topic = topic
  const q = (qtype, title, options) =>
    call('question_create', { input: { topic_id: topic, qtype, title, body_md: `${title}?`, options_json: JSON.stringify(options), solution_md: '', i18n_json: '{}' }, note: null })
  const ids = [
    await q('mc_single', 'Spannung am unteren Widerstand eines belasteten Spannungsteilers', { choices: [{ id: 'a', text_md: '2 V' }, { id: 'b', text_md: '4 V' }], correct: ['a'] }),
    await q('open', 'Warum leuchtet die Glühlampe heller, wenn man sie parallel schaltet', {}),
    await q('mc_multi', 'Welche Größen bleiben in einer Reihenschaltung gleich', { choices: [{ id: 'a', text_md: 'Strom' }, { id: 'b', text_md: 'Spannung' }], correct: ['a'] }),
  ]
  const list = await call('playlist_create', { parentId: null, name: 'Woche 3 · Gleichstromkreise und Netzwerke' })
  await call('playlist_add_questions', { playlistId: list, questionIds: ids })
  await call('course_create', { name: 'Physik für Ingenieure', semester: 'WS 2026', description: '' })
  made.questions = ids
  return made
}

async function open(page, path, screen) {
  await page.evaluate((p) => (location.hash = p), path)
  await page.waitForSelector(`[data-screen="${screen}"]`)
  await page.waitForLoadState('networkidle').catch(() => {})
  await page.waitForTimeout(400)
  await page.mouse.move(page.viewportSize().width - 3, page.viewportSize().height - 3)
}

// HW_A11Y_DIST serves the pages from a fresh front-end build instead of the ones packed
// into the binary, so a change to the pages can be tried without relinking.
async function pagesFrom(context, address) {
  const dist = process.env.HW_A11Y_DIST
  if (!dist) return
  const origin = new URL(address).origin
  const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.json': 'application/json' }
  await context.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname
    if (path.startsWith('/ipc') || path.startsWith('/media') || path.startsWith('/ws')) return route.fallback()
    const file = join(dist, path === '/' || path.endsWith('.html') ? 'index.html' : path)
    try {
      const body = readFileSync(file)
      const response = await route.fetch()
      await route.fulfill({ status: 200, headers: { ...response.headers(), 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }, body })
    } catch {
      return route.fallback()
    }
  })
}

// A lecturer's window on the process in the given mode, at the start page.
async function windowAt(expert) {
  const made = await lecturer({ locale: 'de-DE', width: 1280, height: 800 })
  browser.push(made.context)
  await pagesFrom(made.context, lect.address)
  await made.context.addInitScript((on) => localStorage.setItem('ui.experte', on ? '1' : '0'), expert)
  await made.page.goto(lect.address)
  await made.page.waitForSelector('[data-screen="start"]')
  return made.page
}

before(async () => {
  lect = await startProcess('a11y')
  seeded = await seed(lect.call)
})
after(async () => {
  for (const c of browser) await c.close()
  await closeBrowser()
  lect?.stop()
})

for (const expert of [false, true]) {
  const mode = expert ? 'expert' : 'simple'
  describe(`${mode} mode at 1280×800`, () => {
    let page
    before(async () => (page = await windowAt(expert)))

    test('every page passes axe and fits the window', async () => {
      const found = []
      for (const [path, screen] of PAGES) {
        await open(page, path, screen)
        for (const v of await violations(page)) found.push(`${screen}: ${v}`)
        const { scroll, inner } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: innerWidth }))
        if (scroll > inner) found.push(`${screen}: page ${scroll} px wide in a ${inner} px window`)
        await shot(page, `a11y-${mode}-${screen}-1280`)
      }
      assert.deepEqual(found, [])
    })

    test('the pool gives its titles room beside the row actions, and the playlists their names and headings', async () => {
      await open(page, '/cockpit/pool', 'pool')
      const pool = await page.evaluate(() =>
        [...document.querySelectorAll('[data-screen="pool"] tr[data-question]')].slice(0, 10).flatMap((tr) => {
          const title = tr.querySelector('td[data-col="title"]')?.getBoundingClientRect()
          const actions = tr.querySelector('.hw-sticky-right')?.getBoundingClientRect()
          if (!title || !actions) return [`row ${tr.dataset.question}: no title or actions`]
          return title.width < 190 || title.right > actions.left + 1 ? [`row ${tr.dataset.question}: title ${Math.round(title.width)} px, ends at ${Math.round(title.right)}, actions at ${Math.round(actions.left)}`] : []
        }),
      )
      assert.deepEqual(pool, [])
      await open(page, '/cockpit/playlists', 'playlists')
      const names = await page.evaluate(() => [...document.querySelectorAll('[data-hw="playlist-table"] tbody tr td:first-child')].map((td) => Math.round(td.getBoundingClientRect().width)))
      assert.ok(names.length > 0 && names.every((w) => w >= 200), `name column widths ${names}`)
      // Each column heading is read whole, on a second line where its column is narrow.
      const headings = await page.evaluate(() =>
        [...document.querySelectorAll('[data-hw="playlist-table"] thead th')].flatMap((th) => {
          const text = document.createRange()
          text.selectNodeContents(th.querySelector('.hw-pl__thlabel') ?? th)
          const box = text.getBoundingClientRect()
          const cell = th.getBoundingClientRect()
          return box.left < cell.left - 0.5 || box.right > cell.right + 0.5 ? [`"${th.textContent.trim()}" cut`] : []
        }),
      )
      assert.deepEqual(headings, [])
    })

    test('pictures at 1920×1080', async () => {
      await page.setViewportSize({ width: 1920, height: 1080 })
      for (const [path, screen] of PAGES) {
        await open(page, path, screen)
        await shot(page, `a11y-${mode}-${screen}-1920`)
      }
      await page.setViewportSize({ width: 1280, height: 800 })
    })
  })
}

describe('the main dialogs and the running live page, expert mode at 1280×800', () => {
  let page
  before(async () => (page = await windowAt(true)))
  const dialogOpen = () => page.locator('.q-dialog__inner').last().waitFor()
  const closeDialogs = async () => {
    const card = page.locator('.q-dialog__inner').last()
    const cancel = card.getByRole('button', { name: /^(Abbrechen|Schließen)$/ })
    if (await cancel.count()) await cancel.first().click()
    else await page.keyboard.press('Escape')
    await page.locator('.q-dialog__inner').first().waitFor({ state: 'detached' })
  }

  test('each passes axe', async () => {
    const found = []
    const check = async (what) => {
      await page.waitForTimeout(300)
      for (const v of await violations(page)) found.push(`${what}: ${v}`)
      await shot(page, `a11y-${what}`)
    }
    await open(page, '/cockpit/pool', 'pool')
    await page.locator(`[data-topic="${seeded.topic}"]`).click()
    await page.locator('[data-action="question-new"]').click()
    await dialogOpen()
    await check('question-editor')
    await closeDialogs()

    await open(page, '/cockpit/playlists', 'playlists')
    await page.locator('[data-hw="new-playlist"]').click()
    await dialogOpen()
    await check('playlist-properties')
    await closeDialogs()
    await page.locator('[data-hw="row-start"]').first().click()
    await dialogOpen()
    await check('playlist-start')
    await closeDialogs()

    await page.evaluate((ids) => window.__hwShellBridge.invoke('session_prepare', { joinMode: 'named', questionIds: ids, peerInstructionIds: [], questionLang: 'de' }), seeded.questions)
    await open(page, '/cockpit/live', 'live')
    await page.waitForSelector('[data-test="primary"]')
    await check('live-running')
    const { scroll, inner } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: innerWidth }))
    if (scroll > inner) found.push(`live-running: page ${scroll} px wide in a ${inner} px window`)
    assert.deepEqual(found, [])
  })
})
