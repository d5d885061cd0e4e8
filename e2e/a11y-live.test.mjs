// The running session against the real headless process, with phones: the live page laid out
// at the laptop's 1280×800 and at 1920×1080 in both modes (code and join link whole, nothing in
// the middle column over another part, the playlist's titles whole), axe over the live page in
// each state of a session and over the dialogs the pages open, the side bar's switches under
// the keyboard, the wall in one language, and the toolbar's start offering the whole playlist.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { closeBrowser, lecturer, OUT_DIR, serveDist, shot, until } from './cockpit-lib.mjs'
import { phone as browserPhone } from './host.mjs'
import { violations } from './a11y-lib.mjs'
import { phone } from './phones.mjs'
import { packageFromColleague, startProcess, tempDir } from './cockpit-process.mjs'
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const wait = (ms) => new Promise((r) => setTimeout(r, ms))

let lect
let seeded
const contexts = []

async function seed(call) {
  const topic = await call('topic_create', { parentId: null, name: 'Elektrizitätslehre', i18nJson: '{}' })
  const q = (qtype, title, options) =>
    call('question_create', { input: { topic_id: topic, qtype, title, body_md: `${title}?`, options_json: JSON.stringify(options), solution_md: '', i18n_json: '{}' }, note: null })
  const two = { choices: [{ id: 'a', text_md: '2 V' }, { id: 'b', text_md: '4 V' }], correct: ['a'] }
  const direct = [
    await q('mc_single', 'Spannung am unteren Widerstand eines belasteten Spannungsteilers', two),
    await q('open', 'Warum leuchtet die Glühlampe heller, wenn man sie parallel schaltet', {}),
  ]
  const inSection = [
    await q('mc_multi', 'Welche Größen bleiben in einer Reihenschaltung gleich', two),
    await q('mc_single', 'Innenwiderstand einer Spannungsquelle aus zwei Messungen bestimmen', two),
  ]
  const root = await call('playlist_create', { parentId: null, name: 'Woche 3 · Gleichstromkreise und Netzwerke' })
  await call('playlist_add_questions', { playlistId: root, questionIds: direct })
  const section = await call('playlist_create', { parentId: root, name: 'Kirchhoffsche Regeln' })
  await call('playlist_add_questions', { playlistId: section, questionIds: inSection })
  return { topic, root, section, direct, inSection }
}

async function windowAt({ expert, width = 1280, height = 800, locale = 'de-DE' }) {
  const made = await lecturer({ locale, width, height })
  contexts.push(made.context)
  await made.context.addInitScript((on) => localStorage.setItem('ui.experte', on ? '1' : '0'), expert)
  await made.page.goto(lect.address)
  await made.page.waitForSelector('[data-screen="start"]')
  const page = made.page
  page.invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
  return page
}

async function go(page, path, screen) {
  await page.evaluate((p) => (location.hash = p), path)
  await page.waitForSelector(`[data-screen="${screen}"]`)
  await page.waitForLoadState('networkidle').catch(() => {})
  await wait(400)
}

// What is cut, lies over something else or runs into many lines on the live page, as the eye sees it.
function liveLayoutFaults(page) {
  return page.evaluate(() => {
    const bad = []
    const box = (el) => el.getBoundingClientRect()
    const meets = (a, b) => a.right > b.left + 0.5 && b.right > a.left + 0.5 && a.bottom > b.top + 0.5 && b.bottom > a.top + 0.5
    for (const sel of ['[data-test="join-code"]', '[data-test="join-url"] > span']) {
      const el = document.querySelector(sel)
      if (!el) bad.push(`${sel} missing`)
      else if (el.scrollWidth > el.clientWidth + 1 || box(el).right > innerWidth) bad.push(`${sel} cut: ${el.scrollWidth} px in ${el.clientWidth}, ends at ${Math.round(box(el).right)}`)
    }
    const line = document.querySelector('[data-test="status-line"]')
    if (line.scrollWidth > line.clientWidth + 1) bad.push(`status line ${line.scrollWidth} px in ${line.clientWidth}`)
    for (const el of line.querySelectorAll('.q-btn__content')) if (el.offsetHeight > 30) bad.push(`status button "${el.textContent.trim()}" on two lines`)
    // The middle column's parts one below the other, and the wall's picture over nothing.
    const parts = [...document.querySelectorAll('.hw-live__center > *')].filter((el) => box(el).height > 0)
    for (let i = 1; i < parts.length; i++) if (box(parts[i]).top < box(parts[i - 1]).bottom - 0.5) bad.push(`${parts[i].className} starts above the end of ${parts[i - 1].className}`)
    const mirror = document.querySelector('[data-test="mirror"]')
    if (mirror)
      for (const el of document.querySelectorAll('.hw-view__head > *, [data-test="wall-button"]'))
        if (meets(box(mirror), box(el))) bad.push(`the wall's picture lies over "${el.textContent.trim()}"`)
    for (const el of document.querySelectorAll('[data-hw="playlist-tree"] .hw-tree-row__title, [data-hw="playlist-tree"] .hw-tree-row__name'))
    {
      if (el.scrollWidth > el.clientWidth + 1) bad.push(`title "${el.textContent.trim()}" cut`)
      // Beyond four lines a title is no longer taken in at a glance (a nested section's, in
      // expert mode at 1280, takes four).
      const text = document.createRange()
      text.selectNodeContents(el)
      const lines = new Set([...text.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom))).size
      if (lines > 4) bad.push(`title "${el.textContent.trim()}" on ${lines} lines`)
    }
    if (document.documentElement.scrollWidth > innerWidth) bad.push(`page ${document.documentElement.scrollWidth} px wide`)
    return bad
  })
}

