// A lecture run from the live page against the real headless process, with phones answering
// through its participant server: every question is opened, answered, closed and revealed
// with the page's own keys and buttons; one answer is graded, one excluded; then the session
// is suspended, resumed and ended, and the store holds exactly what the phones were
// acknowledged.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import { createInterface } from 'node:readline'
import { closeBrowser, lecturer, overlappingRows, shot, until } from './cockpit-lib.mjs'
import { phone } from './phones.mjs'
import { findDb, tempDir } from './cockpit-process.mjs'

const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname
const APP_DIR = tempDir('hw-live-page-')

let proc
let address
before(async () => {
  proc = spawn(BIN, ['--headless'], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, HALLWERK_APP_DIR: APP_DIR, DISPLAY: '' } })
  process.on('exit', () => proc.kill('SIGTERM'))
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once('line', resolve)
    proc.once('exit', (c) => reject(new Error(`hallwerk ended with ${c}`)))
  })
  address = line.replace(/^HallWerk cockpit: /, '')
})
after(async () => {
  await closeBrowser()
  proc?.kill('SIGTERM')
})

const wait = (ms) => new Promise((r) => setTimeout(r, ms))
const text = (page, sel) => page.locator(sel).first().innerText()

// The sample questions of a first start, by type; question 1 is asked with peer instruction.
const LECTURE = [1, 12, 22, 21, 13, 14, 7, 19, 10]

// What a phone answers to an opened question, by type (phone i of n).
function answerFor(q, i) {
  const choices = q.options?.choices ?? []
  switch (q.qtype) {
    case 'mc_single':
    case 'poll':
      return { choice: choices[i % choices.length].id }
    case 'mc_multi':
    case 'poll_multi':
      return { choices: [choices[i % choices.length].id, choices[(i + 1) % choices.length].id] }
    case 'open':
      return { text: `Antwort ${i + 1}: die Streuung um den Mittelwert` }
    case 'numeric':
    case 'estimate':
      return { value: 10 + i }
    case 'scale':
      return { value: 1 + (i % 5) }
    case 'wordcloud':
      return { words: [['Mittelwert', 'Median', 'Streuung'][i % 3]] }
    default:
      throw new Error('no answer for ' + q.qtype)
  }
}

