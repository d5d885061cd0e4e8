// A lecturer's first start against the real headless process, on an empty application folder:
// the invitation with the quick guide in between, the first-question trial on a phone, the
// session assistant from nothing to a running session a phone joins, and the start page's
// cards for a paused session, a package in the exchange folder (new here, and one coming back
// into the baton dialog) and an update feed; files opened while the invitation shows; the
// settings page's access key for the local interface.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { readdirSync, utimesSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { closeBrowser, lecturer, serveDist, shot, until } from './cockpit-lib.mjs'
import { phone } from './phones.mjs'
import { packageFromColleague, startProcess, tempDir } from './cockpit-process.mjs'

const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname

// The update feed: a newer version than the program's, served on the loopback.
const FEED = {
  version: '99.1.0',
  url: 'https://example.org/hallwerk/download',
  notes: 'Schnellere Auswertungen.',
  news: { de: 'https://example.org/hallwerk/neu', en: 'https://example.org/hallwerk/new' },
}

let feedServer
let lect
let page
let context
let errors
before(async () => {
  feedServer = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' })
    res.end(JSON.stringify(FEED))
  })
  await new Promise((r) => feedServer.listen(0, '127.0.0.1', r))
  lect = await startProcess('frame', { HW_UPDATE_URL: `http://127.0.0.1:${feedServer.address().port}/latest.json` })
  ;({ page, context, errors } = await lecturer({ locale: 'de-DE', width: 1440, height: 900, firstStart: true }))
  await page.goto(lect.address)
  await page.waitForSelector('[data-screen="start"]')
})
after(async () => {
  await context?.close()
  await closeBrowser()
  lect?.proc.kill('SIGTERM')
  feedServer?.close()
})

