// Group work and moderation from the live page against the real headless process, with phones
// through its participant server: a group plan with stations over two rounds, ideas from
// phones sorted on the board, the question wall with votes, a handout with two files that the
// phones download, an instant question, and the session steered from a second page through
// the phone remote.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join as joinPath } from 'node:path'
import { closeBrowser, lecturer, OUT_DIR, shot, until } from './cockpit-lib.mjs'
import { startProcess } from './cockpit-process.mjs'
import { chromiumOnce } from './host.mjs'
import { phone } from './phones.mjs'

const wait = (ms) => new Promise((r) => setTimeout(r, ms))

let proc
let page
let errors
let invoke
let join
const phones = []
const NAMES = ['Ada', 'Ben', 'Cem', 'Dora', 'Emil', 'Fritzi']

// A playlist with one section of two question blocks (the stations) and one question.
async function buildPlaylist() {
  const root = await invoke('playlist_create', { parentId: null, name: 'Gruppenarbeit' })
  const section = await invoke('playlist_create', { parentId: root, name: 'Stationen' })
  const blocks = []
  for (const [name, qs] of [
    ['Station Nord', [12, 22]],
    ['Station Süd', [21, 13]],
  ]) {
    const id = await invoke('playlist_create', { parentId: section, name })
    await invoke('playlist_set_complex', { id, complex: true, preambleMd: `Aufgaben an der ${name}`, scenarioId: null, i18nJson: '{}' })
    await invoke('playlist_add_questions', { playlistId: id, questionIds: qs, erneut: false })
    blocks.push(id)
  }
  await invoke('playlist_add_questions', { playlistId: root, questionIds: [1], erneut: false })
  const tree = await invoke('playlist_tree', { rootId: root })
  const order = [...blocks.flatMap((b) => tree.items.filter((i) => i.playlist_id === b)), ...tree.items.filter((i) => i.playlist_id === root)]
  return { root, items: order }
}

before(async () => {
  proc = await startProcess('moderation')
  ;({ page, errors } = await lecturer({ width: 1600, height: 950 }))
  await page.goto(proc.address)
  await page.waitForSelector('[data-screen="start"]')
  await page.evaluate(() => {
    localStorage.setItem('ui.experte', '1')
    localStorage.setItem('live.feedOpen', '1')
  })
  await page.reload()
  await page.waitForSelector('[data-screen="start"]')
  invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
  const { root, items } = await buildPlaylist()
  join = await invoke('session_prepare', {
    joinMode: 'named',
    playlistId: root,
    questionIds: items.map((i) => i.question_id),
    playlistItemIds: items.map((i) => i.id),
    questionLang: 'de',
  })
  await page.evaluate(() => (location.hash = '/cockpit/live'))
  await page.waitForSelector('[data-test="participants-panel"]')
  for (const name of NAMES) phones.push(await phone(join.port, join.code, { name }))
  await until(page, () => /6 verbunden/.test(document.querySelector('[data-test="tn-connected"]')?.textContent ?? ''))
})
after(async () => {
  for (const ph of phones) ph.close()
  await closeBrowser()
  proc?.stop()
})

const state = async () => {
  // The process's current snapshot, as every window receives it: the first message that
  // carries every part it names a revision of (a request's answer).
  const got = page.evaluate(
    () =>
      new Promise((resolve) => {
        let done = false
        const stop = window.__hwShellBridge.listen('session://state', (e) => {
          if (done || !Object.keys(e.payload?.revisions ?? {}).every((k) => k in e.payload)) return
          done = true
          Promise.resolve(stop).then((s) => typeof s === 'function' && s())
          resolve(e.payload)
        })
      }),
  )
  await invoke('session_request_state')
  return got
}

