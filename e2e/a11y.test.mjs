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
  // Long names, as a lecturer gives them: the lists must show them whole or with a tip.
  const longTopic = await call('topic_create', { parentId: null, name: 'Stimmungsbilder und Eisbrecher für den Einstieg ins Semester', i18nJson: '{}' })
  await call('question_create', { input: { topic_id: longTopic, qtype: 'open', title: 'Wie geht es Ihnen heute nach der langen Anreise zur ersten Vorlesung', body_md: 'Wie?', options_json: '{}', solution_md: '', i18n_json: '{}' }, note: null })
  await call('playlist_create', { parentId: null, name: 'Stimmungsbilder und Eisbrecher für den Einstieg ins Semester' })
  await call('course_create', { name: 'Physik für Ingenieure', semester: 'WS 2026', description: '' })
  // A past session, so that the results have a session to show.
  await call('session_prepare', { joinMode: 'anonymous', questionIds: ids, peerInstructionIds: [], questionLang: 'de' })
  await call('session_end', {})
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
// `errorNotice`: the start page's first request is refused, so that the window holds an
// unread error notice (the side bar then shows its count).
async function windowAt(expert, { errorNotice = false } = {}) {
  const made = await lecturer({ locale: 'de-DE', width: 1280, height: 800 })
  browser.push(made.context)
  await pagesFrom(made.context, lect.address)
  await made.context.addInitScript((on) => localStorage.setItem('ui.experte', on ? '1' : '0'), expert)
  if (errorNotice)
    await made.page.route('**/ipc/courses_due_for_purge', (r) => r.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ code: 'invalid', message: 'Kurse nicht lesbar' }) }), { times: 1 })
  await made.page.goto(lect.address)
  await made.page.waitForSelector('[data-screen="start"]')
  if (errorNotice) {
    await made.page.locator('[data-hw="notify-log"] .q-badge').waitFor()
    await made.page.locator('.q-notification').first().waitFor({ state: 'detached', timeout: 15000 }).catch(() => {})
  }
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

// Opens a dialog by `open`, runs axe over the window with it open and closes it again; what a
// step could not open is a fault too, so a renamed opener does not pass unseen.
async function dialogChecked(page, what, open, found) {
  const before = await page.locator('.q-dialog__inner').count()
  try {
    await open()
    await page.locator('.q-dialog__inner').nth(before).waitFor({ timeout: 5000 })
  } catch (e) {
    found.push(`${what}: opened no dialog (${String(e.message).split('\n')[0]})`)
    await page.keyboard.press('Escape')
    return
  }
  await page.waitForTimeout(450)
  for (const v of await violations(page)) found.push(`${what}: ${v}`)
  await shot(page, `a11y-dialog-${what}`)
  await closeAll(page)
}
async function closeAll(page) {
  for (let i = 0; i < 4 && (await page.locator('.q-dialog__inner').count()); i++) {
    await page.keyboard.press('Escape')
    await page.waitForTimeout(350)
    const card = page.locator('.q-dialog__inner').last()
    if (await card.count()) await card.getByRole('button', { name: /^(Abbrechen|Schließen)$/ }).first().click({ timeout: 1000 }).catch(() => {})
  }
  await page.locator('.q-dialog__inner').first().waitFor({ state: 'detached', timeout: 3000 }).catch(() => {})
  await page.mouse.move(page.viewportSize().width - 3, page.viewportSize().height - 3)
}

// Escape until no menu is open (a nested list closes one level at a time).
async function menusClosed(page) {
  for (let i = 0; i < 3 && (await page.locator('.q-menu').count()); i++) {
    await page.keyboard.press('Escape')
    await page.locator('.q-menu').first().waitFor({ state: 'detached', timeout: 1500 }).catch(() => {})
  }
}

// Every entry of a menu that opens a dialog, each opened in turn. Entries that act at once
// (moves, archiving, printing, folding) are left alone: they open nothing to look at.
const ACTS_AT_ONCE = /^(Nach |Ganz nach|Alles (auf|zu)klappen|Archivieren|Wiederherstellen|.*[Dd]rucken|Archivierte .*anzeigen|Exportieren$|.*\(CSV\)|.*exportieren.*|Als CSV|Zurückholen|Beenden)/
async function menuDialogs(page, where, openMenu, found) {
  await openMenu()
  const menu = page.locator('.q-menu').last()
  await menu.waitFor()
  // The entries in view: those inside a folded group stay folded.
  const entries = (
    await menu.evaluate((m) => [...m.querySelectorAll('.q-item:not(.disabled)')].filter((el) => el.getClientRects().length && !el.closest('.q-expansion-item__container > .q-item')).map((el) => el.innerText.split('\n')[0].trim()))
  ).filter((t) => t && !ACTS_AT_ONCE.test(t))
  await menusClosed(page)
  for (const entry of entries) {
    const opensMore = async () => {
      await openMenu()
      const item = page.locator('.q-menu').last().locator('.q-item:visible').filter({ hasText: entry }).first()
      await item.click({ timeout: 5000 })
    }
    const hash = await page.evaluate(() => location.hash)
    await page.waitForTimeout(150)
    // An entry that opens a nested list or nothing (a mark, a switch) is passed over.
    try {
      await opensMore()
    } catch (e) {
      found.push(`${where} "${entry}": ${String(e.message).split('\n')[0]}`)
      await menusClosed(page)
      continue
    }
    await page.waitForTimeout(600)
    if (await page.locator('.q-dialog__inner').count()) {
      await page.waitForTimeout(300)
      for (const v of await violations(page)) found.push(`${where} "${entry}": ${v}`)
      await shot(page, `a11y-menu-${where}-${entry.replace(/[^\p{L}\p{N}]+/gu, '-').slice(0, 40)}`)
      await closeAll(page)
    } else await menusClosed(page)
    if ((await page.evaluate(() => location.hash)) !== hash) await page.evaluate((h) => (location.hash = h.slice(1)), hash)
  }
}