const call = (name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
// Quasar puts data attributes on the native input of its fields.
const input = (hw) => page.locator(`input[data-hw="${hw}"], [data-hw="${hw}"] input`).first()
const step = (p = page) => p.locator('[data-hw="trial"] .hw-trial').getAttribute('data-step')
async function joinInfo() {
  const s = await call('session_current')
  return { port: Number(new URL(s.join_url).port), code: s.code }
}

describe('the first start', () => {
  test('invites to the trial; the quick guide comes in between and hands back to the invitation', async () => {
    await page.waitForSelector('[data-hw="trial"]')
    assert.equal(await step(), 'einladung')
    await shot(page, 'frame-invitation')

    await page.locator('[data-hw="trial-guide"]').click()
    const guide = page.locator('[data-hw="workflow-help"] .hw-help')
    await guide.waitFor()
    assert.equal(await guide.getAttribute('data-list'), 'kurz')
    await until(page, () => !!document.querySelector('#hilfe-vorbereiten'))
    await shot(page, 'frame-quick-guide')

    await page.locator('[data-hw="help-switch"]').click()
    await until(page, () => document.querySelector('[data-hw="workflow-help"] .hw-help')?.getAttribute('data-list') === 'weitere')
    // The formula table renders its twelve examples.
    assert.equal(await page.locator('#hilfe-latex [data-hw="syntax-row"] .katex').count() >= 12, true)
    await page.locator('#hilfe-latex').scrollIntoViewIfNeeded()
    await shot(page, 'frame-more-options')

    await page.locator('[data-hw="help-close"]').click()
    await page.locator('[data-hw="trial"]').waitFor()
    assert.equal(await step(), 'einladung')
    assert.equal(await page.evaluate(() => localStorage.getItem('onboarding.done')), '1', 'closing the guide ends the onboarding')
  })

  test('the update feed shows its card on the start page', async () => {
    const card = page.locator('[data-hw="start-update"]')
    await card.waitFor()
    assert.match(await card.innerText(), /Version 99\.1\.0 von HallWerk ist verfügbar/)
    assert.match(await card.innerText(), /Schnellere Auswertungen/)
    assert.equal(await page.locator('[data-hw="update-news"]').count(), 1)
  })
})

describe('the first-question trial', () => {
  test('a poll on the lecturer’s own phone, its result, and on into the assistant', async () => {
    const pausedBefore = (await call('session_suspended_list')).length
    await page.locator('[data-hw="trial-go"]').click()
    // Without internet the placeholder relay does not answer: the trial runs locally.
    await until(page, () => document.querySelector('[data-hw="trial"] .hw-trial')?.getAttribute('data-step') === 'beitreten', null, { timeout: 30_000 })
    assert.match(await page.locator('[data-hw="trial-route"]').innerText(), /Kein Internet gefunden/)
    assert.match(await page.locator('[data-hw="trial-qr"]').innerHTML(), /<svg/)
    const current = await call('session_current')
    assert.equal(current.probe, true, 'the trial is a test run')
    await shot(page, 'frame-trial-qr')

    const { port, code } = await joinInfo()
    const ph = await phone(port, code)
    const opened = (await ph.next('question_open', 0, 15_000)).d
    assert.equal(await step(), 'antworten')
    assert.equal(opened.qtype, 'poll')
    assert.deepEqual(opened.options.choices.map((c) => c.text_md), ['Überraschend einfach', 'Geht so', 'Noch unklar'])
    await ph.answer(opened.sq_id, { choice: opened.options.choices[1].id })

    await until(page, () => document.querySelector('[data-hw="trial"] .hw-trial')?.getAttribute('data-step') === 'ergebnis', null, { timeout: 15_000 })
    const counts = await page.locator('[data-hw="trial-count"]').allInnerTexts()
    assert.deepEqual(counts, ['0', '1', '0'])
    assert.match(await page.locator('[data-hw="trial-result"]').innerText(), /Von Ihrem Klick bis zur Antwort: \d+:\d\d min/)
    await shot(page, 'frame-trial-result')
    ph.close()

    await page.locator('[data-hw="trial-assistant"]').click()
    await page.locator('[data-hw="assistant"]').waitFor()
    // Closing the trial ends its session; a test run leaves no paused session behind.
    for (let i = 0; i < 50 && (await call('session_current')) !== null; i++) await new Promise((r) => setTimeout(r, 100))
    assert.equal(await call('session_current'), null)
    assert.equal((await call('session_suspended_list')).length, pausedBefore)
  })
})

describe('the session assistant', () => {
  const EDITOR = '[data-dialog="question-editor"]'
  const field = (n) => page.locator(`${EDITOR} :is(input[data-field="${n}"], textarea[data-field="${n}"], [data-field="${n}"] input, [data-field="${n}"] textarea)`).first()
  let topicId

  test('from nothing: a first topic and question, no course, the playlist, a session a phone joins', async () => {
    const nameField = input('assistant-topic-name')
    await nameField.waitFor()
    assert.equal(await nameField.inputValue(), 'Erstes Thema', 'a lecturer without topics starts with a new one')
    assert.equal(await page.locator('[data-hw="assistant-next"]').isDisabled(), true)

    // The header of step 4 cannot be reached without a question.
    await page.locator('[data-hw="assistant"] .q-stepper__tab').nth(3).click()
    await page.locator('.q-notification').filter({ hasText: 'Dieser Schritt ist noch nicht vollständig' }).waitFor()

    await nameField.fill('Statik  Grundlagen')
    await page.locator('[data-hw="assistant-write"]').click()
    await page.waitForSelector(EDITOR)
    await page.click(`${EDITOR} [data-field="qtype"]`)
    await page.locator('.q-menu .q-item').filter({ hasText: 'Abstimmung' }).first().click()
    await field('title').fill('Vorwissen')
    await field('body').fill('Kennen Sie das Hebelgesetz?')
    await field('option-0').fill('Ja')
    await field('option-1').fill('Nein')
    await page.click(`${EDITOR} [data-action="editor-save"]`)
    await page.waitForSelector(EDITOR, { state: 'detached' })
    await page.locator('[data-hw="assistant"] [data-question]').first().waitFor()
    topicId = (await call('topics_tree')).find((t) => t.name === 'Statik Grundlagen')?.id
    assert.ok(topicId, 'the topic is created with the first question, its name trimmed')
    await shot(page, 'frame-assistant-1')

    await page.locator('[data-hw="assistant-next"]').click()
    await page.locator('[data-hw="assistant-names"]').waitFor()
    await shot(page, 'frame-assistant-2')
    await page.locator('[data-hw="assistant-next"]').click()
    const plName = input('assistant-playlist-name')
    await plName.waitFor()
    assert.equal(await plName.inputValue(), 'Statik Grundlagen')
    assert.match(await page.locator('[data-hw="assistant-count"]').innerText(), /1 von 1 Fragen/)
    await shot(page, 'frame-assistant-3')

    await page.locator('[data-hw="assistant-next"]').click()
    await page.locator('[data-hw="assistant-ready"]').waitFor()
    await until(page, () => !document.querySelector('[data-hw="assistant-route"] .q-spinner'), null, { timeout: 30_000 })
    assert.match(await page.locator('[data-hw="assistant-ready"]').innerText(), /bereit, mit einer Frage/)
    assert.match(await page.locator('[data-hw="assistant-route"]').innerText(), /im selben Netz/)
    await shot(page, 'frame-assistant-4')

    const roots = await call('playlist_roots')
    const root = roots.find((r) => r.topic_id === topicId)
    assert.ok(root, 'the playlist belongs to the topic')
    const tree = await call('playlist_tree', { rootId: root.id })
    assert.equal(tree.items.length, 1)

    const request = page.waitForRequest((r) => r.url().endsWith('/ipc/session_prepare'))
    await page.locator('[data-hw="assistant-start"]').click()
    const prepared = JSON.parse((await request).postData())
    assert.equal(prepared.playlistId, root.id)
    assert.deepEqual(prepared.playlistItemIds, [tree.items[0].id])
    assert.equal(prepared.joinMode, 'anonymous')
    assert.equal(prepared.probe, false)
    await page.waitForSelector('[data-screen="live"]')
    await page.locator('[data-hw="assistant"]').waitFor({ state: 'detached' })

    const { port, code } = await joinInfo()
    const ph = await phone(port, code)
    await until(page, () => document.querySelector('[data-test="connected"]')?.textContent?.trim() === '1', null, { timeout: 10_000 })
    await page.locator('.hw-nav__item--live').waitFor()
    await shot(page, 'frame-live')
    ph.close()
  })
})

describe('the start page cards', () => {
  test('a paused session shows with its playlist and can be taken up again', async () => {
    await call('session_suspend')
    await page.evaluate(() => (location.hash = '/cockpit'))
    const card = page.locator('[data-hw="start-suspended"]')
    await card.waitFor()
    assert.match(await card.innerText(), /Statik Grundlagen/)
    assert.match(await card.innerText(), /0 von 1 Fragen erledigt/)
    await page.locator('[data-hw="start-playlists"]').waitFor()
    assert.match(await page.locator('[data-hw="start-playlists"]').innerText(), /Statik Grundlagen\nals Nächstes: Statik Grundlagen/)
  })

  test('a colleague’s package in the exchange folder shows as a card', async () => {
    const folder = tempDir('hw-austausch-')
    await packageFromColleague(folder, 'Festigkeit')
    await call('austausch_ordner_set', { pfad: folder })

    // Showing the start page again reads the folder once more (the poll itself runs every 30 s).
    await page.evaluate(() => (location.hash = '/cockpit/settings'))
    await page.waitForSelector('[data-screen="settings"]')
    await page.evaluate(() => (location.hash = '/cockpit'))
    const card = page.locator('[data-hw="start-package"]')
    await card.waitFor({ timeout: 15_000 })
    assert.match(await card.innerText(), /Neue Fassung von Festigkeit/)
    assert.match(await card.innerText(), /Noch nicht hier vorhanden/)
    await page.locator('[data-hw="start-update"]').waitFor()
    await shot(page, 'frame-start-cards')

    await page.locator('[data-hw="update-hide"]').click()
    await page.locator('[data-hw="start-update"]').waitFor({ state: 'detached' })

    // Importing keeps the card's word: a topic of its own, not one below the first topic.
    await card.locator('[data-hw="package-take"]').click()
    await page.waitForSelector('[data-screen="pool"]')
    let imported
    for (let i = 0; i < 50 && !imported; i++) {
      imported = (await call('topics_tree')).find((x) => x.name === 'Festigkeit')
      if (!imported) await new Promise((r) => setTimeout(r, 100))
    }
    assert.equal(imported?.parent_id, null)
    assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(String(e))), [])
  })
})