describe('groups and stations', () => {
  test('a plan of three groups over two rounds starts round 1 with stations', async () => {
    await page.locator('[data-test="arrange"]').click()
    await page.locator('[data-test="create-groups"]').click()
    const dialog = page.locator('[data-test="group-dialog"]')
    await dialog.waitFor()
    await dialog.locator('[data-test="n-groups"]').fill('3')
    assert.equal(await dialog.locator('[data-test="group-size"]').inputValue(), '')
    await dialog.locator('[data-test="rounds"]').fill('2')
    assert.match(await dialog.locator('[data-test="preview-line"]').innerText(), /6 verbunden → 3 Gruppen/)
    await dialog.getByText('C/D · Stationenbetrieb').click()
    await dialog.locator('[data-test="compute"]').click()
    await dialog.locator('[data-test="coverage"]').waitFor()
    // The plan is made for these inputs: computing again is pointless until they change.
    assert.equal(await dialog.locator('[data-test="compute"]').isDisabled(), true)
    const planText = await dialog.locator('[data-test="plan"]').innerText()
    assert.match(planText, /Runde 1 von 2/)
    assert.match(planText, /Runde 2 von 2/)
    for (const n of NAMES) assert.ok(planText.includes(n), n)
    await shot(page, 'moderation-group-plan')
    await dialog.locator('[data-test="start-round"]').click()

    // The stations dialog follows, each group at a station of the section, rotating.
    const st = page.locator('[data-test="stations-dialog"]')
    await st.waitFor()
    assert.equal(await st.locator('[data-test="station-row"]').count(), 3)
    const chosen = await st.locator('[data-test="station-row"] .q-field__native').allInnerTexts()
    assert.deepEqual(chosen, ['Station Nord', 'Station Süd', 'Station Nord'])
    await shot(page, 'moderation-stations')
    const before = phones.map((p) => p.seen.length)
    await st.locator('[data-test="open-stations-go"]').click()
    await st.waitFor({ state: 'detached' })
    const s = await state()
    assert.equal(s.group_phase.round, 1)
    assert.equal(s.group_phase.rounds_total, 2)
    // One station per block: Nord for groups 1 and 3, Süd for group 2.
    assert.equal(s.stations.length, 2)
    // Every phone is told its group and gets its station's questions.
    await Promise.all(phones.map((p, i) => p.next('group_info', 0)))
    await Promise.all(phones.map((p, i) => p.next('unit_open', before[i]).catch(() => p.next('question_open', before[i]))))
    await until(page, () => document.querySelectorAll('.hw-view__stations .q-card').length === 2)
    await shot(page, 'moderation-stations-open')
  })

  test('round 2 regroups, the people dialog shows the groups, and the phase ends', async () => {
    await page.locator('[data-test="primary"]').click() // close the stations
    await until(page, async () => !document.querySelector('.hw-view__stations'))
    await page.locator('[data-test="next-round"]').click()
    await until(page, () => /Runde 2 von 2/.test(document.querySelector('[data-test="round"]')?.textContent ?? ''))
    await page.locator('[data-test="people-open"]').click()
    const dlg = page.locator('[data-test="people-dialog"]')
    await dlg.waitFor()
    await until(page, () => document.querySelectorAll('[data-test="people-group"]').length === 3)
    await shot(page, 'moderation-people-groups')
    await dlg.getByText('Alle Teilnehmenden').click()
    await until(page, () => document.querySelectorAll('[data-test="people-line"]').length === 6)
    await shot(page, 'moderation-people-all')
    await dlg.getByRole('button', { name: 'Schließen' }).last().click()
    await dlg.waitFor({ state: 'detached' })
    await page.locator('[data-test="end-groups"]').click()
    await page.locator('[data-test="group-card"]').waitFor({ state: 'detached' })
  })
})