test('a lecture from the live page: open, answers in the feed, grade, exclude, reveal, next; suspend, resume, end', async () => {
  const { page, errors, context } = await lecturer({ width: 1600, height: 900 })
  const refused = []
  page.on('response', async (r) => r.status() === 422 && refused.push(r.url().replace(/.*\/ipc\//, '') + ' ' + (await r.text())))
  await page.goto(address)
  await page.waitForSelector('[data-screen="start"]')
  await page.evaluate(() => {
    localStorage.setItem('ui.experte', '1')
    localStorage.setItem('live.feedOpen', '1')
    localStorage.setItem('live.plenumOpen', '1')
  })
  await page.reload()
  await page.waitForSelector('[data-screen="start"]')
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])

  const join_ = await invoke('session_prepare', { joinMode: 'named', questionIds: LECTURE, peerInstructionIds: [1], questionLang: 'de' })
  await page.evaluate(() => (location.hash = '/cockpit/live'))
  await page.waitForSelector('[data-test="primary"]')
  const phones = []
  for (let i = 0; i < 6; i++) phones.push(await phone(join_.port, join_.code, { name: `Person ${i + 1}` }))
  await until(page, () => document.querySelector('[data-test="connected"]')?.textContent?.trim() === '6')
  await shot(page, 'live-start')

  const primary = () => text(page, '[data-test="primary"] .hw-takt__words')
  const press = async () => {
    // A loaded machine may still hold the last press's lock or the action's own disable.
    await until(page, () => {
      const b = document.querySelector('[data-test="primary"]')
      return b && !b.disabled && !b.classList.contains('disabled') && b.getAttribute('aria-disabled') !== 'true'
    })
    // Space acts on the page, not on a focused button.
    await page.evaluate(() => document.activeElement?.blur?.())
    await page.keyboard.press('Space')
    await wait(750) // the primary action's lock
  }
  const sent = []
  let played = 0
  for (;;) {
    const label = await primary()
    if (!/anzeigen|Nächste Frage|Runde 2/.test(label) || played >= LECTURE.length + 1) break
    const before = phones[0].seen.length
    // The cards drawn before the next question opens (after a reveal, as here) are the ones it
    // holds: the feed is not made anew in between.
    if (played === 2) await page.evaluate(() => document.querySelectorAll('[data-test="feed"] .hw-card').forEach((el) => (el.__hwBefore = true)))
    await press()
    const opened = (await phones[0].next('question_open', before)).d
    for (let i = 1; i < phones.length; i++) await phones[i].next('question_open', before)
    played += 1
    await until(page, () => /^Schließen/.test(document.querySelector('[data-test="primary"] .hw-takt__words')?.innerText ?? ''))
    if (played === 3) {
      // Before its first answer the feed holds the last question's cards for it: out of
      // sight, taking no room, out of reach of the keyboard.
      await until(page, () => /Noch keine Rückmeldungen/.test(document.querySelector('[data-test="feed"]')?.innerText ?? ''))
      const held = await page.evaluate(() => {
        const feed = document.querySelector('[data-test="feed"]')
        const empty = [...feed.querySelectorAll('.hw-feed > div')].find((el) => /Noch keine Rückmeldungen/.test(el.textContent))
        return [...feed.querySelectorAll('.hw-card')].map((el) => {
          const box = el.getBoundingClientRect()
          return { height: box.height, below: box.bottom - empty.getBoundingClientRect().bottom, heard: !el.closest('[aria-hidden="true"]'), anew: !el.__hwBefore }
        })
      })
      assert.ok(held.length > 0, 'the last cards are held')
      // At most the feed's one gap below the message, whatever the number of cards held.
      assert.deepEqual(held.filter((h) => h.height !== 0 || h.below > 6.5 || h.heard || h.anew), [])
      // The keyboard goes from the feed's head past the held cards.
      await page.locator('[data-test="feed"] .hw-lpside__head').focus()
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab')
        assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.hw-card')), false, 'a held card took the focus')
      }
      await shot(page, 'live-next-empty')
    }
    await Promise.all(phones.map((ph, i) => ph.answer(opened.sq_id, answerFor(opened, i)).then((r) => sent.push({ client: ph.clientId, ...r }))))
    // The feed shows one card per phone, the status line the count.
    await until(page, (n) => document.querySelectorAll('[data-test="card"]').length === n, phones.length)
    await until(page, () => /6 ?\/ ?6/.test(document.querySelector('[data-test="submitted"]')?.textContent ?? ''))
    if (opened.qtype === 'open') {
      await shot(page, 'live-open-text')
      // Grade the first card by hand, exclude the second.
      const first = page.locator('[data-test="card"]').nth(0)
      await first.locator('[data-test="grade-btn"]').click()
      await page.locator('.q-dialog').getByLabel('Wertung', { exact: true }).fill('80')
      await page.locator('.q-dialog').getByRole('button', { name: 'Speichern' }).click()
      await first.locator('[data-test="grade"]').waitFor()
      assert.equal(await first.locator('[data-test="grade"]').innerText(), '80 %')
      const second = page.locator('[data-test="card"]').nth(1)
      await second.locator('[data-test="exclude-btn"]').click()
      await second.getByText('ausgeschlossen').waitFor()
      await shot(page, 'live-graded')
    }
    await press() // close
    await until(page, () => !/^Schließen/.test(document.querySelector('[data-test="primary"] .hw-takt__words')?.innerText ?? ''))
    if (/Runde 2/.test(await primary())) {
      await shot(page, 'live-discussion')
      continue
    }
    if (/^Auflösen/.test(await primary())) {
      await press()
      await until(page, () => /^Auflösung/.test(document.querySelector('[data-test="wall-text"] span')?.innerText ?? ''))
      if (played === 2) await shot(page, 'live-revealed')
    }
  }
  assert.equal(played, LECTURE.length + 1, 'every question and the second round were played')
  assert.match(await primary(), /Nächste Frage/)
  await shot(page, 'live-all-played')

  // Suspend: the page goes back; resumed, it shows the same session with every row played.
  const code = join_.code
  const sid = (await invoke('session_current')).session_id
  await page.getByRole('button', { name: 'Unterbrechen' }).first().click()
  await page.locator('.q-dialog').getByRole('button', { name: 'Unterbrechen' }).click()
  await until(page, () => !location.hash.includes('/cockpit/live'))
  const paused = await invoke('session_suspended_list')
  assert.ok(paused.some((s) => s.id === sid && s.done_count === LECTURE.length + 1), JSON.stringify(paused))
  await invoke('session_resume', { sessionId: sid, relayUrl: null, saal: false })
  await page.evaluate(() => (location.hash = '/cockpit/live'))
  await page.waitForSelector('[data-test="primary"]')
  await until(page, (c) => document.querySelector('[data-test="join-code"]')?.textContent?.includes(c), code)
  await until(page, (n) => document.querySelectorAll('[data-test="rows"] .hw-row--revealed, [data-test="rows"] .hw-row--closed').length >= n, LECTURE.length)
  await shot(page, 'live-resumed')

  // End: the notice offers the analysis.
  await page.getByRole('button', { name: 'Beenden' }).first().click()
  await page.locator('.q-dialog').getByRole('button', { name: 'Beenden' }).click()
  await page.getByText('Session beendet.').waitFor()
  await shot(page, 'live-ended')
  assert.equal(await invoke('session_current'), null)

  // The store holds exactly the acknowledged answers (a session numbers its questions from 1
  // in session order).
  const db = findDb(APP_DIR)
  assert.ok(db, 'the database file')
  const rows = JSON.parse(
    execFileSync('sqlite3', ['-json', db, `SELECT sp.client_id AS client, q.sort_order + 1 AS sq, a.payload_json AS payload FROM answers a JOIN session_participants sp ON sp.id = a.session_participant_id JOIN session_questions q ON q.id = a.session_question_id WHERE sp.session_id = ${sid}`], {
      encoding: 'utf8',
    }) || '[]',
  )
  const key = (r) => `${r.client}|${r.sq}`
  const stored = new Map(rows.map((r) => [key(r), JSON.parse(r.payload)]))
  assert.equal(stored.size, sent.length)
  for (const s of sent) assert.deepEqual(stored.get(`${s.client}|${s.sq_id}`), s.payload, key({ client: s.client, sq: s.sq_id }))
  assert.equal(sent.length, phones.length * (LECTURE.length + 1))
  assert.deepEqual(refused, [])
  assert.deepEqual(errors, [])
  for (const ph of phones) ph.close()
  await context.close()
})

