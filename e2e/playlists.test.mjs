// The playlists page against the real headless process: a lecturer builds a playlist from
// the cockpit, starts a session from the start dialog, phones join, the session is paused and
// taken up again from the playlists page; then a spontaneous session and one question asked now.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { closeBrowser, closesDialog, lecturer, overlappingRows, shot, until, tempDir } from './cockpit-lib.mjs'
import { closeBrowser as closePhones, phone } from './host.mjs'

const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname

let proc
let address
let page
let context
let errors
before(async () => {
  proc = spawn(BIN, ['--headless'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, HALLWERK_APP_DIR: tempDir('hw-playlists-'), DISPLAY: '' },
  })
  const lines = createInterface({ input: proc.stdout })
  const line = await new Promise((resolve, reject) => {
    lines.once('line', resolve)
    proc.once('exit', (c) => reject(new Error(`hallwerk ended with ${c}`)))
  })
  address = line.replace(/^HallWerk cockpit: /, '')
  ;({ page, context, errors } = await lecturer({ locale: 'de-DE', width: 1440, height: 900 }))
  await page.goto(address)
  await page.waitForSelector('[data-screen="start"]')
  // Expert mode shows the tree's menu, the block and pool entries and the spontaneous session.
  await page.locator('.hw-side__toggle:not([data-hw="presentation"])').click()
  await go('/cockpit/playlists')
})
after(async () => {
  await context?.close()
  await closeBrowser()
  await closePhones()
  proc?.kill('SIGTERM')
})

const call = (name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
async function go(hash) {
  await page.evaluate((h) => (location.hash = h), hash)
  await page.waitForSelector(`[data-screen="${hash === '/cockpit/live' ? 'live' : 'playlists'}"]`)
}
const row = (key) => page.locator(`[data-hw="playlist-tree"] [data-key="${key}"]`)
const treeMenu = async (entry) => {
  await page.locator('[data-hw="tree-menu"]').click()
  await page.locator(`[data-hw="${entry}"]`).click()
}
async function pick(target) {
  const picker = page.locator('[data-hw="playlist-picker"]')
  await picker.waitFor()
  await picker.locator('[data-hw="picker-select"]').click()
  await page.keyboard.type(target)
  const option = page.locator('.q-menu .q-item').filter({ hasText: target }).first()
  await option.waitFor()
  await shot(page, 'playlists-picker')
  await option.click({ timeout: 5000 })
  await picker.locator('[data-hw="picker-ok"]').click()
  await picker.waitFor({ state: 'detached' })
}
const tree = (rootId) => call('playlist_tree', { rootId })
// Waits until the page's tree shows the items in that section: a selection made on the rows
// before a move has reached the page acts on their old places.
const shownUnder = (sectionId, itemIds) =>
  until(
    page,
    ([s, ids]) => {
      const keys = [...document.querySelectorAll('[data-hw="playlist-tree"] [data-key]')].map((e) => e.dataset.key)
      const at = keys.indexOf('n' + s)
      if (at < 0) return false
      let end = keys.findIndex((k, i) => i > at && k.startsWith('n'))
      if (end < 0) end = keys.length
      return ids.every((id) => {
        const i = keys.indexOf('i' + id)
        return i > at && i < end
      })
    },
    [sectionId, itemIds]
  )
// The snapshot the process sends to the windows, asked for once: the first message that
// carries every part it names a revision of.
const snapshot = () =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const stop = window.__hwShellBridge.listen('session://state', (e) => {
          if (!Object.keys(e.payload?.revisions ?? {}).every((k) => k in e.payload)) return
          stop?.()
          resolve(e.payload)
        })
        setTimeout(() => window.__hwShellBridge.invoke('session_request_state', {}), 300)
      }),
  )

let rootId
let questions
const BLOCK = 'Fallbeispiel: eine Messreihe aus dem Labor, drei Geräte im Vergleich über eine ganze Woche'
let sectionIds