// Opens each dialog by its opener, runs axe over the window with it open and closes it again.
async function dialogFaults(page, openers, where) {
  const found = []
  for (const [name, opener] of openers) {
    // An opener is a selector, or the selectors clicked in turn to reach it.
    const steps = [opener].flat()
    for (const step of steps.slice(0, -1)) await page.locator(step).first().click()
    const button = page.locator(steps.at(-1)).first()
    if (!(await button.count())) {
      found.push(`${where} ${name}: no ${opener}`)
      continue
    }
    await button.click()
    const dialog = page.locator('.q-dialog__inner').last()
    try {
      await dialog.waitFor({ timeout: 5000 })
    } catch {
      found.push(`${where} ${name}: ${opener} opened no dialog`)
      continue
    }
    await wait(400)
    for (const v of await violations(page)) found.push(`${where} ${name}: ${v}`)
    await shot(page, `a11y-dialog-${where}-${name}`)
    // Escape first: a dialog's "Schließen" may be an action (the live question's), not its close.
    const gone = () => page.locator('.q-dialog__inner').first().waitFor({ state: 'detached', timeout: 2000 }).then(() => true, () => false)
    await page.keyboard.press('Escape')
    if (!(await gone())) {
      await dialog.getByRole('button', { name: /^Abbrechen$/ }).first().click().catch(() => {})
      if (!(await gone())) found.push(`${where} ${name}: stays open`)
    }
  }
  return found
}

// Opens one of the kit's popups (a select's list, a menu), runs axe with it open and closes it;
// the pointer rests on the popup, so that no tooltip of its opener stands beside it.
async function popupFaults(page, where, open, found) {
  await open()
  const popup = page.locator('.q-menu').last()
  try {
    await popup.waitFor({ timeout: 5000 })
  } catch {
    found.push(`${where}: nothing opened`)
    return
  }
  const box = await popup.boundingBox()
  await page.mouse.move(box.x + box.width - 4, box.y + 4)
  await wait(450)
  for (const v of await violations(page)) found.push(`${where}: ${v}`)
  await shot(page, `a11y-popup-${where}`)
  await page.keyboard.press('Escape')
  await page.locator('.q-menu').first().waitFor({ state: 'detached', timeout: 3000 }).catch(() => found.push(`${where}: stays open`))
  await pointerAside(page)
}
// The pointer in the window's corner, over no control, and no tooltip left standing.
async function pointerAside(page) {
  const { width, height } = page.viewportSize()
  await page.mouse.move(width - 2, height - 2)
  await page.locator('.q-tooltip').first().waitFor({ state: 'detached', timeout: 3000 }).catch(() => {})
}
const selectNamed = (page, label) => page.locator(`.q-select:has([role="combobox"][aria-label="${label}"])`).first()

before(async () => {
  lect = await startProcess('a11y-live')
  seeded = await seed(lect.call)
})
after(async () => {
  for (const c of contexts) await c.close().catch(() => {})
  await closeBrowser()
  lect?.stop()
})