for (const expert of [false, true]) {
  const mode = expert ? 'expert' : 'simple'
  describe(`every dialog of every page, ${mode} mode at 1280×800, with data and an unread error notice`, () => {
    test('each passes axe', async () => {
      const page = await windowAt(expert, { errorNotice: true })
      page.on('filechooser', () => {})
      const found = []
      const topic = () => page.locator(`[data-topic="${seeded.topic}"]`).click()
      await dialogChecked(page, `${mode}-assistant`, () => page.locator('[data-hw="start-assistant"]').click(), found)

      await open(page, '/cockpit/pool', 'pool')
      await topic()
      await dialogChecked(page, `${mode}-question-new`, () => page.locator('[data-action="question-new"]').click(), found)
      await dialogChecked(page, `${mode}-topic-new`, () => page.locator('[data-action="topic-new"]').click(), found)
      await dialogChecked(page, `${mode}-topic-edit`, () => page.locator('[data-action="topic-edit"]').click(), found)
      await dialogChecked(page, `${mode}-topic-delete`, () => page.locator('[data-action="topic-delete"]').click(), found)
      await dialogChecked(page, `${mode}-ai`, () => page.locator('[data-screen="pool"] .q-btn:has(.q-icon:text-is("auto_awesome"))').first().click(), found)
      const row = page.locator(`[data-question="${seeded.questions[0]}"]`)
      await dialogChecked(page, `${mode}-question-edit`, () => row.locator('[data-action="question-edit"]').click(), found)
      await dialogChecked(page, `${mode}-question-delete`, () => row.locator('[data-action="question-delete"]').click(), found)
      await menuDialogs(page, `${mode}-topic-menu`, async () => {
        await topic()
        await page.locator('[data-action="topic-menu"]').click()
      }, found)
      if (expert) {
        await menuDialogs(page, `${mode}-question-copy`, () => row.locator('[data-action="question-copy-menu"]').click(), found)
        await menuDialogs(page, `${mode}-pool-menu`, () => page.locator('[data-action="pool-menu"]').click(), found)
      }

      await open(page, '/cockpit/playlists', 'playlists')
      const listRow = page.locator('[data-hw="playlist-table"] tbody tr', { hasText: 'Woche 3' }).first()
      await dialogChecked(page, `${mode}-playlist-new`, () => page.locator('[data-hw="new-playlist"]').click(), found)
      await dialogChecked(page, `${mode}-playlist-start`, () => listRow.locator('[data-hw="row-start"]').click(), found)
      if (expert) await dialogChecked(page, `${mode}-playlist-duplicate`, () => listRow.locator('.q-btn:has(.q-icon:text-is("content_copy"))').click(), found)
      await listRow.click()
      await dialogChecked(page, `${mode}-add-questions`, () => page.locator('[data-hw="add-questions"]').click(), found)
      // With a topic open, each of its questions has a box to tick.
      await dialogChecked(page, `${mode}-add-questions-topic`, async () => {
        await page.locator('[data-hw="add-questions"]').click()
        await page.locator('[data-hw="topic-tree"] .q-tree__node-header', { hasText: 'Elektrizitätslehre' }).first().click()
        await page.locator('[data-hw="add-questions"] [data-question]').first().waitFor()
      }, found)
      await dialogChecked(page, `${mode}-new-section`, () => page.locator('[data-hw="new-section"]').click(), found)
      if (expert) {
        await menuDialogs(page, `${mode}-playlists-menu`, () => page.locator('[data-hw="list-menu"]').click(), found)
        await menuDialogs(page, `${mode}-playlist-row-menu`, () => listRow.locator('.q-btn:has(.q-icon:text-is("more_vert"))').click(), found)
        await menuDialogs(page, `${mode}-tree-menu`, () => page.locator('[data-hw="tree-menu"]').click(), found)
      }

      await open(page, '/cockpit/courses', 'courses')
      await dialogChecked(page, `${mode}-course-new`, () => page.locator('[data-hw="course-new"]').click(), found)
      await open(page, '/cockpit/archive', 'archive')
      await dialogChecked(page, `${mode}-results-export`, () => page.locator('[data-hw="export-open"]').click(), found)
      // Last: opening the log marks its notices as read.
      await dialogChecked(page, `${mode}-messages`, () => page.locator('[data-hw="notify-log"]').click(), found)
      assert.deepEqual(found, [])
    })
  })
}

