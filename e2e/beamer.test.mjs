// The projector's wall against the real headless process, with phones that join and answer
// through its participant server: every view of the wall appears at 1920 by 1080 while its
// condition holds; direction from the live page (its control dialog and mirror) reaches the
// wall; mirrors and the overlay's large mode leave no subscription behind when they close.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { closeBrowser, lecturer, serveDist, shot, startCockpit, until } from './cockpit-lib.mjs'
import { chromiumOnce } from './host.mjs'
import { phone } from './phones.mjs'

let cockpit
const withProcess = () => {
  before(async () => {
    cockpit ??= await startCockpit()
  })
}
after(async () => {
  await closeBrowser()
  cockpit?.stop()
})

const wait = (ms) => new Promise((r) => setTimeout(r, ms))
const viewOf = (page) => page.evaluate(() => document.querySelector('[data-screen="beamer"]')?.dataset.view ?? null)
const waitView = async (page, view) => {
  try {
    await until(page, (v) => document.querySelector('[data-screen="beamer"]')?.dataset.view === v, view)
  } catch {
    assert.fail(`the wall shows ${await viewOf(page)} instead of ${view}`)
  }
}
// Every text of the wall inside the window: nothing cut off at the edges.
const cutOff = (page) =>
  page.evaluate(() => {
    const out = []
    const W = innerWidth
    for (const el of document.querySelectorAll('.hw-b-view *')) {
      if (!el.childNodes.length || ![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue
      const r = el.getBoundingClientRect()
      if (r.width && (r.left < -1 || r.right > W + 1)) out.push(el.textContent.trim().slice(0, 40))
    }
    return out
  })

async function open(context, address, hash, size) {
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  if (size) await page.setViewportSize(size)
  await page.goto(address)
  await page.waitForSelector('[data-screen="start"]')
  if (hash) await page.evaluate((h) => (location.hash = h), hash)
  return { page, errors }
}

describe('the wall during a session with phones', () => {
  withProcess()
  test('every view appears when its condition holds, and direction reaches it', async () => {
    const { page: lect, context, errors } = await lecturer({ width: 1600, height: 900 })
    await lect.goto(cockpit.address)
    await lect.waitForSelector('[data-screen="start"]')
    await lect.evaluate(() => localStorage.setItem('ui.experte', '1'))
    await lect.reload()
    await lect.waitForSelector('[data-screen="start"]')
    const invoke = (name, args = {}) => lect.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
    const emit = (event, payload) => lect.evaluate(([e, p]) => window.__hwShellBridge.emit(e, p), [event, payload])
    await lect.evaluate(() => {
      window.__snap = {}
      window.__hwShellBridge.listen('session://state', (e) => Object.assign(window.__snap, e.payload))
    })
    const snap = () => lect.evaluate(() => window.__snap)

    // The sample playlist with a question block: a warm-up, the block, and more questions.
    const roots = await invoke('playlist_roots')
    const root = roots.find((r) => /Elektrotechnik/.test(r.name))
    assert.ok(root, 'the sample playlist is there')
    const tree = await invoke('playlist_tree', { rootId: root.id })
    const block = tree.nodes.find((n) => n.kind === 'complex')
    const order = [...tree.nodes].filter((n) => n.parent_id === root.id).sort((a, b) => a.sort_order - b.sort_order)
    const items = order.flatMap((n) => tree.items.filter((i) => i.playlist_id === n.id).sort((a, b) => a.sort_order - b.sort_order))
    const peer = items.find((i) => i.qtype === 'mc_single' && i.playlist_id !== block.id)
    assert.ok(peer, 'a single-choice question for two rounds')
    const join = await invoke('session_prepare', {
      joinMode: 'named',
      questionIds: items.map((i) => i.question_id),
      playlistItemIds: items.map((i) => i.id),
      peerInstructionIds: [peer.question_id],
      questionLang: 'de',
    })

    const { page: wall, errors: wallErrors } = await open(context, cockpit.address, '/beamer', { width: 1920, height: 1080 })
    await wall.waitForSelector('[data-screen="beamer"]')
    const seen = new Set()
    const look = async (view, name = view) => {
      await waitView(wall, view)
      await wait(700)
      seen.add(view)
      assert.deepEqual(await cutOff(wall), [], `nothing cut off on ${name}`)
      await wall.screenshot({ path: `${process.env.HW_E2E_OUT ?? 'e2e-output'}/cockpit/beamer-${name}.png` })
    }

    // 16: the join screen with the session's code and QR.
    await look('lobby')
    await until(wall, () => !!document.querySelector('.hw-b-join__qr svg, .hw-b-two svg'))
    assert.equal(await wall.locator('[data-test="join-code"]').innerText(), join.code)
    const phones = []
    for (let i = 0; i < 4; i++) phones.push(await phone(join.port, join.code, { name: `Person ${i + 1}` }))
    await until(wall, () => /4 sind dabei/.test(document.querySelector('[data-test="joined"]')?.textContent ?? ''))
    await shot(wall, 'beamer-lobby-joined')

    const entries = async () => (await snap()).playlist ?? []
    const sqOf = async (questionId, round = null) => (await entries()).find((e) => e.question_id === questionId && (round === null || e.round === round)).sq_id
    const answerAll = async (sqId, payload) => Promise.all(phones.map((ph) => ph.answer(sqId, payload(ph))))
    const choicesOf = async () => (await snap()).active?.options?.choices ?? []

    // 13: the question while the hall answers, with the countdown ring and the corner QR.
    const r1 = await sqOf(peer.question_id, 1)
    await invoke('session_open_question', { sqId: r1, timerS: 120 })
    await look('question')
    await until(wall, () => !!document.querySelector('[data-test="ring"]') && !!document.querySelector('[data-test="corner-qr"] svg'))
    const choice = (await choicesOf())[0].id
    await answerAll(r1, () => ({ choice }))
    await until(wall, () => /✓ 4 von 4/.test(document.querySelector('[data-test="footer"]')?.textContent ?? ''))
    await shot(wall, 'beamer-question')

    // 14: closing round 1 while its twin waits shows the discussion slide.
    await invoke('session_close_question', { sqId: r1 })
    await look('discussion')

    // 13 closed, then 15: the second round, closed and revealed.
    const r2 = await sqOf(peer.question_id, 2)
    await invoke('session_open_question', { sqId: r2, timerS: null })
    await waitView(wall, 'question')
    await answerAll(r2, () => ({ choice }))
    await invoke('session_close_question', { sqId: r2 })
    await until(wall, () => /Abgaben geschlossen/.test(document.querySelector('[data-test="footer"]')?.textContent ?? ''))
    await shot(wall, 'beamer-closed')
    await invoke('session_reveal', { sqId: r2 })
    await look('result')
    await until(wall, () => /4 Antworten/.test(document.querySelector('[data-test="result-meta"]')?.textContent ?? ''))
    if (String((await snap()).revealed?.solution_md ?? '').trim()) {
      await emit('session://beamer_solution', { show: true })
      await until(wall, () => !!document.querySelector('[data-test="solution"]'))
      await shot(wall, 'beamer-result-solution')
      await emit('session://beamer_solution', { show: false })
    }

    // 6, 7, 8: what the lecturer puts on the wall from the feed and the block.
    await emit('session://beamer_answer', { text: 'Der Strom ist **überall gleich**.', label: 'Person 2', index: 1, total: 4 })
    await look('answer')
    await emit('session://beamer_clusters', { title: 'Begründungen', groups: [{ name: 'Formel', count: 3 }, { name: 'Gefühl', count: 1 }], ungrouped: 0 })
    await look('clusters')
    await emit('session://beamer_scenario', { title: 'Der Spannungsteiler', text: 'Rechnen Sie mit den Werten der Schaltung.' })
    await look('scenario')
    await emit('session://beamer_clear', {})
    await waitView(wall, 'result')

    // 12: the question block, its preamble and then its task list.
    const unitId = (await entries()).find((e) => e.complex_id !== null).complex_id
    await invoke('session_open_unit', { complexId: unitId, timerS: 300 })
    await look('unit', 'unit-preamble')
    await emit('session://beamer_unit', { mode: 'tasks' })
    await until(wall, () => !!document.querySelector('.hw-b-tasks li'))
    await shot(wall, 'beamer-unit-tasks')
    await invoke('session_close_unit', { complexId: unitId })
    await until(wall, () => document.querySelector('[data-screen="beamer"]')?.dataset.view !== 'unit')

    // 10: the participant board, then the group board of a group round.
    await emit('session://beamer_people', { show: true, mode: 'all' })
    await look('board', 'board-all')
    await emit('session://beamer_people', { show: false, mode: 'all' })
    await invoke('session_groups_plan', { nGroups: 2, groupSize: null, rounds: 1, scope: null })
    await invoke('session_groups_round', { round: 1 })
    await until(lect, () => (window.__snap.group_phase?.groups?.length ?? 0) === 2)
    await emit('session://beamer_groups_show', {})
    await look('board', 'board-groups')
    await until(wall, () => document.querySelectorAll('.hw-b-card').length >= 2)

    // 11: stations for the groups; their task shows on the group board too.
    await invoke('session_open_stations', { assignments: [[unitId, 0], [unitId, 1]], timerS: 300 })
    await look('stations')
    await until(wall, () => !!document.querySelector('[data-test="ring"]'))
    await emit('session://beamer_groups_show', {})
    await until(wall, () => !!document.querySelector('[data-test="tasks"]'))
    await shot(wall, 'beamer-board-tasks')
    await emit('session://beamer_people', { show: false, mode: 'groups' })
    await invoke('session_close_stations')
    await until(wall, () => /Abgaben geschlossen/.test(document.body.textContent))

    // 9: the groups' answers to one question side by side.
    const answerable = ['mc_single', 'mc_multi', 'poll', 'poll_multi', 'numeric', 'estimate', 'open']
    const more = (await entries()).find((e) => e.status === 'queued' && (e.round ?? 1) === 1 && e.complex_id === null && answerable.includes(e.qtype))
    await invoke('session_open_question', { sqId: more.sq_id, timerS: null })
    await waitView(wall, 'question')
    // The wall and the live page hear the state each on its own: the page's copy may come later.
    await until(lect, (sq) => window.__snap.active?.sq_id === sq, more.sq_id)
    const q = (await snap()).active
    const payload = ['mc_multi', 'poll_multi'].includes(q.qtype)
      ? { choices: [q.options.choices[0].id] }
      : q.options?.choices?.length
        ? { choice: q.options.choices[0].id }
        : q.qtype === 'numeric' || q.qtype === 'estimate'
          ? { value: 3 }
          : { text: 'Kirchhoff' }
    // One answer per group counts; a second member's may be refused.
    await Promise.allSettled(phones.map((ph) => ph.answer(more.sq_id, payload)))
    await until(lect, (sq) => (window.__snap.group_answers?.[String(sq)]?.length ?? 0) > 0, more.sq_id)
    await emit('session://beamer_compare', { sq_id: more.sq_id, title: q.title })
    await look('compare')
    await emit('session://beamer_compare', { sq_id: null })
    await invoke('session_close_question', { sqId: more.sq_id })
    await invoke('session_groups_end')

    // 5: a plain pause and a talk pause with the join block.
    await invoke('session_pause', { paused: true, talk: false })
    await look('pause', 'pause-plain')
    await invoke('session_pause', { paused: true, talk: true })
    await until(wall, () => !!document.querySelector('[data-test="joined"]'))
    await shot(wall, 'beamer-pause-talk')
    await invoke('session_pause', { paused: false, talk: false })

    // 1: a random pick, shown for five seconds.
    await invoke('session_pick', { onlyAnsweredActive: false })
    await look('picked')
    await until(wall, () => document.querySelector('[data-screen="beamer"]')?.dataset.view !== 'picked', null, { timeout: 8000 })

    // 2: an audience question put on the wall.
    await invoke('session_qa_set', { enabled: true, moderated: false, allAllowed: true })
    phones[0].send('qa_ask', { text: 'Warum teilt sich die Spannung?' })
    const qaItem = (await until(lect, () => (window.__snap.qa?.items?.[0] ? { id: window.__snap.qa.items[0].id } : null))).id
    await invoke('session_qa_action', { id: qaItem, action: 'show' })
    await look('qa')
    await invoke('session_qa_action', { id: qaItem, action: 'unshow' })

    // 3: the podium; 4: the farewell after the end.
    await invoke('session_podium', { show: true, names: true })
    await look('podium')
    await invoke('session_podium', { show: false })

    // Direction from the live page: its control dialog zooms the wall, whose report comes back.
    await lect.evaluate(() => (location.hash = '/cockpit/live'))
    await lect.waitForSelector('[data-test="regie-open"]')
    await lect.locator('[data-test="regie-open"]').click()
    await lect.waitForSelector('[data-test="regie"] [data-test="mirror"] iframe')
    await lect.evaluate(() => document.activeElement?.blur?.())
    await lect.keyboard.press('+')
    await until(wall, () => document.querySelector('.hw-stage')?.style.transform === 'scale(1.25)')
    await until(lect, () => /125 %/.test(document.querySelector('[data-test="regie-zoom"]')?.textContent ?? ''))
    await lect.bringToFront()
    await shot(lect, 'beamer-regie')
    // A page behind another takes no screenshot: the wall comes to the front again.
    await wall.bringToFront()
    await lect.keyboard.press('0')
    await until(wall, () => document.querySelector('.hw-stage')?.style.transform !== 'scale(1.25)')
    await lect.keyboard.press('Escape')

    await invoke('session_end')
    await look('farewell')
    for (const ph of phones) ph.close()

    const missing = ['picked', 'qa', 'podium', 'farewell', 'pause', 'answer', 'clusters', 'scenario', 'compare', 'board', 'stations', 'unit', 'question', 'discussion', 'result', 'lobby'].filter(
      (v) => !seen.has(v),
    )
    assert.deepEqual(missing, [], 'every view was on the wall')
    // Refused commands show as failed loads in the console; the pages handle them.
    assert.deepEqual([...errors.filter((e) => !/Failed to load resource/.test(e)), ...wallErrors], [])
    await context.close()
  })
})

describe('mirrors', () => {
  withProcess()
  test('twenty openings of the control dialog and of the large overlay leave no subscription behind', async () => {
    const { page: lect, context } = await lecturer({ width: 1280, height: 720 })
    await lect.goto(cockpit.address)
    await lect.waitForSelector('[data-screen="start"]')
    await lect.evaluate(() => localStorage.setItem('ui.experte', '1'))
    await lect.reload()
    await lect.waitForSelector('[data-screen="start"]')
    const invoke = (name, args = {}) => lect.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
    await invoke('session_prepare', { joinMode: 'anonymous', questionIds: [1, 12], questionLang: 'de' })
    await lect.evaluate(() => (location.hash = '/cockpit/live'))
    await lect.waitForSelector('[data-test="regie-open"]')
    // The wall line's own small mirror stays open throughout.
    await until(lect, () => document.querySelectorAll('[data-test="mirror"] iframe').length === 1)
    await until(lect, () => window.__hwSpiegelAbos?.offen() > 0)
    const base = await lect.evaluate(() => window.__hwSpiegelAbos.offen())
    for (let i = 0; i < 20; i++) {
      await lect.locator('[data-test="regie-open"]').click()
      await until(lect, (n) => window.__hwSpiegelAbos.offen() >= 2 * n, base)
      await lect.keyboard.press('Escape')
      await until(lect, () => !document.querySelector('[data-test="regie"]'))
    }
    await until(lect, (n) => window.__hwSpiegelAbos.offen() === n, base)
    // The dialog's mirror is laid out at the beamer's 16:9 in a 1280 by 720 window.
    await lect.locator('[data-test="regie-open"]').click()
    // Measured once the dialog's opening animation (a scale) and its size passes are over.
    const width = await until(lect, () => {
      const w = document.querySelector('[data-test="regie"] [data-test="mirror"]')?.getBoundingClientRect().width ?? 0
      const same = w > 0 && w === window.__mirrorW ? (window.__mirrorSame ?? 0) + 1 : 0
      window.__mirrorW = w
      window.__mirrorSame = same
      return same >= 6 ? w : null
    })
    assert.ok(width >= 320 && width <= 998, `mirror width ${width}`)
    await lect.keyboard.press('Escape')

    // The overlay page in its large mode, switched on and off twenty times.
    const { page: ovl } = await open(context, cockpit.address, '/overlay', { width: 800, height: 470 })
    await ovl.waitForSelector('[data-screen="overlay"]')
    // The mode comes as the shell sends it, from another window.
    const modus = (m) => lect.evaluate((x) => window.__hwShellBridge.emit('overlay://modus', x), m)
    for (let i = 0; i < 20; i++) {
      await modus('gross')
      await until(ovl, () => window.__hwSpiegelAbos?.offen() > 0)
      await modus('aus')
      await until(ovl, () => window.__hwSpiegelAbos.offen() === 0)
    }
    await modus('klein')
    await until(ovl, () => !!document.querySelector('[data-test="overlay-code"]'))
    await shot(ovl, 'overlay-klein')
    await invoke('session_end')
    await context.close()
  })
})

// The same pages without the process: the stub answers the commands and its events stay in
// the window, so a mirror frame (which borrows its parent's interface) hears them too.
describe('the wall in a plain browser', () => {
  let served
  before(async () => {
    served = await serveDist()
  })
  after(() => served?.close())

  async function stubPage(hash, viewport) {
    const context = await (await chromiumOnce()).newContext({ viewport, locale: 'de-DE' })
    const page = await context.newPage()
    const errors = []
    page.on('pageerror', (e) => errors.push(String(e)))
    await page.goto(served.url + hash)
    const emit = (event, payload) => page.evaluate(([e, p]) => window.__stubEmit(e, p), [event, payload])
    return { context, page, errors, emit }
  }
  const QR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>'
  const question = { sq_id: 1, title: 'Welcher Widerstand?', body_md: '', qtype: 'mc_single', options: { choices: [{ id: 'a', text_md: '6 Ω' }, { id: 'b', text_md: '24 Ω' }] } }

  test('talk pause, plain pause, discussion round and a second pick read as the wall should', async () => {
    // A mirror at the top level takes its join information from a hand-over.
    const { context, page, errors, emit } = await stubPage('/?stub#/beamer?spiegel=1', { width: 1920, height: 1080 })
    await page.waitForSelector('[data-screen="beamer"]')
    await emit('session://state', { phase: 'active', join_code: '4711', connected: 3, playlist: [{ sq_id: 1, status: 'open', answers: 1, round: null }], active: question })
    await emit('beamer://zustand', { qr: QR, joinUrl: 'http://hall/j', wifiSsid: 'Saal' })
    await until(page, () => !!document.querySelector('[data-test="corner-qr"]'))
    await emit('session://pause', { paused: true, talk: true })
    await until(page, () => document.querySelector('[data-screen="beamer"]').dataset.view === 'pause' && !!document.querySelector('[data-test="joined"]'))
    assert.match(await page.locator('.hw-b-view').innerText(), /iPhone: Kamera/)
    await emit('session://pause', { paused: true, talk: false })
    await until(page, () => !document.querySelector('[data-test="joined"]'))
    assert.doesNotMatch(await page.locator('.hw-b-view').innerText(), /iPhone: Kamera/)
    assert.match(await page.locator('.hw-b-view').innerText(), /Pause/)
    await emit('session://pause', { paused: false, talk: false })

    // A discussion round shows no code, QR or counts anywhere, the big QR included.
    await emit('session://state', { beamer_only: true })
    await emit('session://beamer_qr_big', { on: true })
    await until(page, () => !document.querySelector('[data-test="corner-qr"]') && !document.querySelector('[data-test="footer"]'))
    assert.equal(await page.locator('[data-test="big-qr"]').count(), 0)
    await emit('session://state', { beamer_only: false })
    await until(page, () => !!document.querySelector('[data-test="big-qr"]'))
    await emit('session://beamer_qr_big', { on: false })

    // A second pick within five seconds replaces the first and starts the time again.
    await emit('session://picked', { label: 'Ada' })
    await page.waitForTimeout(3000)
    await emit('session://picked', { label: 'Bo' })
    await page.waitForTimeout(3000)
    assert.equal(await page.locator('.hw-b-picked').innerText(), 'Bo')
    await until(page, () => document.querySelector('[data-screen="beamer"]').dataset.view === 'question', null, { timeout: 4000 })

    // A look-back over a curated answer hides it; taking the look-back off shows it again.
    await emit('session://beamer_answer', { text: 'Gut begründet', label: 'Ada', index: 1, total: 1 })
    await until(page, () => document.querySelector('[data-screen="beamer"]').dataset.view === 'answer')
    await emit('session://beamer_review', { ...question, sq_id: 9, chart: { kind: 'choices', choices: ['a', 'b'], counts: [2, 1] } })
    await until(page, () => document.querySelector('[data-screen="beamer"]').dataset.view === 'result')
    await emit('session://beamer_review', null)
    await until(page, () => document.querySelector('[data-screen="beamer"]').dataset.view === 'answer')
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('twenty openings of the control dialog and of the large overlay leave no subscription behind', async () => {
    const live = await stubPage('/?stub&experte=1#/cockpit/live', { width: 1280, height: 720 })
    await live.page.waitForSelector('[data-screen="live"]')
    await live.emit('session://state', {
      phase: 'active', join_code: '4711', connected: 3, active: question,
      playlist: [{ sq_id: 1, question_id: 1, status: 'open', answers: 1, round: null, title: 'Ohm', qtype: 'mc_single', complex_id: null, gone_answers: 0 }],
    })
    await live.page.waitForSelector('[data-test="regie-open"]')
    await until(live.page, () => document.querySelector('[data-test="mirror"] iframe')?.contentDocument?.querySelector('[data-screen="beamer"]'))
    await until(live.page, () => window.__hwSpiegelAbos?.offen() > 0)
    const base = await live.page.evaluate(() => window.__hwSpiegelAbos.offen())
    for (let i = 0; i < 20; i++) {
      await live.page.locator('[data-test="regie-open"]').click()
      await until(live.page, (n) => window.__hwSpiegelAbos.offen() === 2 * n, base)
      await live.page.keyboard.press('Escape')
      await until(live.page, (n) => !document.querySelector('[data-test="regie"]') && window.__hwSpiegelAbos.offen() === n, base)
    }
    assert.deepEqual(live.errors, [])
    await live.context.close()

    const ovl = await stubPage('/?stub#/overlay', { width: 800, height: 470 })
    await ovl.page.waitForSelector('[data-screen="overlay"]')
    for (let i = 0; i < 20; i++) {
      await ovl.emit('overlay://modus', 'gross')
      await until(ovl.page, () => document.querySelector('iframe')?.contentDocument?.querySelector('[data-screen="beamer"]') && window.__hwSpiegelAbos?.offen() > 0)
      await ovl.emit('overlay://modus', 'aus')
      await until(ovl.page, () => window.__hwSpiegelAbos.offen() === 0)
    }
    assert.deepEqual(ovl.errors, [])
    await ovl.context.close()
  })
})