describe('a session with phones', () => {
  let page
  let join
  const phones = []
  const snap = () => page.evaluate(() => window.__snap)
  const sqOf = async (questionId) => (await snap()).playlist.find((e) => e.question_id === questionId).sq_id

  before(async () => {
    page = await windowAt({ expert: true })
    await page.evaluate(() => {
      window.__snap = {}
      window.__hwShellBridge.listen('session://state', (e) => Object.assign(window.__snap, e.payload))
    })
    const tree = await page.invoke('playlist_tree', { rootId: seeded.root })
    const order = [...seeded.direct, ...seeded.inSection]
    const items = order.map((id) => tree.items.find((i) => i.question_id === id))
    // The phones join while the process speaks English: their numbered names are made in it.
    await page.invoke('ui_locale_set', { locale: 'en' })
    join = await page.invoke('session_prepare', { joinMode: 'anonymous', questionIds: order, playlistItemIds: items.map((i) => i.id), playlistId: seeded.root, questionLang: 'de' })
    for (let i = 0; i < 3; i++) phones.push(await phone(join.port, join.code))
    await page.invoke('ui_locale_set', { locale: 'de' })
    await page.invoke('session_request_state')
    await until(page, () => (window.__snap.playlist?.length ?? 0) === 4 && window.__snap.connected === 3)
  })

  test('each state of the live page passes axe', async () => {
    const found = []
    const check = async (what) => {
      await wait(500)
      for (const v of await violations(page)) found.push(`${what}: ${v}`)
      await shot(page, `a11y-live-${what}`)
    }
    await go(page, '/cockpit/live', 'live')
    await page.waitForSelector('[data-test="primary"]')
    await check('waiting')
    // The steering choice of the playlist column and the overlay's panel with its screen choice.
    const steer = []
    if (await page.locator('.hw-plist__compact').count()) await page.locator('.hw-plist__compact').click()
    await popupFaults(page, 'live-steer', () => page.locator('.hw-plist__steer .q-select').click(), steer)
    await popupFaults(page, 'live-overlay', () => page.locator('[data-test="overlay-button"]').click(), steer)
    await page.locator('[data-test="overlay-button"]').click()
    await page.locator('.hw-ovlmenu .q-select').click()
    await page.locator('[role="listbox"]').waitFor()
    await wait(400)
    for (const v of await violations(page)) steer.push(`live-overlay-screen: ${v}`)
    await page.keyboard.press('Escape')
    await page.keyboard.press('Escape')
    await page.locator('.q-menu').first().waitFor({ state: 'detached', timeout: 3000 }).catch(() => steer.push('live-overlay: stays open'))
    await pointerAside(page)
    found.push(...steer)
    const first = await sqOf(seeded.direct[0])
    await page.invoke('session_open_question', { sqId: first })
    await wait(600)
    await Promise.all(phones.map((p) => p.answer(first, { choice: 'a' })))
    await check('question-open')
    await page.invoke('session_close_question', { sqId: first })
    await page.invoke('session_reveal', { sqId: first })
    await check('revealed')
    await page.invoke('session_tempo_set', { enabled: true })
    await check('pace')
    await page.invoke('session_tempo_set', { enabled: false })
    await page.invoke('session_qa_set', { enabled: true, moderated: false, allAllowed: true })
    phones[0].send('qa_ask', { text: 'Warum teilt sich die Spannung?' })
    const qa = (await until(page, () => (window.__snap.qa?.items?.[0] ? { id: window.__snap.qa.items[0].id } : null))).id
    await page.invoke('session_qa_action', { id: qa, action: 'show' })
    await check('qa-wall')
    await page.invoke('session_qa_action', { id: qa, action: 'unshow' })
    await page.invoke('session_groups_plan', { nGroups: 2, groupSize: null, rounds: 1, scope: null })
    await page.invoke('session_groups_round', { round: 1 })
    await check('group-board')
    await page.invoke('session_groups_end').catch(() => {})
    assert.deepEqual(found, [])
  })

  test("the live page's dialogs pass axe", async () => {
    await go(page, '/cockpit/live', 'live')
    // An open question with answers in the feed, for the grading dialog; it stays open for the layout below.
    const second = await sqOf(seeded.direct[1])
    await page.invoke('session_open_question', { sqId: second })
    await wait(600)
    await Promise.all(phones.map((p, i) => p.answer(second, { text: `Weil der Strom ${i + 1}` })))
    if (!(await page.locator('[data-test="grade-btn"]').count())) await page.locator('[data-test="feed"] .hw-lpside__head').click()
    // Acknowledged is not yet drawn: each answer of the burst that reaches the page puts its card
    // on top and moves the others down, and a press on one card released over another is no
    // click. Only once every phone's card stands is the grading button pressed.
    await until(page, (n) => [...document.querySelectorAll('[data-test="feed"] [data-test="card"]')].filter((c) => c.textContent.includes('Weil der Strom')).length === n, phones.length)
    const found = await dialogFaults(page, [
      ['grading', '[data-test="grade-btn"]'],
      // A feed card's answer group: its menu's "new group" asks for the name.
      ['new-answer-group', ['[data-test="cluster-btn"]', '.q-menu .q-item:has-text("Neue Antwortgruppe")']],
      ['participants', '[data-test="people-open"]'],
      ['direction', '[data-test="regie-open"]'],
      ['message', 'button:has-text("Nachricht senden")'],
      ['add-from-pool', ['button:has-text("Fragen nachlegen")', '[data-action="add-pool"]']],
      ['groups', ['[data-test="arrange"]', '[data-test="create-groups"]']],
      ['end', '[data-test="status-line"] button[aria-label="Beenden"]'],
    ], 'live')
    assert.deepEqual(found, [])
  })

  test('the live page at 1280×800 and 1920×1080 in both modes: code and link whole, no part over another, titles whole', async () => {
    // A revealed question, the next one open, and the played one chosen in the column: the
    // wall line carries the picture and the view its "played" row and wall button.
    const second = await sqOf(seeded.direct[1])
    if (!(await snap()).active) await page.invoke('session_open_question', { sqId: second })
    const found = []
    for (const expert of [false, true])
      for (const [width, height] of [[1280, 800], [1920, 1080]]) {
        const at = await windowAt({ expert, width, height })
        await go(at, '/cockpit/live', 'live')
        await at.waitForSelector('[data-test="primary"]')
        const row = at.locator('[data-hw="playlist-tree"] .hw-tree-row', { hasText: 'Spannung am unteren' }).first()
        await row.click()
        await until(at, () => /Gespielt/.test(document.querySelector('[data-test="view-badge"]')?.textContent ?? ''))
        await wait(600)
        const name = `${expert ? 'expert' : 'simple'}-${width}`
        for (const f of await liveLayoutFaults(at)) found.push(`${name}: ${f}`)
        if (expert) {
          assert.ok(await at.locator('[data-test="mirror"]').count(), 'the wall line shows its picture in expert mode')
          assert.ok(await at.locator('[data-test="wall-button"]').count(), 'the played question offers its look back')
        }
        const column = await at.evaluate(() => document.querySelector('[data-test="tree-rows"]').getBoundingClientRect().width)
        if (column < (width === 1920 ? 440 : 350)) found.push(`${name}: playlist column ${Math.round(column)} px`)
        await shot(at, `a11y-live-layout-${name}`)
        await at.context().close()
      }
    await page.invoke('session_close_question', { sqId: second })
    assert.deepEqual(found, [])
  })

  test('the wall names a participant in its own language', async () => {
    const wall = await windowAt({ expert: false, width: 1920, height: 1080 })
    await wall.evaluate(() => (location.hash = '/beamer'))
    await wall.waitForSelector('[data-screen="beamer"]')
    const picked = await page.invoke('session_pick', { onlyAnsweredActive: false })
    assert.match(picked, /^Participant \d+$/, 'the process named the phone in English')
    await until(wall, () => document.querySelector('[data-screen="beamer"]')?.dataset.view === 'picked')
    const text = await wall.locator('.hw-b-center').first().innerText()
    assert.match(text, /^Teilnehmer \d+\s+ist dran$/)
    // The live page's wall line says the same in the cockpit's language.
    await until(page, () => /Teilnehmer \d+/.test(document.querySelector('[data-test="wall-text"]')?.textContent ?? ''))
    await shot(wall, 'a11y-live-beamer-picked')
  })

  test('the live page after the end passes axe', async () => {
    await page.invoke('session_end')
    await go(page, '/cockpit/live', 'live')
    await page.locator('.hw-live__none').waitFor()
    assert.deepEqual(await violations(page), [])
    await shot(page, 'a11y-live-ended')
  })

  after(async () => {
    await page?.invoke('session_end').catch(() => {})
  })
})