describe('the idea wall', () => {
  test('ideas from phones merge on the board and are sorted into a group', async () => {
    const sqId = await invoke('session_add_instant_question', { qtype: 'ideas', title: 'Was fehlt am Campus?', choiceCount: null, choiceTexts: null })
    await page.locator(`[data-key="q${sqId}"]`).click()
    const before = phones.map((p) => p.seen.length)
    await invoke('session_open_question', { sqId, timerS: null })
    await Promise.all(phones.map((p, i) => p.next('question_open', before[i])))
    const ideas = [['Mehr Pausen', 'Klimaschutz.'], ['mehr pausen!'], ['Klimaschutz', 'WLAN im Hof'], ['Mensa länger offen'], ['klimaschutz'], ['WLAN im Hof']]
    await Promise.all(phones.map((p, i) => p.answer(sqId, { ideas: ideas[i] })))
    const board = page.locator('[data-test="idea-board"]')
    await board.waitFor()
    await until(page, () => /8 Ideen/.test(document.querySelector('[data-test="idea-title"]')?.textContent ?? ''))
    // Spellings of one idea are one card with its count.
    const cardTexts = await board.locator('[data-test="idea-card"]').allInnerTexts()
    assert.equal(cardTexts.length, 4, cardTexts.join(' | '))
    assert.ok(cardTexts.some((t) => /Klimaschutz\s*3/.test(t)), cardTexts.join(' | '))
    assert.ok(cardTexts.some((t) => /Mehr Pausen\s*2/.test(t)), cardTexts.join(' | '))

    // A new group, then two cards dragged into it one after the other.
    await board.locator('[data-test="idea-new-group"]').click()
    await page.locator('[data-test="idea-group-name"]').fill('  Campus   leben ')
    await page.locator('[data-test="idea-group-create"]').click()
    const column = board.locator('[data-test="idea-column"]').filter({ hasText: 'Campus leben' })
    await column.waitFor()
    await board.locator('[data-test="idea-card"]').filter({ hasText: 'WLAN im Hof' }).dragTo(column)
    await until(page, () => [...document.querySelectorAll('[data-test="idea-column"]')].some((c) => /WLAN im Hof/.test(c.textContent)))
    await board.locator('[data-test="idea-card"]').filter({ hasText: 'Mensa' }).dragTo(column)
    await until(page, () => [...document.querySelectorAll('[data-test="idea-column"]')].some((c) => /Mensa/.test(c.textContent) && /WLAN/.test(c.textContent)))
    const s = await state()
    const grouped = s.clusters.filter((c) => c.sq_id === sqId).map((c) => JSON.parse(c.name))
    assert.equal(grouped.flat().filter((n) => n === 'Campus leben').length, 3)
    await shot(page, 'moderation-idea-board')
    await invoke('session_close_question', { sqId })
  })
})

describe('the question wall', () => {
  test('posts from phones are approved, voted on, shown and marked answered', async () => {
    const panel = page.locator('[data-test="qa-panel"]')
    await panel.locator('.q-expansion-item__container > .q-item').first().click()
    // Each switch sends the other two as the snapshot has them: one after the other.
    for (const key of ['qa-enabled', 'qa-moderated', 'qa-all']) {
      await panel.locator(`[data-test="${key}"]`).click()
      await until(page, (k) => document.querySelector(`[data-test="${k}"]`)?.getAttribute('aria-checked') === 'true', key)
    }
    let s = await state()
    for (let i = 0; i < 10 && !(s.qa?.enabled && s.qa?.moderated && s.qa?.all_allowed); i++) {
      await wait(200)
      s = await state()
    }
    assert.deepEqual([s.qa.enabled, s.qa.moderated, s.qa.all_allowed], [true, true, true])

    phones[0].send('qa_ask', { text: 'Kommt das in der Klausur?', reach: 'all' })
    phones[1].send('qa_ask', { text: 'Gibt es die Folien?', reach: 'all' })
    await until(page, () => document.querySelector('[data-test="qa-pending"]')?.textContent?.trim() === '2')
    for (let left = 1; left >= 0; left--) {
      await panel.locator('[data-test="qa-approve"]').first().click()
      await until(page, (n) => document.querySelectorAll('[data-test="qa-approve"]').length === n, left)
    }
    await until(page, () => !document.querySelector('[data-test="qa-pending"]'))
    s = await state()
    const [klausur, folien] = ['Klausur', 'Folien'].map((w) => s.qa.items.find((it) => it.text.includes(w)))
    // Votes from the other phones put the slides first.
    for (const ph of phones.slice(2)) ph.send('qa_vote', { id: folien.id, up: true })
    phones[3].send('qa_vote', { id: klausur.id, up: true })
    await until(page, () => /Folien/.test(document.querySelector('[data-test="qa-item"]')?.textContent ?? ''))
    await panel.locator('[data-test="qa-item"]').first().locator('[data-test="qa-show"]').click()
    await until(page, () => /an der Wand/.test(document.querySelector('[data-test="qa-item"]')?.textContent ?? ''))
    await shot(page, 'moderation-wall')
    await panel.locator('[data-test="qa-item"]').first().locator('[data-test="qa-answer"]').click()
    await until(page, () => [...document.querySelectorAll('[data-test="qa-item"]')].some((r) => /abgehakt/.test(r.textContent) && /Folien/.test(r.textContent)))
    s = await state()
    assert.equal(s.qa.shown, null)
    assert.equal(s.qa.items.find((it) => it.id === folien.id).status, 'answered')
  })
})