test('a session from a playlist: its tree in the column, priorities in play, planned time on the ring, a question and the exit ticket appended', async () => {
  const { page, errors, context } = await lecturer({ width: 1600, height: 900 })
  await page.goto(address)
  await page.waitForSelector('[data-screen="start"]')
  await page.evaluate(() => {
    localStorage.setItem('ui.experte', '1')
    localStorage.setItem('session.prios', '12')
  })
  await page.reload()
  await page.waitForSelector('[data-screen="start"]')
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
  const root = await invoke('playlist_create', { parentId: null, name: 'Vorlesung 5' })
  await invoke('playlist_add_questions', { playlistId: root, questionIds: [12, 22, 13] })
  // A section whose question is not asked at the start: a ghost in the column.
  const later = await invoke('playlist_create', { parentId: root, name: 'Vertiefung' })
  await invoke('playlist_add_questions', { playlistId: later, questionIds: [14] })
  const items = (await invoke('playlist_tree', { rootId: root })).items
  const itemOf = (q) => items.find((i) => i.question_id === q).id
  // The open question is "Kann": with only "Muss" and "Soll" in play it is passed over.
  await invoke('playlist_items_set_priority', { ids: [itemOf(22)], priority: 3 })
  await invoke('session_prepare', { joinMode: 'anonymous', questionIds: [12, 22, 13], playlistItemIds: [12, 22, 13].map(itemOf), playlistId: root, questionLang: 'de' })
  await page.evaluate(() => (location.hash = '/cockpit/live'))
  await page.waitForSelector('[data-test="primary"]')
  await page.getByText('Vorlesung 5').first().waitFor()
  const words = () => page.locator('[data-test="primary"] .hw-takt__words').innerText()
  const press = async () => {
    // A loaded machine may still hold the last press's lock or the action's own disable.
    await until(page, () => {
      const b = document.querySelector('[data-test="primary"]')
      return b && !b.disabled && !b.classList.contains('disabled') && b.getAttribute('aria-disabled') !== 'true'
    })
    await page.evaluate(() => document.activeElement?.blur?.())
    await page.keyboard.press('Space')
    await new Promise((r) => setTimeout(r, 750))
  }
  // The column shows the session inside the playlist's tree.
  await page.locator('[data-test="tree-rows"] [data-type="ghost"]').first().waitFor()
  assert.equal(await page.locator('[data-test="tree-rows"] [data-type="live"]').count(), 3)
  await until(page, () => document.querySelectorAll('[data-test="tree-rows"] .hw-tree-row--out').length === 1)

  // The timer takes the planned time of what comes next, and the ring counts it down.
  await page.locator('[data-test="timer"]').click()
  await until(page, () => document.querySelector('input[aria-label="Dauer"]')?.value === '0:30')
  await press()
  await page.locator('[data-test="ring"]').waitFor()
  const ring = await page.locator('[data-test="ring"]').getAttribute('aria-label')
  // The snapshot's clock is read when it arrives, so its travel time may show as one second more.
  assert.match(ring, /^0:(2\d|3[01])$/)
  await shot(page, 'live-playlist-ring')
  // No title runs under its figures at the widths the cockpit is used at.
  for (const width of [1280, 1920, 1600]) {
    await page.setViewportSize({ width, height: 900 })
    await until(page, (w) => window.innerWidth === w, width)
    assert.deepEqual(await overlappingRows(page), [], `at ${width} px`)
  }
  await press() // close
  await until(page, async () => true)
  if (/^Auflösen/.test(await words())) await press()
  // Next is the "Soll" question after the passed-over "Kann" one.
  assert.match(await page.locator('[data-test="primary"] .hw-takt__second').innerText(), /Ein Wort zum Semester/)

  // The exit ticket goes into the section for questions added later and into the session.
  const before = await page.locator('[data-test="tree-rows"] [data-type="live"]').count()
  await page.getByRole('button', { name: 'Fragen nachlegen …' }).click()
  await page.getByText('Abschluss-Ticket anhängen').click()
  await page.getByText(/in die Session aufgenommen/).first().waitFor()
  await until(page, (n) => document.querySelectorAll('[data-test="tree-rows"] [data-type="live"]').length > n, before)
  const tree = await invoke('playlist_tree', { rootId: root })
  assert.ok(tree.nodes.some((n) => n.name === 'Nachgelegt' && n.parent_id === root))
  await shot(page, 'live-playlist-ticket')

  // The ghost of the section goes into the running session from its row.
  const ghost = `[data-test="tree-rows"] [data-key="i${itemOf(14)}"]`
  await page.locator(`${ghost} .q-btn`).last().click()
  await page.locator('.q-menu .q-item').filter({ hasText: 'Diese Frage nachlegen' }).click()
  await page.locator(ghost).waitFor({ state: 'detached' })
  // The session's own rows hold it now, under its playlist item.
  const sid = (await invoke('session_current')).session_id
  const asked = JSON.parse(execFileSync('sqlite3', ['-json', findDb(APP_DIR), `SELECT question_id AS q, playlist_item_id AS item FROM session_questions WHERE session_id = ${sid}`], { encoding: 'utf8' }) || '[]')
  assert.ok(asked.some((r) => r.q === 14 && r.item === itemOf(14)), JSON.stringify(asked))
  await until(page, (key) => !!document.querySelector(`[data-test="tree-rows"] .hw-tree-row--live-active[data-type="live"]`) && !document.querySelector(key), ghost)
  await shot(page, 'live-playlist-appended')
  await invoke('session_end')
  assert.deepEqual(errors, [])
  await context.close()
})