// The participants' app on a phone, in a session of its own (the playlist's played marks stay
// as the tests above left them).
describe("the participants' app at 390×844", () => {
  test('passes axe: waiting, a question open and its result', async () => {
    const page = await windowAt({ expert: false })
    if (await page.invoke('session_current')) await page.invoke('session_end')
    const question = await lect.call('question_create', {
      input: { topic_id: seeded.topic, qtype: 'mc_single', title: 'Welcher Widerstand ist größer', body_md: 'Welcher?', options_json: JSON.stringify({ choices: [{ id: 'a', text_md: 'R1' }, { id: 'b', text_md: 'R2' }], correct: ['a'] }), solution_md: '', i18n_json: '{}' },
      note: null,
    })
    await page.evaluate(() => {
      window.__snap = {}
      window.__hwShellBridge.listen('session://state', (e) => Object.assign(window.__snap, e.payload))
    })
    const own = await page.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [question], peerInstructionIds: [], questionLang: 'de' })
    await page.invoke('session_request_state')
    const sq = await until(page, (id) => window.__snap.playlist?.find((e) => e.question_id === id)?.sq_id, question)
    const { page: ph, context } = await browserPhone()
    contexts.push(context)
    await ph.setViewportSize({ width: 390, height: 844 })
    await ph.goto(`http://127.0.0.1:${own.port}/j/${own.code}`)
    await ph.locator('header').waitFor()
    const found = []
    const check = async (what) => {
      await wait(600)
      for (const v of await violations(ph)) found.push(`${what}: ${v}`)
      await ph.screenshot({ path: `${OUT_DIR}/a11y-phone-${what}.png` })
    }
    await check('waiting')
    await page.invoke('session_open_question', { sqId: sq })
    await ph.locator('article.question').waitFor()
    await check('question')
    await ph.locator('article.question .opt').first().click()
    await wait(400)
    await page.invoke('session_close_question', { sqId: sq })
    await page.invoke('session_reveal', { sqId: sq })
    await check('revealed')
    await page.invoke('session_end')
    assert.deepEqual(found, [])
  })
})