// The smallest valid PNG (one transparent pixel) and a text file.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64')
const TXT = Buffer.from('Lesestoff für die nächste Woche\n', 'utf8')

describe('handouts and instant questions', () => {
  test('a message with two files reaches every phone, which downloads them', async () => {
    await page.locator('[data-test="handout-open"]').click()
    const dlg = page.locator('[data-test="handout-dialog"]')
    await dlg.waitFor()
    await dlg.locator('[data-test="handout-text"]').fill('Die Unterlagen zur Gruppenarbeit')
    await dlg.locator('[data-test="handout-input"]').setInputFiles([
      { name: 'plan.png', mimeType: 'image/png', buffer: PNG },
      { name: 'lesestoff.txt', mimeType: 'text/plain', buffer: TXT },
    ])
    await until(page, () => document.querySelectorAll('[data-test="handout-file"]').length === 2)
    await shot(page, 'moderation-handout')
    const before = phones.map((p) => p.seen.length)
    await dlg.locator('[data-test="handout-send"]').click()
    await dlg.waitFor({ state: 'detached' })
    const got = await Promise.all(phones.map((p, i) => p.next('files', before[i])))
    for (const m of got) {
      assert.equal(m.d.text, 'Die Unterlagen zur Gruppenarbeit')
      assert.deepEqual(m.d.files.map((f) => f.name), ['plan.png', 'lesestoff.txt'])
    }
    // What the phones fetch (the app's media address of each file's path) is what was attached.
    const base = `http://127.0.0.1:${join.port}`
    const fetched = await Promise.all(got[0].d.files.map((f) => fetch(`${base}/media/${f.path.replace(/^datei\//, '')}`).then(async (r) => ({ status: r.status, body: Buffer.from(await r.arrayBuffer()) }))))
    assert.deepEqual(fetched.map((f) => f.status), [200, 200], JSON.stringify(got[0].d.files))
    assert.deepEqual(fetched[0].body, PNG)
    assert.deepEqual(fetched[1].body, TXT)
    // The dialog lists what was sent.
    await page.locator('[data-test="handout-open"]').click()
    await dlg.waitFor()
    assert.match(await dlg.locator('[data-test="handout-sent"]').innerText(), /Bereits gesendet \(1\)[\s\S]*plan\.png, lesestoff\.txt[\s\S]*Alle · 6 Personen/)
    await dlg.getByRole('button', { name: 'Abbrechen' }).click()
  })

  test('an instant poll with answer texts is appended and selected', async () => {
    await page.locator('[data-test="instant-open"]').click()
    const dlg = page.locator('[data-test="instant-dialog"]')
    await dlg.waitFor()
    await dlg.locator('[data-test="instant-title"]').fill('Noch eine Runde Gruppenarbeit?')
    await dlg.locator('[data-test="instant-count"]').fill('3')
    const opts = dlg.locator('[data-test="instant-option"]')
    await until(page, () => document.querySelectorAll('[data-test="instant-option"]').length === 3)
    await opts.nth(0).fill('Ja')
    await opts.nth(2).fill('Nein')
    await shot(page, 'moderation-instant')
    await dlg.locator('[data-test="instant-add"]').click()
    await dlg.waitFor({ state: 'detached' })
    const s = await state()
    const added = s.playlist.find((e) => e.title === 'Noch eine Runde Gruppenarbeit?')
    assert.ok(added, s.playlist.map((e) => e.title).join(' | '))
    assert.equal(added.qtype, 'poll')
    assert.equal(added.status, 'queued')
    // Selected in the column: its flat list, or the playlist tree when the session has one.
    await until(page, (k) => {
      const row = document.querySelector(`[data-key="${k}"]`)
      return !!row && (row.classList.contains('hw-plist__sel') || row.classList.contains('hw-tree-row--active'))
    }, `q${added.sq_id}`)
    // Two texts by position: the devices get exactly those two options.
    const before = phones[0].seen.length
    await invoke('session_open_question', { sqId: added.sq_id, timerS: null })
    const open = (await phones[0].next('question_open', before)).d
    assert.deepEqual(open.options.choices.map((c) => c.text_md ?? c.text), ['Ja', 'Nein'])
    await invoke('session_close_question', { sqId: added.sq_id })
  })
})