describe('building a playlist from the cockpit', () => {
  test('a new playlist with questions, two sections, a block, a pool and a peer-instruction question', async () => {
    // A sample topic with enough questions, one of them single choice for peer instruction.
    const topics = await call('topics_tree')
    let topic = null
    for (const t of topics.filter((x) => !x.archived && x.question_count >= 7)) {
      const qs = await call('question_search', { filter: { query: '', topic_id: t.id, topic_recursive: false, qtype: null, include_archived: false } })
      const mc = qs.find((q) => q.qtype === 'mc_single')
      if (mc) {
        topic = t
        questions = [mc, ...qs.filter((q) => q.id !== mc.id).slice(0, 6)]
        break
      }
    }
    assert.ok(topic, 'a sample topic with seven questions and a single-choice one')

    await page.locator('[data-hw="new-playlist"]').click()
    await page.locator('[data-hw="props-name"]').fill('Vorlesung  3 ')
    await closesDialog(page, '[data-hw="properties"]', () => page.locator('[data-hw="props-ok"]').click())
    rootId = (await call('playlist_roots')).find((r) => r.name === 'Vorlesung 3')?.id
    assert.ok(rootId, 'the typed name is sent trimmed with runs of blanks collapsed')
    await row('n' + rootId).waitFor()
    await until(page, () => !!document.querySelector('[data-hw="only-root-hint"]'))

    await page.locator('[data-hw="add-questions"]').click()
    const add = page.locator('[data-hw="add-questions"].q-card, [data-hw="add-questions"] >> nth=1').first()
    await page.locator('[data-hw="topic-tree"] .q-tree__node-header').filter({ hasText: topic.name }).first().click()
    for (const q of questions) await page.locator(`.q-dialog [data-question="${q.id}"]`).click()
    await shot(page, 'playlists-add-questions')
    await page.locator('[data-hw="add-ok"]').click()
    await page.locator('.q-dialog').waitFor({ state: 'detached' })
    void add
    const items = async () => (await tree(rootId)).items.sort((a, b) => a.sort_order - b.sort_order)
    assert.deepEqual((await items()).map((i) => i.question_id), questions.map((q) => q.id), 'in ticking order')

    for (const name of ['Einstieg', 'Vertiefung']) {
      await row('n' + rootId).click()
      await page.locator('[data-hw="new-section"]').click()
      await page.locator('[data-hw="section-name"]').fill(name)
      await page.locator('[data-hw="section-ok"]').click()
      await page.locator('[data-hw="section-dialog"]').waitFor({ state: 'detached' })
    }
    const nodes = (await tree(rootId)).nodes
    sectionIds = Object.fromEntries(nodes.filter((n) => n.kind === 'section').map((n) => [n.name, n.id]))

    // The language tabs: the English name of a section goes into its variants, the German stays.
    await row('n' + sectionIds.Vertiefung).click()
    await page.locator('[data-hw="rename"]').click()
    await page.locator('[data-hw="section-dialog"] [data-lang="en"]').click()
    await page.locator('[data-hw="section-name"]').fill('Going  deeper ')
    await shot(page, 'playlists-section-languages')
    await page.locator('[data-hw="section-ok"]').click()
    await page.locator('[data-hw="section-dialog"]').waitFor({ state: 'detached' })
    const renamed = (await tree(rootId)).nodes.find((n) => n.id === sectionIds.Vertiefung)
    assert.equal(renamed.name, 'Vertiefung')
    assert.deepEqual(JSON.parse(renamed.i18n_json), { de: { name: 'Vertiefung' }, en: { name: 'Going deeper' } })
    assert.deepEqual(Object.keys(sectionIds).sort(), ['Einstieg', 'Vertiefung'])

    // Items 2–5 into "Vertiefung" with a ctrl-click selection, 6–7 into "Einstieg" with shift.
    const it = await items()
    await row('i' + it[1].id).click()
    for (const i of it.slice(2, 5)) await row('i' + i.id).click({ modifiers: ['Control'] })
    await treeMenu('menu-move')
    await pick('Vertiefung')
    await shownUnder(sectionIds.Vertiefung, it.slice(1, 5).map((i) => i.id))
    await row('i' + it[5].id).click()
    await row('i' + it[6].id).click({ modifiers: ['Shift'] })
    await treeMenu('menu-move')
    await pick('Einstieg')
    await shownUnder(sectionIds.Einstieg, [it[5].id, it[6].id])

    // The two questions of "Einstieg" become a block.
    await row('i' + it[5].id).click()
    await row('i' + it[6].id).click({ modifiers: ['Control'] })
    await page.locator('[data-hw="group"]').click()
    // A long name, which the tree cuts short beside the block's figures.
    await page.locator('[data-hw="group-name"]').fill(BLOCK)
    await page.locator('[data-hw="group-ok"]').click()
    await page.locator('[data-hw="group-dialog"]').waitFor({ state: 'detached' })

    // "Vertiefung" draws two of its four questions per session.
    await row('n' + sectionIds.Vertiefung).click()
    await treeMenu('menu-pool')
    await page.locator('.q-dialog input').fill('2')
    await page.locator('.q-dialog .q-btn').filter({ hasText: 'OK' }).click()

    // Peer instruction on the single-choice question that lies directly in the playlist.
    await row('i' + it[0].id).click()
    await treeMenu('menu-pi')

    await until(page, () => document.querySelectorAll('[data-hw="playlist-tree"] .hw-peer-mark').length === 1)
    const final = await tree(rootId)
    const byId = new Map(final.nodes.map((n) => [n.id, n]))
    const block = final.nodes.find((n) => n.kind === 'complex')
    assert.equal(block?.name, BLOCK)
    assert.equal(block.parent_id, sectionIds.Einstieg)
    assert.deepEqual(final.items.filter((i) => i.playlist_id === block.id).map((i) => i.id).sort(), [it[5].id, it[6].id].sort())
    assert.equal(byId.get(sectionIds.Vertiefung).pool_n, 2)
    assert.deepEqual(final.items.filter((i) => i.playlist_id === sectionIds.Vertiefung).map((i) => i.id).sort(), it.slice(1, 5).map((i) => i.id).sort())
    assert.deepEqual(final.items.filter((i) => i.peer_instruction).map((i) => i.id), [it[0].id])
    await page.locator('[data-hw="playlist-tree"]').click({ position: { x: 5, y: 5 } })
    await shot(page, 'playlists-built')
    // The tree's titles stay clear of their figures at the widths the cockpit is used at.
    for (const width of [1280, 1600, 1920, 1440]) {
      await page.setViewportSize({ width, height: 900 })
      await until(page, (w) => window.innerWidth === w, width)
      assert.deepEqual(await overlappingRows(page), [], `at ${width} px`)
    }
  })
})