describe('the side bar under the keyboard', () => {
  test('its two switches show where the focus is', async () => {
    const page = await windowAt({ expert: false })
    const marks = []
    for (const sel of ['[data-hw="presentation"]', '.hw-side__toggle:not([data-hw])']) {
      const target = page.locator(sel).first()
      await page.locator('body').click({ position: { x: 600, y: 400 } })
      let found = false
      for (let i = 0; i < 40 && !found; i++) {
        await page.keyboard.press('Tab')
        found = await target.evaluate((el) => document.activeElement === el)
      }
      assert.ok(found, `${sel} takes the focus by Tab`)
      marks.push(await target.evaluate((el) => {
        const s = getComputedStyle(el)
        return { outline: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2, shadow: /\b[2-9]px\b/.test(s.boxShadow) }
      }))
    }
    assert.equal(marks.length, 2, 'both switches are there')
    for (const m of marks) assert.ok(m.outline || m.shadow, `focus mark ${JSON.stringify(m)}`)
  })
})

// Where the keyboard's focus is, said as a test reads it; "body" when it fell out of the page.
const focusNow = (page) =>
  page.evaluate(() => {
    const a = document.activeElement
    if (!a || a === document.body) return 'body'
    return `${a.tagName.toLowerCase()}${a.classList.contains('q-dialog__inner') ? ' (the dialog frame)' : ''} "${(a.getAttribute('aria-label') ?? a.textContent ?? '').trim().slice(0, 40)}"`
  })

describe('the keyboard never drops the focus to the body', () => {
  test("each dialog starts on a control and its Tab cycle stays inside; Escape closes the first start's invitation", async () => {
    const found = []
    const page = await windowAt({ expert: false })
    if (await page.invoke('session_current')) await page.invoke('session_end')
    await go(page, '/cockpit/playlists', 'playlists')
    const row = page.locator('[data-hw="playlist-table"] tbody tr', { hasText: 'Woche 3' }).first()
    await row.click()
    for (const [name, opener] of [['Fragen aufnehmen', '[data-hw="add-questions"]'], ['Session starten', '[data-hw="row-start"]'], ['Neue Playlist', '[data-hw="new-playlist"]']]) {
      await page.locator(opener).first().click()
      await page.locator('.q-dialog__inner').last().waitFor()
      await wait(500)
      const start = await focusNow(page)
      if (start === 'body' || start.includes('the dialog frame')) found.push(`${name}: opens with the focus on ${start}`)
      const count = await page.evaluate(() => document.querySelector('.q-dialog__inner:last-of-type')?.querySelectorAll('button, input, [tabindex="0"]').length ?? 0)
      for (let i = 0; i < count + 3; i++) {
        await page.keyboard.press('Tab')
        if ((await focusNow(page)) === 'body') {
          found.push(`${name}: Tab ${i + 1} puts the focus on the body`)
          break
        }
      }
      await page.keyboard.press('Escape')
      await page.locator('.q-dialog__inner').first().waitFor({ state: 'detached', timeout: 3000 }).catch(() => page.locator('.q-dialog__inner').last().getByRole('button', { name: /^Abbrechen$/ }).click())
      await page.locator('.q-dialog__inner').first().waitFor({ state: 'detached', timeout: 3000 })
    }
    await page.context().close()

    const first = await lecturer({ locale: 'de-DE', width: 1280, height: 800, firstStart: true })
    contexts.push(first.context)
    await first.page.goto(lect.address)
    await first.page.locator('[data-hw="trial"]').waitFor()
    await wait(400)
    await first.page.keyboard.press('Escape')
    await first.page.locator('[data-hw="trial"]').waitFor({ state: 'detached', timeout: 3000 }).catch(() => found.push('the first start invitation stays open on Escape'))
    assert.deepEqual(found, [])
  })

  test("the live page's main button keeps the focus while its action runs, and ending the session hands it to the next page", async () => {
    const page = await windowAt({ expert: false })
    if (await page.invoke('session_current')) await page.invoke('session_end')
    await go(page, '/cockpit/playlists', 'playlists')
    // The start takes the page to the live view by itself. Going there by hand too, while that
    // navigation is under way, would leave the live view twice in the history, and the end's way
    // back would land on it again.
    await page.invoke('session_prepare', { joinMode: 'anonymous', questionIds: seeded.direct, peerInstructionIds: [], questionLang: 'de' })
    await page.waitForSelector('[data-screen="live"]')
    const primary = page.locator('[data-test="primary"]')
    await primary.waitFor()
    await until(page, () => !document.querySelector('[data-test="primary"]')?.disabled)
    await primary.focus()
    await page.keyboard.press('Enter')
    await wait(300)
    assert.notEqual(await focusNow(page), 'body', 'while the action runs')
    await wait(900)
    assert.notEqual(await focusNow(page), 'body', 'after the action')
    await page.locator('[data-screen="live"] .q-btn[aria-label="Beenden"]').first().focus()
    await page.keyboard.press('Enter')
    const dialog = page.locator('.q-dialog__inner').last()
    await dialog.waitFor()
    await dialog.getByRole('button', { name: /^Beenden$/ }).focus()
    await page.keyboard.press('Enter')
    await until(page, () => !document.querySelector('[data-screen="live"] [data-test="primary"]'))
    await page.waitForSelector('[data-screen="playlists"]')
    await until(page, () => document.activeElement !== document.body, undefined, { timeout: 4000 }).catch(() => {})
    assert.notEqual(await focusNow(page), 'body', 'after the session ended')
    await shot(page, 'a11y-live-ended-focus')
  })
})