describe('the phone remote', () => {
  test('a second page signs in with the code and steers the session', async () => {
    await page.locator('[data-test="remote-open"]').click()
    const dlg = page.locator('[data-test="remote-dialog"]')
    await dlg.waitFor()
    const code = (await dlg.locator('[data-test="remote-code"]').innerText()).trim()
    assert.match(code, /^\d{6}$/)
    assert.match(await dlg.locator('[data-test="remote-url"]').innerText(), /\/fernbedienung$/)
    await shot(page, 'moderation-remote-code')

    const ctx = await (await chromiumOnce()).newContext({ viewport: { width: 390, height: 780 }, locale: 'de-DE' })
    const remote = await ctx.newPage()
    await remote.goto(`http://127.0.0.1:${join.port}/fernbedienung`)
    await remote.locator('#code').fill(code)
    await remote.locator('#verbinden').click()
    await remote.locator('#bedienung').waitFor()
    await dlg.locator('[data-test="remote-connected"]').waitFor({ timeout: 6000 })
    await shot(page, 'moderation-remote-connected')
    await dlg.getByRole('button', { name: 'Schließen' }).last().click()
    await dlg.waitFor({ state: 'detached' })
    assert.ok(await page.locator('[data-test="remote-open"]').evaluate((b) => b.classList.contains('hw-on')))

    // The main key runs the page's primary action: the selected question opens on the phones.
    await until(remote, () => !document.getElementById('haupt').disabled && document.getElementById('haupt').textContent.trim() !== '')
    await remote.screenshot({ path: joinPath(OUT_DIR, 'moderation-remote-phone.png') })
    const label = (await remote.locator('#haupt').innerText()).trim()
    const before = phones[0].seen.length
    await remote.locator('#haupt').click()
    // Whatever the main action is (show the next question, or reveal), the phones see it.
    const tags = new Set(['question_open', 'unit_open', 'reveal'])
    for (let i = 0; i < 100 && !phones[0].seen.slice(before).some((m) => tags.has(m.t)); i++) await wait(100)
    assert.ok(phones[0].seen.slice(before).some((m) => tags.has(m.t)), `the remote's "${label}" reached no phone`)

    // Ending the access signs the phone out and the button is no longer highlighted.
    await page.locator('[data-test="remote-open"]').click()
    await dlg.waitFor()
    await dlg.locator('[data-test="remote-end"]').click()
    await dlg.locator('[data-test="remote-nocode"]').waitFor()
    await dlg.getByRole('button', { name: 'Schließen' }).last().click()
    assert.ok(!(await page.locator('[data-test="remote-open"]').evaluate((b) => b.classList.contains('hw-on'))))
    await ctx.close()
    assert.deepEqual(errors, [])
  })
})

describe('the idea wall off the main road', () => {
  test('a double-click on the vote asks one vote', async () => {
    const sqId = await invoke('session_add_instant_question', { qtype: 'ideas', title: 'Was noch?', choiceCount: null, choiceTexts: null })
    await page.locator(`[data-key="q${sqId}"]`).click()
    const seen = phones.map((p) => p.seen.length)
    await invoke('session_open_question', { sqId, timerS: null })
    await Promise.all(phones.slice(0, 2).map((p, i) => p.next('question_open', seen[i])))
    await Promise.all(phones.slice(0, 2).map((p, i) => p.answer(sqId, { ideas: [['Tee'], ['Kaffee']][i] })))
    const board = page.locator('[data-test="idea-board"]')
    await board.waitFor()
    for (const [name, idea] of [['Erste', 'Tee'], ['Zweite', 'Kaffee']]) {
      await board.locator('[data-test="idea-new-group"]').click()
      await page.locator('[data-test="idea-group-name"]').fill(name)
      await page.locator('[data-test="idea-group-create"]').click()
      const column = board.locator('[data-test="idea-column"]').filter({ hasText: name })
      await column.waitFor()
      await board.locator('[data-test="idea-card"]').filter({ hasText: idea }).dragTo(column)
      await until(page, ([n, i]) => [...document.querySelectorAll('[data-test="idea-column"]')].some((c) => c.textContent.includes(n) && c.textContent.includes(i)), [name, idea])
    }
    const polls = async () => (await state()).playlist.filter((e) => e.qtype === 'poll_multi').length
    const before = await polls()
    await board.locator('[data-test="idea-vote"]').dblclick()
    await wait(1000)
    assert.equal(await polls(), before + 1)
    await invoke('session_close_question', { sqId })
  })
})