describe('a session from the playlist', () => {
  let prepared
  let code
  test("a section's own start button says that it starts only the section", async () => {
    const button = row('n' + sectionIds.Vertiefung).locator('[data-hw="start-node"]')
    assert.equal(await button.getAttribute('aria-label'), 'Session nur mit „Vertiefung“ starten')
    await button.click()
    const dialog = page.locator('[data-hw="start-dialog"]')
    await dialog.getByText('Session starten: Vertiefung').waitFor()
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
  })

  test('the start dialog prepares the session with the chosen questions', async () => {
    await row('n' + rootId).locator('[data-hw="start-node"]').click()
    const dialog = page.locator('[data-hw="start-dialog"]')
    await dialog.waitFor()
    // The peer question, the block's two and two drawn from the pool of four.
    await until(page, () => document.querySelector('[data-hw="start-count"]')?.textContent?.trim() === '5 Fragen ausgewählt')
    await shot(page, 'playlists-start-dialog')
    const request = page.waitForRequest((r) => r.url().endsWith('/ipc/session_prepare'))
    await dialog.locator('[data-hw="start-ok"]').click()
    prepared = JSON.parse((await request).postData())
    await page.waitForSelector('[data-screen="live"]')

    const tr = await tree(rootId)
    const item = new Map(tr.items.map((i) => [i.id, i]))
    assert.equal(prepared.playlistId, rootId)
    assert.equal(prepared.courseId, null)
    assert.equal(prepared.joinMode, 'anonymous')
    assert.equal(prepared.playlistItemIds.length, 5)
    assert.deepEqual(prepared.questionIds, prepared.playlistItemIds.map((id) => item.get(id).question_id))
    assert.deepEqual(prepared.peerInstructionIds, [questions[0].id])
    assert.equal(prepared.playlistItemIds.filter((id) => item.get(id).playlist_id === sectionIds.Vertiefung).length, 2)
    assert.equal(prepared.beamerOnly, false)
    assert.equal(prepared.probe, false)
    assert.equal('allowEmpty' in prepared, false)

    // What the process took: its running session and the questions of its snapshot.
    const current = await call('session_current')
    assert.equal(current.playlist_id, rootId)
    assert.equal(current.join_mode, 'anonymous')
    code = current.code
    const snap = await snapshot()
    const firstRound = snap.playlist.filter((q) => q.round !== 2)
    assert.deepEqual(firstRound.map((q) => q.playlist_item_id), prepared.playlistItemIds)
    assert.ok(snap.playlist.some((q) => q.round === 2 && q.question_id === questions[0].id), 'the peer question has its second round')
  })

  test('phones join; the session is paused and taken up again from the playlists page', async () => {
    const current = await call('session_current')
    const join = new URL(current.join_url)
    const phones = []
    for (let i = 0; i < 2; i++) {
      const p = await phone()
      await p.page.goto(`http://127.0.0.1:${join.port}${join.pathname}`)
      await p.page.locator('.dot.on').waitFor().catch(async (e) => {
        await shot(p.page, 'playlists-phone-failed')
        console.log(current.join_url, await p.page.content())
        throw e
      })
      phones.push(p)
    }
    await until(page, async () => (await window.__hwShellBridge.invoke('session_current', {})) !== null)
    const snap = await snapshot()
    assert.equal(snap.connected, 2)
    await shot(phones[0].page, 'playlists-phone-joined')

    await call('session_suspend')
    await go('/cockpit/playlists')
    const paused = (await call('session_suspended_list')).find((s) => s.playlist_root_id === rootId)
    assert.ok(paused, 'the paused session belongs to the playlist')
    assert.equal(paused.participant_count, 2)
    const start = page.locator('[data-hw="start-button"]').first()
    await until(page, () => document.querySelector('[data-hw="tree-toolbar"] [data-hw="paused-badge"]') !== null)
    assert.match(await start.innerText(), /Fortsetzen/)
    await shot(page, 'playlists-paused')
    const resumed = page.waitForRequest((r) => r.url().endsWith('/ipc/session_resume'))
    await start.locator('.q-btn').first().click()
    assert.equal(JSON.parse((await resumed).postData()).sessionId, paused.id)
    await page.waitForSelector('[data-screen="live"]')
    const again = await call('session_current')
    assert.equal(again.code, code, 'the same join code after resuming')
    // A phone opens the new join address with the same code and is in again.
    const rejoin = new URL(again.join_url)
    await phones[0].page.goto(`http://127.0.0.1:${rejoin.port}${rejoin.pathname}`)
    await phones[0].page.locator('.dot.on').waitFor()
    await call('session_end')
    for (const p of phones) await p.context.close()
  })
})