test('appending while a session runs: from the pool, from another playlist, and a random run that draws a question of a section outside the session', async () => {
  const { page, errors, context } = await lecturer({ width: 1600, height: 900 })
  await page.goto(address)
  await page.waitForSelector('[data-screen="start"]')
  await page.evaluate(() => localStorage.setItem('ui.experte', '1'))
  await page.reload()
  await page.waitForSelector('[data-screen="start"]')
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
  const root = await invoke('playlist_create', { parentId: null, name: 'Vorlesung 7' })
  await invoke('playlist_add_questions', { playlistId: root, questionIds: [12] })
  // A section none of whose questions is asked at the start: the random run draws from it.
  const drawn = await invoke('playlist_create', { parentId: root, name: 'Zufallsrunde' })
  await invoke('playlist_add_questions', { playlistId: drawn, questionIds: [13, 14] })
  const other = await invoke('playlist_create', { parentId: null, name: 'Reserve' })
  await invoke('playlist_add_questions', { playlistId: other, questionIds: [21, 22] })
  const itemOf = async (q, parent) => (await invoke('playlist_tree', { rootId: root })).items.find((i) => i.question_id === q && (parent === undefined || i.playlist_id === parent))?.id
  await invoke('session_prepare', { joinMode: 'anonymous', questionIds: [12], playlistItemIds: [await itemOf(12)], playlistId: root, questionLang: 'de' })
  await page.evaluate(() => (location.hash = '/cockpit/live'))
  await page.waitForSelector('[data-test="primary"]')
  await page.locator('[data-test="tree-rows"] [data-type="ghost"]').nth(1).waitFor()
  const sid = (await invoke('session_current')).session_id
  const asked = () =>
    JSON.parse(execFileSync('sqlite3', ['-json', findDb(APP_DIR), `SELECT question_id AS q, playlist_item_id AS item FROM session_questions WHERE session_id = ${sid} ORDER BY sort_order`], { encoding: 'utf8' }) || '[]')
  const liveRows = () => page.locator('[data-test="tree-rows"] [data-type="live"]').count()
  const firstKey = await page.locator('[data-test="tree-rows"] [data-type="live"]').first().getAttribute('data-key')

  // Random from the section: its first draw is a ghost, appended to the session and up next.
  await page.locator(`[data-test="tree-rows"] [data-key="n${drawn}"] button`).filter({ hasText: 'casino' }).click()
  await page.locator('.q-menu .q-item').filter({ hasText: 'Zufällig bis Stopp' }).click()
  await page.locator('.q-chip').filter({ hasText: 'Zufall aus Zufallsrunde · 0 gespielt' }).waitFor()
  await until(page, () => document.querySelectorAll('[data-test="tree-rows"] [data-type="live"]').length === 2)
  const afterDraw = asked()
  assert.equal(afterDraw.length, 2, JSON.stringify(afterDraw))
  const pickedQ = afterDraw[1].q
  assert.ok([13, 14].includes(pickedQ), JSON.stringify(afterDraw))
  assert.equal(afterDraw[1].item, await itemOf(pickedQ, drawn), 'under its own playlist item')
  const nextRow = page.locator('[data-test="tree-rows"] .hw-tree-row--next[data-type="live"]')
  await until(page, (k) => !!document.querySelector('[data-test="tree-rows"] .hw-tree-row--next[data-type="live"]') && !document.querySelector(`[data-test="tree-rows"] .hw-tree-row--next[data-key="${k}"]`), firstKey)
  assert.equal(await nextRow.count(), 1)
  // The question left in the section is still a ghost.
  assert.equal(await page.locator(`[data-test="tree-rows"] [data-key="i${await itemOf(pickedQ === 13 ? 14 : 13, drawn)}"][data-type="ghost"]`).count(), 1)
  await shot(page, 'live-append-random')
  await page.locator('.q-chip').filter({ hasText: 'Zufall aus' }).locator('.q-chip__icon--remove').click()

  // From the pool: a question of a sample topic that the playlist does not hold.
  // A topic at the top of the tree, so that the dialog shows it without unfolding.
  const all = await invoke('topics_tree')
  const topics = all.filter((t) => !t.archived && t.question_count > 0 && (t.parent_id ?? null) === null).sort((a, b) => (b.name === 'Kunstgeschichte') - (a.name === 'Kunstgeschichte'))
  let topic = null
  let poolQ = null
  for (const t of topics) {
    const qs = await invoke('question_search', { filter: { query: '', topic_id: t.id, topic_recursive: false, qtype: null, include_archived: false } })
    const q = qs.find((x) => ![12, 13, 14, 21, 22].includes(x.id))
    if (q) {
      topic = t
      poolQ = q
      break
    }
  }
  assert.ok(poolQ, 'a sample question outside the playlist')
  const before = await liveRows()
  await page.getByRole('button', { name: 'Fragen nachlegen …' }).click()
  await page.locator('[data-action="add-pool"]').click()
  await page.locator('[data-hw="topic-tree"] .q-tree__node-header').filter({ hasText: topic.name }).first().click()
  await page.locator(`.q-dialog [data-question="${poolQ.id}"]`).click()
  await page.locator('[data-hw="add-ok"]').click()
  await page.locator('.q-dialog').waitFor({ state: 'detached' })
  await page.getByText('1 Frage in die Session aufgenommen').first().waitFor()
  await until(page, (n) => document.querySelectorAll('[data-test="tree-rows"] [data-type="live"]').length === n, before + 1)
  const section = (await invoke('playlist_tree', { rootId: root })).nodes.find((n) => n.name === 'Nachgelegt' && n.parent_id === root)
  assert.ok(section, 'the section for questions added later')
  const afterPool = asked()
  assert.deepEqual(afterPool.at(-1), { q: poolQ.id, item: await itemOf(poolQ.id, section.id) })
  await page.locator(`[data-test="tree-rows"] [data-key="n${section.id}"]`).waitFor()

  // From another playlist: its questions in their order, into the same section and the session.
  await page.getByRole('button', { name: 'Fragen nachlegen …' }).click()
  await page.locator('[data-action="add-playlist"]').click()
  const picker = page.locator('[data-hw="playlist-picker"]')
  await picker.locator('[data-hw="picker-select"]').click()
  await page.keyboard.type('Reserve')
  await page.locator('.q-menu .q-item').filter({ hasText: 'Reserve' }).first().click()
  await picker.locator('[data-hw="picker-ok"]').click()
  await picker.waitFor({ state: 'detached' })
  await page.getByText('2 Fragen in die Session aufgenommen').first().waitFor()
  await until(page, (n) => document.querySelectorAll('[data-test="tree-rows"] [data-type="live"]').length === n, before + 3)
  const afterPlaylist = asked()
  assert.deepEqual(afterPlaylist.slice(-2), [
    { q: 21, item: await itemOf(21, section.id) },
    { q: 22, item: await itemOf(22, section.id) },
  ])
  assert.equal(afterPlaylist.length, 5)
  // The other playlist stays as it was.
  assert.deepEqual((await invoke('playlist_tree', { rootId: other })).items.map((i) => i.question_id).sort(), [21, 22])
  await shot(page, 'live-append-playlist')
  await invoke('session_end')
  assert.deepEqual(errors, [])
  await context.close()
})