describe('the start from the playlist tree', () => {
  test('with a section chosen in the tree, the dialog offers the whole playlist beside it, in simple mode too', async () => {
    const page = await windowAt({ expert: false })
    if (await page.invoke('session_current')) await page.invoke('session_end')
    await go(page, '/cockpit/playlists', 'playlists')
    await page.locator('[data-hw="playlist-table"] tbody tr', { hasText: 'Woche 3' }).first().click()
    await page.locator(`[data-hw="playlist-tree"] [data-key="n${seeded.section}"]`).click()
    await page.locator('[data-hw="start-button"]').first().click()
    const dialog = page.locator('[data-hw="start-dialog"]')
    await dialog.waitFor()
    const count = () => page.locator('[data-hw="start-count"]').innerText()
    await until(page, () => document.querySelector('[data-hw="start-count"]')?.textContent?.trim() === '2 Fragen ausgewählt')
    const sections = dialog.locator('[data-hw="sections"]')
    assert.match(await sections.innerText(), /Kirchhoffsche Regeln/)
    for (const v of await violations(page)) assert.fail(`start dialog: ${v}`)
    await shot(page, 'a11y-live-start-section')
    await sections.click()
    await page.locator('.q-menu .q-btn', { hasText: /^Alle$/ }).click()
    await page.keyboard.press('Escape')
    await page.locator('.q-menu').waitFor({ state: 'detached' })
    // Two of the four were played earlier: "Alle" takes them in again.
    await dialog.locator('[data-preset="all"]').click()
    await until(page, () => document.querySelector('[data-hw="start-count"]')?.textContent?.trim() === '4 Fragen ausgewählt')
    assert.match(await sections.innerText(), /Alle Abschnitte/)
    const request = page.waitForRequest((r) => r.url().endsWith('/ipc/session_prepare'))
    await dialog.locator('[data-hw="start-ok"]').click()
    const sent = JSON.parse((await request).postData())
    assert.deepEqual(new Set(sent.questionIds), new Set([...seeded.direct, ...seeded.inSection]), `${await count().catch(() => '')}`)
    assert.equal(sent.playlistId, seeded.root)
    await page.waitForSelector('[data-screen="live"]')
    await page.invoke('session_end')
  })
})

describe("the pages' dialogs, expert mode at 1280×800", () => {
  test('each passes axe', async () => {
    const page = await windowAt({ expert: true })
    const found = []
    for (const [path, screen, openers] of [
      ['/cockpit', 'start', [['assistant', '[data-hw="start-assistant"]'], ['messages', '[data-hw="notify-log"]']]],
      ['/cockpit/pool', 'pool', [
        ['scenario', [`[data-topic="${seeded.topic}"]`, '[data-action="scenario-new"]']],
        ['topic', [`[data-topic="${seeded.topic}"]`, '[data-action="topic-edit"]']],
        ['baton', [`[data-topic="${seeded.topic}"]`, '[data-action="topic-menu"]', '[data-menu="stab"]', '[data-action="stab-weitergeben"]']],
      ]],
      ['/cockpit/playlists', 'playlists', [['add-questions', ['[data-hw="playlist-table"] tbody tr:has-text("Woche 3")', '[data-hw="add-questions"]']]]],
      ['/cockpit/courses', 'courses', [['new-course', '[data-hw="course-new"]']]],
      ['/cockpit/archive', 'archive', [['results-export', '[data-hw="export-open"]']]],
    ]) {
      await go(page, path, screen)
      found.push(...(await dialogFaults(page, openers, screen)))
    }
    assert.deepEqual(found, [])
  })
})

// The data folder's states need a second computer on the same folder: the stub gives each.
describe("the data folder's dialog in its states, with the stub", () => {
  test('each passes axe', async () => {
    const server = await serveDist()
    const { page, context } = await lecturer({ locale: 'de-DE', width: 1280, height: 800 })
    contexts.push(context)
    await context.addInitScript(() => localStorage.setItem('ui.experte', '1'))
    const found = []
    try {
      for (const lage of ['konflikt', 'gesperrt', 'verbunden']) {
        await page.goto(`${server.url}/?stub&datenordner=${lage}#/cockpit`)
        await page.evaluate(() => sessionStorage.setItem('stubData', JSON.stringify({ session_current: null })))
        await page.reload()
        await page.waitForSelector('[data-screen="start"]')
        const dialog = page.locator('[data-hw="datenordner-dialog"]')
        if (!(await dialog.count())) await page.locator('[data-hw="datenordner"]').click()
        await dialog.waitFor()
        await wait(400)
        for (const v of await violations(page)) found.push(`${lage}: ${v}`)
        await shot(page, `a11y-dialog-datenordner-${lage}`)
      }
    } finally {
      await server.close()
    }
    assert.deepEqual(found, [])
  })
})