describe('a package of a tree known here', () => {
  test('comes back from a colleague and is taken over in the baton dialog', async () => {
    const folder = tempDir('hw-zurueck-')
    const topic = await call('topic_create', { parentId: null, name: 'Kinematik', i18nJson: '{}' })
    const sent = await call('staffelstab_weitergeben', { art: 'topic', id: topic, partner: 'Kollegin', stab: true, path: join(folder, 'hin.hwx'), notes: false, ziel: null })
    const colleague = await startProcess('colleague-back')
    try {
      await colleague.call('transfer_import', { path: sent.pfad, targetTopicId: null })
      const theirs = (await colleague.call('topics_tree')).find((x) => x.name === 'Kinematik')
      await colleague.call('austausch_ordner_set', { pfad: folder })
      await colleague.call('staffelstab_weitergeben', { art: 'topic', id: theirs.id, partner: 'Ada', stab: true, path: null, notes: false, ziel: null })
    } finally {
      colleague.proc.kill('SIGTERM')
    }
    const past = new Date(Date.now() - 60_000)
    for (const f of readdirSync(folder)) utimesSync(join(folder, f), past, past)
    await call('austausch_ordner_set', { pfad: folder })

    await page.evaluate(() => (location.hash = '/cockpit/settings'))
    await page.waitForSelector('[data-screen="settings"]')
    await page.evaluate(() => (location.hash = '/cockpit'))
    const card = page.locator('[data-hw="start-package"]').filter({ hasText: 'Kinematik' })
    await card.waitFor({ timeout: 15_000 })
    assert.match(await card.innerText(), /Staffelstab/)
    await card.locator('.q-btn').filter({ hasText: 'Übernehmen' }).click()
    const dialog = page.locator('[data-dialog="stab-uebernehmen"]')
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /Übernehmen: Kinematik[\s\S]*Lauf 2/)
    await shot(page, 'frame-start-package-take-over')
    await page.click('[data-action="stab-take"]')
    await page.getByText(/Übernommen: \d+ neu, \d+ geändert, \d+ entfernt/).first().waitFor()
    await page.waitForSelector('[data-screen="pool"]')
    assert.deepEqual((await call('staffelstab_liste')).filter((e) => e.art === 'topic' && e.lokal_id === topic).map((e) => [e.inhaber, e.lauf]), [['ich', 2]])
  })
})