test('a grade typed while another question opens from outside is sent as typed, for the answer it was typed for', async () => {
  const { page, errors, context } = await lecturer({ width: 1600, height: 900 })
  await page.goto(address)
  await page.waitForSelector('[data-screen="start"]')
  await page.evaluate(() => {
    localStorage.setItem('ui.experte', '1')
    localStorage.setItem('live.feedOpen', '1')
  })
  await page.reload()
  await page.waitForSelector('[data-screen="start"]')
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
  let openId = null
  for (const id of LECTURE) if (!openId && (await invoke('question_get', { id })).qtype === 'open') openId = id
  const join_ = await invoke('session_prepare', { joinMode: 'named', questionIds: [openId], questionLang: 'de' })
  await page.evaluate(() => (location.hash = '/cockpit/live'))
  await page.waitForSelector('[data-test="primary"]')
  const phones = [await phone(join_.port, join_.code, { name: 'Ada' }), await phone(join_.port, join_.code, { name: 'Ben' })]
  await until(page, () => document.querySelector('[data-test="connected"]')?.textContent?.trim() === '2')
  await until(page, () => {
    const b = document.querySelector('[data-test="primary"]')
    return b && !b.disabled && b.getAttribute('aria-disabled') !== 'true'
  })
  await page.evaluate(() => document.activeElement?.blur?.())
  await page.keyboard.press('Space')
  const opened = (await phones[0].next('question_open', 0)).d
  await Promise.all(phones.map((ph, i) => ph.answer(opened.sq_id, { text: `Antwort ${i + 1}` })))
  await until(page, () => document.querySelectorAll('[data-test="card"]').length === 2)

  const first = page.locator('[data-test="card"]').nth(0)
  await first.locator('[data-test="grade-btn"]').click()
  const dialog = page.locator('.q-dialog')
  await dialog.getByLabel('Wertung', { exact: true }).fill('80')
  // From the remote: the question is closed and a poll asked at once.
  const seen = phones[0].seen.length
  await invoke('session_close_question', { sqId: opened.sq_id })
  const poll = await invoke('session_add_instant_question', { qtype: 'poll', title: 'Zwischenfrage', choiceCount: 2, choiceTexts: null })
  await invoke('session_open_question', { sqId: Number(poll), timerS: null })
  await phones[0].next('question_open', seen)
  await until(page, () => document.querySelectorAll('[data-test="card"]').length === 0)
  const sent = page.waitForRequest((r) => r.url().endsWith('/ipc/session_grade_answer'))
  await dialog.getByRole('button', { name: 'Speichern' }).click()
  const args = JSON.parse((await sent).postData())
  assert.deepEqual([args.sqId, args.grade], [opened.sq_id, 80])
  await invoke('session_end')
  assert.deepEqual(errors, [])
  for (const ph of phones) ph.close()
  await context.close()
})