// The dialogs behind the file picker (the browser's own chooser, given a file), the courses
// list import and the connection page's test and network list.
describe('the file dialogs, the list import and the connection page, expert mode at 1280×800', () => {
  test('each passes axe', async () => {
    const page = await windowAt({ expert: true })
    const work = tempDir('hw-a11y-')
    const found = []
    const check = async (what) => {
      await wait(400)
      for (const v of await violations(page)) found.push(`${what}: ${v}`)
      await shot(page, `a11y-dialog-${what}`)
    }
    const picking = async (click, file) => {
      const chooser = page.waitForEvent('filechooser')
      await click()
      await (await chooser).setFiles(file)
    }
    const dialog = () => page.locator('.q-dialog__inner').last()
    const closed = async () => {
      await page.keyboard.press('Escape')
      await page.locator('.q-dialog__inner').first().waitFor({ state: 'detached', timeout: 3000 }).catch(async () => {
        await dialog().getByRole('button', { name: /^Abbrechen$/ }).first().click()
        await page.locator('.q-dialog__inner').first().waitFor({ state: 'detached' })
      })
    }
    // Opens a dialog, looks at it, runs axe over it and closes it.
    const inDialog = async (what, open, look = async () => {}) => {
      await open()
      await dialog().waitFor()
      await look()
      await check(what)
      await closed()
    }

    // The courses list import, empty and with a file's names in its preview.
    const course = await page.invoke('course_create', { name: 'Physik für Ingenieure', semester: 'WS 2026', description: '' })
    await go(page, '/cockpit/courses', 'courses')
    await page.locator(`[data-course="${course}"]`).click()
    await page.locator('[data-hw="course-import"]').click()
    await dialog().waitFor()
    await check('course-import')
    const list = join(work, 'liste.csv')
    writeFileSync(list, 'Name;Matrikel\nLuca Berger;101\nMia Roth;102\nLuca Brandt;103\n')
    await picking(() => dialog().getByRole('button', { name: 'Datei wählen …' }).click(), list)
    await page.locator('[data-hw="import-preview"] .q-item').first().waitFor()
    await check('course-import-preview')
    await closed()

    // The exchange export's question about the notes, and the import's target and failure.
    const note = await page.invoke('question_create', {
      input: { topic_id: seeded.topic, qtype: 'open', title: 'Notiert', body_md: 'Notiert?', options_json: '{}', solution_md: '', i18n_json: '{}' },
      note: null,
    })
    await page.invoke('question_note_set', { id: note, note: 'Im Vorjahr missverstanden' })
    await go(page, '/cockpit/pool', 'pool')
    await page.locator(`[data-topic="${seeded.topic}"]`).click()
    const topicMenu = async (...items) => {
      await page.locator('[data-action="topic-menu"]').click()
      for (const item of items) await page.locator('.q-menu .q-item').filter({ hasText: item }).first().click()
    }
    await inDialog('exchange-export-notes', () => topicMenu('Exportieren', 'Ausgewähltes Thema exportieren (.hwx)'))
    const exchange = join(work, 'austausch')
    mkdirSync(exchange)
    await packageFromColleague(exchange, 'Geteilte Statistik')
    const pkg = join(exchange, readdirSync(exchange).find((n) => n.endsWith('.hwx')))
    await inDialog('exchange-import', () => picking(() => topicMenu('Importieren (.hwx, .json)'), pkg))
    const broken = join(work, 'kaputt.json')
    writeFileSync(broken, '{"format": "etwas anderes"')
    await inDialog('exchange-import-failed', () => picking(() => topicMenu('Importieren (.hwx, .json)'), broken))

    // The merge's question before it begins.
    const other = join(work, 'anderer.db')
    writeFileSync(other, '')
    await go(page, '/cockpit/settings', 'settings')
    // It names the file the lecturer picked, not the process's private copy of it.
    await inDialog('merge', () => picking(() => page.getByRole('button', { name: 'Bestand zusammenführen…' }).click(), other), async () => {
      const text = await dialog().innerText()
      if (!text.includes('anderer.db')) found.push(`merge: names ${text}`)
    })

    // The connection page's reachability test and its list of networks, one of them remembered.
    await go(page, '/cockpit/connection', 'connection')
    await page.locator('[data-hw="probe-start"]').click()
    await page.locator('[data-hw="probe-stop"]').waitFor()
    await check('connection-probe')
    await page.locator('[data-hw="probe-stop"]').click()
    const ssid = page.locator('[data-route="hotspot"] [data-hw="wlan-ssid"]')
    await ssid.fill('Hörsaal-WLAN')
    await page.locator('[data-route="hotspot"] .text-subtitle1').click()
    await ssid.click()
    await page.locator('.q-menu .q-item', { hasText: 'Hörsaal-WLAN' }).waitFor()
    // A click into the field leaves the list open.
    await wait(700)
    if (!(await page.locator('.q-menu').count())) found.push('connection: the network list closes again after the click that opened it')
    await check('connection-networks')
    await page.keyboard.press('Escape')
    assert.deepEqual(found, [])
  })
})