describe('the data-folder button against the process', () => {
  test('an empty folder opens the dialog by itself; setting it up saves this computer’s state there', async () => {
    const folder = tempDir('hw-datenordner-')
    const it = await startProcess('datenordner', { HALLWERK_DATA_DIR: folder })
    const own = await lecturer({ locale: 'de-DE', width: 1366, height: 800 })
    try {
      const p = own.page
      await p.goto(it.address)
      await p.waitForSelector('[data-screen="start"]')
      // Without the first-run invitation in front of it.
      await p.evaluate(() => localStorage.setItem('onboarding.done', '1'))
      await p.goto(it.address.replace(/#.*/, '#/cockpit'))
      await p.reload()
      const dialog = p.locator('[data-hw="datenordner-dialog"]')
      await dialog.waitFor({ timeout: 15_000 })
      assert.equal(await p.locator('[data-hw="datenordner-titel"]').innerText(), 'Datenordner noch leer')
      assert.ok((await dialog.innerText()).includes(folder), 'the dialog names the folder')
      assert.equal(await p.locator('[data-hw="datenordner-close"]').innerText(), 'Nur hier arbeiten')
      await shot(p, 'frame-datenordner-leer')

      await p.locator('[data-hw="datenordner-einrichten"]').click()
      const confirm = p.locator('.q-dialog').filter({ hasText: 'Datenordner einrichten' })
      await confirm.waitFor()
      assert.match(await confirm.innerText(), /Dieser Rechner enthält 0 Fragen in 0 Themen, 0 Kurse, 0 Sessions und 0 Playlists/)
      assert.match(await confirm.innerText(), /Achtung: Dieser Rechner enthält keine eigenen Inhalte/)
      await confirm.locator('.q-btn').filter({ hasText: 'Jetzt einrichten' }).click()
      await p.locator('.q-notification').filter({ hasText: 'Datenordner eingerichtet' }).waitFor()
      assert.equal((await it.call('datenordner_status')).lage, 'verbunden')
      assert.ok(readdirSync(folder).includes('hallwerk.db'), 'the state is saved into the folder')
      // Connected without a failed save is no warning: simple mode shows no button.
      await p.locator('[data-hw="datenordner"]').waitFor({ state: 'detached' })
    } finally {
      await own.context.close()
      it.proc.kill('SIGTERM')
    }
  })
})

// A conflict needs a second computer on the same folder; the conflict dialog and the merge
// report across one reload are checked against the stub's answers.
describe('the data-folder button with the stub', () => {
  test('a conflict opens the dialog by itself; merging reloads and reports once', async () => {
    const server = await serveDist()
    const own = await lecturer({ locale: 'de-DE', width: 1366, height: 800 })
    try {
      const p = own.page
      await p.goto(`${server.url}/?stub&datenordner=konflikt#/cockpit`)
      await p.evaluate(() => sessionStorage.setItem('stubData', JSON.stringify({ session_current: null })))
      await p.reload()
      const dialog = p.locator('[data-hw="datenordner-dialog"]')
      await dialog.waitFor()
      assert.equal(await p.locator('[data-hw="datenordner-titel"]').innerText(), 'Konflikt im Datenordner')
      assert.match(await dialog.innerText(), /hallwerk-konflikt-2026-12-16\.db/)
      for (const a of ['zusammenfuehren', 'diesenStand', 'ordnerStand']) assert.equal(await p.locator(`[data-hw="datenordner-${a}"]`).count(), 1, a)
      assert.equal(await p.locator('[data-hw="datenordner-close"]').innerText(), 'Später entscheiden')
      assert.equal(await p.locator('[data-hw="datenordner"]').getAttribute('data-lage'), 'konflikt')
      await shot(p, 'frame-datenordner-konflikt')

      await p.locator('[data-hw="datenordner-zusammenfuehren"]').click()
      const report = p.locator('.q-notification').filter({ hasText: 'Bestände zusammengeführt' })
      await report.waitFor({ timeout: 10_000 })
      assert.match(await report.innerText(), /Neu übernommen: 12 Fragen, 2 Themen, 0 Kurse, 0 Sessions, 0 Playlists und Abschnitte\. 45 Einträge gab es schon\. 1 Eintrag ließ sich nicht übernehmen/)
      await p.reload()
      await p.waitForSelector('[data-screen="start"]')
      await p.waitForTimeout(1500)
      assert.equal(await p.locator('.q-notification').filter({ hasText: 'Bestände zusammengeführt' }).count(), 0, 'shown after exactly one reload')

      // In simple mode a connected folder shows no button; a failed save makes it a warning.
      await p.goto(`${server.url}/?stub&datenordner=verbunden#/cockpit`)
      await p.reload()
      await p.waitForSelector('[data-screen="start"]')
      await p.waitForTimeout(800)
      assert.equal(await p.locator('[data-hw="datenordner"]').count(), 0)
    } finally {
      await own.context.close()
      await server.close()
    }
  })
})

describe('files opened during the first-run invitation', () => {
  test('take the lecturer to the pool and leave the invitation for the next start', async () => {
    const it = await startProcess('oeffnen')
    const own = await lecturer({ locale: 'de-DE', width: 1366, height: 800, firstStart: true })
    try {
      const p = own.page
      await p.goto(it.address)
      await p.locator('[data-hw="trial"]').waitFor()
      // A second start with a file hands it to the running program and ends.
      const file = join(tempDir('hw-paket-'), 'Kollegin.hwx')
      writeFileSync(file, 'kein Paket')
      const second = spawn(BIN, ['--headless', file], { stdio: 'ignore', env: { ...process.env, HALLWERK_APP_DIR: it.appDir, DISPLAY: '' } })
      assert.equal(await new Promise((r) => second.once('exit', r)), 0)
      await p.waitForSelector('[data-screen="pool"]', { timeout: 15_000 })
      await p.locator('[data-hw="trial"]').waitFor({ state: 'detached' })
      await shot(p, 'frame-opened-during-invitation')
      assert.equal(await p.evaluate(() => localStorage.getItem('onboarding.done')), null)

      await p.goto(it.address.replace(/#.*/, '#/cockpit'))
      await p.reload()
      await p.locator('[data-hw="trial"]').waitFor()
      assert.equal(await step(p), 'einladung')
    } finally {
      await own.context.close()
      it.proc.kill('SIGTERM')
    }
  })
})

describe('the local interface on the settings page', () => {
  test('a key is made and shown once, opens the interface, and is revoked', async () => {
    const it = await startProcess('schnittstelle')
    const own = await lecturer({ locale: 'de-DE', width: 1366, height: 900 })
    try {
      const p = own.page
      await own.context.addInitScript(() => localStorage.setItem('ui.experte', '1'))
      await p.goto(it.address)
      await p.waitForSelector('[data-screen="start"]')
      await p.evaluate(() => (location.hash = '/cockpit/settings'))
      const card = p.locator('[data-hw="settings-api"]')
      await card.waitFor()
      const state = p.locator('[data-hw="api-key-state"]')
      assert.match(await state.innerText(), /Noch kein Zugangsschlüssel/)
      await card.locator('[data-hw="api-aktiv"]').click()
      await until(p, () => document.querySelector('[data-hw="api-aktiv"] .q-toggle__inner--truthy') !== null)

      await p.locator('[data-hw="api-days"] input, input[data-hw="api-days"]').first().fill('7')
      await p.locator('[data-hw="api-key-new"]').click()
      const value = p.locator('input[data-hw="api-key-value"]')
      await value.waitFor()
      const key = await value.inputValue()
      assert.match(key, /^hw_[A-Za-z0-9_-]{20,}$/)
      assert.match(await p.locator('[data-hw="api-key-dialog"]').innerText(), /nur jetzt angezeigt/)
      await shot(p, 'settings-api-key-new')
      await p.locator('[data-hw="api-key-close"]').click()
      await p.locator('[data-hw="api-key-dialog"]').waitFor({ state: 'detached' })
      assert.match(await state.innerText(), /gültig bis/)
      const status = await it.call('api_status')
      assert.equal(status.hat_schluessel, true)
      assert.ok(status.gueltig_bis - Date.now() / 1000 > 6.9 * 86400 && status.gueltig_bis - Date.now() / 1000 <= 7 * 86400)
      // The interface's ports may be taken by other programs on this machine: asked only when it runs.
      const address = status.adressen[0]
      if (address) {
        const ok = await fetch(`${address}/sessions`, { headers: { Authorization: `Bearer ${key}` } })
        assert.equal(ok.status, 200)
      }
      await p.locator('[data-hw="settings-api"]').scrollIntoViewIfNeeded()
      await shot(p, 'settings-api-key')

      await p.locator('[data-hw="api-key-revoke"]').click()
      await p.locator('.q-dialog .q-btn').filter({ hasText: 'Schlüssel widerrufen' }).click()
      await until(p, () => /Noch kein Zugangsschlüssel/.test(document.querySelector('[data-hw="api-key-state"]')?.textContent ?? ''))
      assert.equal((await it.call('api_status')).hat_schluessel, false)
      if (address) {
        // A stopped server or a refusal: the revoked key reads nothing any more.
        const after = await fetch(`${address}/sessions`, { headers: { Authorization: `Bearer ${key}` } }).then((r) => r.status, () => 'stopped')
        assert.notEqual(after, 200)
      }
    } finally {
      await own.context.close()
      it.proc.kill('SIGTERM')
    }
  })
})