// A name cut short must be readable somewhere: its tip (the window's own for a text ending in
// an ellipsis, or the kit's) or its title; and no region but the page's lists scrolls sideways.
async function layoutFaults(page, where) {
  const cut = await page.evaluate(() => {
    const out = []
    const main = document.querySelector('[data-screen]')
    for (const el of main.querySelectorAll('*')) {
      if (!(el instanceof HTMLElement) || !el.childNodes.length || el.closest('.q-dialog, .q-menu, [aria-hidden="true"]')) continue
      const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())
      // Text for screen readers alone (a one-pixel box) is no name cut short.
      if (!own || el.getClientRects().length === 0 || el.offsetWidth <= 1) continue
      const s = getComputedStyle(el)
      const clipped = el.scrollWidth > el.clientWidth + 1 && s.overflowX !== 'visible'
      const clamped = s.webkitLineClamp !== 'none' && s.webkitLineClamp !== '' && el.scrollHeight > el.clientHeight + 1
      if (!clipped && !clamped) continue
      const r = el.getBoundingClientRect()
      out.push({ text: el.textContent.trim().replace(/\s+/g, ' '), x: r.left + Math.min(r.width / 2, 20), y: r.top + r.height / 2, ellipsis: s.textOverflow === 'ellipsis' || clamped, title: el.closest('[title]')?.getAttribute('title') ?? '' })
    }
    return out
  })
  const found = []
  for (const c of cut) {
    if (c.title.includes(c.text)) continue
    if (!c.ellipsis) {
      found.push(`${where}: "${c.text}" cut at its edge, with no ellipsis`)
      continue
    }
    await page.mouse.move(page.viewportSize().width - 3, page.viewportSize().height - 3)
    await page.waitForTimeout(100)
    await page.mouse.move(c.x, c.y)
    await page.waitForTimeout(800)
    const tip = await page.locator('.hw-kurz-tip, .q-tooltip').allInnerTexts()
    if (!tip.some((t) => t.replace(/\s+/g, ' ').includes(c.text))) found.push(`${where}: "${c.text}" cut with no tip`)
  }
  await page.mouse.move(page.viewportSize().width - 3, page.viewportSize().height - 3)
  const sideways = await page.evaluate(() =>
    [...document.querySelectorAll('[data-screen] *')]
      .filter((el) => {
        const s = getComputedStyle(el)
        return /auto|scroll/.test(s.overflowX) && el.scrollWidth > el.clientWidth + 1 && !el.closest('.q-table__middle, .q-dialog, .q-menu') && el.getClientRects().length
      })
      .map((el) => `${el.className || el.tagName} scrolls sideways: ${el.scrollWidth} px in ${el.clientWidth}`),
  )
  return [...found, ...sideways.map((s) => `${where}: ${s}`)]
}

describe('names whole or with a tip, and nothing scrolling sideways', () => {
  for (const [width, height] of [[1280, 800], [1920, 1080]])
    test(`the pool and the playlists at ${width}×${height}, in both modes`, async () => {
      const found = []
      for (const expert of [false, true]) {
        const page = await windowAt(expert)
        await page.setViewportSize({ width, height })
        const mode = expert ? 'expert' : 'simple'
        await open(page, '/cockpit/pool', 'pool')
        await page.locator(`[data-topic="${seeded.topic}"]`).click()
        await page.waitForTimeout(300)
        found.push(...(await layoutFaults(page, `${mode} pool ${width}`)))
        await shot(page, `a11y-layout-${mode}-pool-${width}`)
        await open(page, '/cockpit/playlists', 'playlists')
        await page.locator('[data-hw="playlist-table"] tbody tr', { hasText: 'Woche 3' }).first().click()
        await page.waitForTimeout(300)
        found.push(...(await layoutFaults(page, `${mode} playlists ${width}`)))
        await shot(page, `a11y-layout-${mode}-playlists-${width}`)
        await page.context().close()
      }
      assert.deepEqual(found, [])
    })
})

describe('the running live page, expert mode at 1280×800', () => {
  test('passes axe and fits the window', async () => {
    const page = await windowAt(true)
    const found = []
    await page.evaluate((ids) => window.__hwShellBridge.invoke('session_prepare', { joinMode: 'named', questionIds: ids, peerInstructionIds: [], questionLang: 'de' }), seeded.questions)
    await open(page, '/cockpit/live', 'live')
    await page.waitForSelector('[data-test="primary"]')
    await page.waitForTimeout(300)
    for (const v of await violations(page)) found.push(`live-running: ${v}`)
    await shot(page, 'a11y-live-running')
    const { scroll, inner } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: innerWidth }))
    if (scroll > inner) found.push(`live-running: page ${scroll} px wide in a ${inner} px window`)
    await page.evaluate(() => window.__hwShellBridge.invoke('session_end', {}))
    assert.deepEqual(found, [])
  })
})