describe('without preparation', () => {
  test('a spontaneous session starts on a new playlist named by the date', async () => {
    // A session left running by a failed test above would refuse the start.
    if (await call('session_current')) await call('session_end')
    await go('/cockpit/playlists')
    const before = (await call('playlist_roots')).length
    await page.locator('[data-hw="spontaneous"]').click({ timeout: 10000 }).catch(async (e) => {
      await shot(page, 'playlists-spontaneous-failed')
      throw e
    })
    await page.waitForSelector('[data-screen="live"]')
    const current = await call('session_current')
    const roots = await call('playlist_roots')
    assert.equal(roots.length, before + 1)
    const created = roots.find((r) => r.id === current.playlist_id)
    assert.match(created.name, /^Spontan · \d{2}\.\d{2}\.\d{2}$/)
    await page.getByText('Spontane Session mit der Beitrittsart „Anonym“').waitFor()
    await call('session_end')
  })

  test('one question asked now opens the start dialog of today’s spontaneous playlist', async () => {
    // The test above ended its session from outside while the live page still asked the
    // process; a refusal it met then is no fault of the page.
    errors.length = 0
    const roots = await call('playlist_roots')
    const today = roots.find((r) => r.name.startsWith('Spontan · '))
    await call('playlist_add_questions', { playlistId: today.id, questionIds: [questions[1].id] })
    // As "ask now" does from the pool: into the playlists page with the start query.
    await page.evaluate(() => (location.hash = '/cockpit'))
    await page.waitForSelector('[data-screen="start"]')
    await page.evaluate((id) => (location.hash = `/cockpit/playlists?start=${id}`), today.id)
    const dialog = page.locator('[data-hw="start-dialog"]')
    await dialog.waitFor()
    assert.equal(new URL(page.url()).hash.includes('start='), false, 'the query key is taken out')
    await until(page, () => document.querySelector('[data-hw="start-count"]')?.textContent?.trim() === '1 Frage ausgewählt')
    await shot(page, 'playlists-ask-now')
    const request = page.waitForRequest((r) => r.url().endsWith('/ipc/session_prepare'))
    // The live page arms the overlay once the session runs; an end from outside before that
    // answer would have the arming refused, through no fault of the page.
    const armed = page.waitForResponse((r) => r.url().endsWith('/ipc/overlay_aktivieren'))
    await dialog.locator('[data-hw="start-ok"]').click()
    assert.deepEqual(JSON.parse((await request).postData()).questionIds, [questions[1].id])
    await page.waitForSelector('[data-screen="live"]')
    assert.equal((await armed).status(), 200, 'the overlay is armed for the running session')
    await call('session_end')
    assert.deepEqual(errors, [])
  })
})