// The kit's popups open: select lists on the pages, menus of entries (with expandable entries,
// and one whose entries are menu items), an autocomplete in a dialog; and a select worked by
// the keyboard alone.
describe("the kit's opened lists and menus, expert mode at 1280×800", () => {
  test('each passes axe while open', async () => {
    const page = await windowAt({ expert: true })
    const course = await page.invoke('course_create', { name: 'Mechanik', semester: 'SS 2027', description: '' })
    await page.invoke('course_create', { name: 'Optik', semester: 'WS 2027', description: '' })
    const found = []
    await go(page, '/cockpit/connection', 'connection')
    await popupFaults(page, 'connection-adapter', () => selectNamed(page, 'Netzwerkadapter').click(), found)
    await go(page, '/cockpit/settings', 'settings')
    await popupFaults(page, 'settings-corner', () => selectNamed(page, 'Ecke der kleinen Karte').click(), found)
    await popupFaults(page, 'settings-rounding', () => selectNamed(page, 'Zeitangaben runden').click(), found)
    await go(page, '/cockpit/archive', 'archive')
    await popupFaults(page, 'archive-course', () => selectNamed(page, 'Kurs').click(), found)
    await go(page, '/cockpit/pool', 'pool')
    await popupFaults(page, 'pool-type', () => selectNamed(page, 'Typ').click(), found)
    await page.locator(`[data-topic="${seeded.topic}"]`).click()
    await popupFaults(page, 'pool-topic-menu', async () => {
      await page.locator('[data-action="topic-menu"]').click()
      await page.locator('.q-menu .q-expansion-item').first().locator('.q-item').first().click()
    }, found)
    await go(page, '/cockpit/playlists', 'playlists')
    await popupFaults(page, 'playlists-menu', () => page.locator('[data-hw="list-menu"]').click(), found)
    await popupFaults(page, 'playlists-rows', () => page.locator('.q-table__bottom .q-select').first().click(), found)
    await go(page, '/cockpit/courses', 'courses')
    await page.locator(`[data-course="${course}"]`).click()
    await popupFaults(page, 'courses-menu', () => page.locator('[data-hw="course-more"]').first().click(), found)
    await page.locator('[data-hw="course-more"]').first().click()
    await page.locator('[data-hw="course-move"]').click()
    const semester = page.locator('input[data-hw="course-move-semester"], [data-hw="course-move-semester"] input').first()
    await semester.click()
    await semester.fill('')
    await page.keyboard.type('WS')
    await page.locator('[role="listbox"]').waitFor({ timeout: 5000 }).catch(() => found.push('courses-semester: no list while typing'))
    await wait(400)
    for (const v of await violations(page)) found.push(`courses-semester: ${v}`)
    await shot(page, 'a11y-popup-courses-semester')
    assert.deepEqual(found, [])
  })

  test('a select opens by Enter, Space and the down arrow, moves by the arrows and takes an option by Enter', async () => {
    const page = await windowAt({ expert: true })
    await go(page, '/cockpit/settings', 'settings')
    const field = selectNamed(page, 'Ecke der kleinen Karte')
    const box = field.locator('[role="combobox"]')
    const list = page.locator('[role="listbox"]')
    const shown = () => field.locator('.q-field__native > span').first().innerText()
    const active = () => box.evaluate((el) => document.getElementById(el.getAttribute('aria-activedescendant') ?? '')?.textContent?.trim() ?? null)
    const before = await shown()
    for (const key of ['Enter', ' ', 'ArrowDown']) {
      await box.focus()
      await page.keyboard.press(key)
      await list.waitFor({ timeout: 3000 })
      assert.equal(await box.getAttribute('aria-expanded'), 'true', `${JSON.stringify(key)} opens the list`)
      assert.equal(await active(), before, 'the chosen option is the active one')
      await page.keyboard.press('Escape')
      await list.waitFor({ state: 'detached' })
      assert.equal(await shown(), before, 'Escape leaves the value')
    }
    await box.focus()
    await page.keyboard.press('Enter')
    await list.waitFor()
    const options = await list.locator('[role="option"]').allInnerTexts()
    const at = options.indexOf(before)
    const step = at + 1 < options.length ? 'ArrowDown' : 'ArrowUp'
    const next = options[at + (step === 'ArrowDown' ? 1 : -1)]
    await page.keyboard.press(step)
    assert.equal(await active(), next)
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'combobox', 'the focus stays on the field')
    await page.keyboard.press('Enter')
    await list.waitFor({ state: 'detached' })
    assert.equal(await shown(), next)
    // And back, so the other tests keep the corner they knew.
    await page.keyboard.press('Enter')
    await list.waitFor()
    await page.keyboard.press(step === 'ArrowDown' ? 'ArrowUp' : 'ArrowDown')
    await page.keyboard.press('Enter')
    await list.waitFor({ state: 'detached' })
    assert.equal(await shown(), before)
  })
})