describe('off the main road', () => {
  test('a double-click on the new section dialog makes one section', async () => {
    await go('/cockpit/playlists')
    await page.locator(`[data-root="${rootId}"]`).click()
    await row('n' + rootId).click()
    await page.locator('[data-hw="new-section"]').click()
    await page.locator('[data-hw="section-name"]').fill('Doppelt')
    await page.locator('[data-hw="section-ok"]').dblclick()
    await page.locator('[data-hw="section-dialog"]').waitFor({ state: 'detached' })
    await page.locator('[data-hw="playlist-tree"] .hw-tree-row').filter({ hasText: 'Doppelt' }).first().waitFor()
    const made = (await tree(rootId)).nodes.filter((n) => n.name === 'Doppelt')
    assert.equal(made.length, 1)
    await call('playlist_delete', { id: made[0].id })
  })

  test('a delete confirmed after another window deleted the section says so and drops the row', async () => {
    const id = await call('playlist_create', { parentId: rootId, name: 'Anderswo gelöscht' })
    await page.evaluate(() => (location.hash = '/cockpit'))
    await page.waitForSelector('[data-screen="start"]')
    await go('/cockpit/playlists')
    await page.locator(`[data-root="${rootId}"]`).click()
    await row('n' + id).click()
    await page.locator('[data-hw="delete"]').click()
    const confirm = page.locator('.q-dialog .q-card').last()
    await confirm.getByText('Anderswo gelöscht').waitFor()
    await call('playlist_delete', { id })
    await confirm.locator('.q-btn').filter({ hasText: 'Löschen' }).click()
    await page.locator('.q-notification').filter({ hasText: 'Playlists: Eintrag nicht gefunden' }).waitFor()
    await row('n' + id).waitFor({ state: 'detached' })
    // The refused request is the one this test provoked.
    errors.splice(0, errors.length, ...errors.filter((e) => !e.includes('/ipc/playlist_delete')))
  })

  test('a double-click on including a topic makes one section', async () => {
    const topic = (await call('topics_tree')).find((x) => !x.archived && x.parent_id === null && x.question_count > 0)
    await page.locator(`[data-root="${rootId}"]`).click()
    await row('n' + rootId).click()
    const known = new Set((await tree(rootId)).nodes.map((n) => n.id))
    await page.locator('[data-hw="add-questions"]').click()
    await page.locator('.q-dialog [data-hw="topic-tree"] .q-tree__node-header').filter({ hasText: topic.name }).first().click()
    await page.locator('[data-hw="include-topic"]').dblclick()
    await page.locator('.q-dialog').waitFor({ state: 'detached' })
    await page.locator('[data-hw="playlist-tree"] .hw-tree-row').filter({ hasText: topic.name }).first().waitFor()
    const made = (await tree(rootId)).nodes.filter((n) => !known.has(n.id))
    assert.equal(made.filter((n) => n.kind === 'section' && n.parent_id === rootId).length, 1, 'one section of the topic')
    for (const n of made.filter((n) => n.parent_id === rootId)) await call('playlist_delete', { id: n.id })
  })
})
