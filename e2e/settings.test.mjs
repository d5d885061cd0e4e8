// The settings page against the real headless process: topics, playlists and courses
// deleted into the trash and restored from it with their content; the exchange folder and
// the start page's package card; the read API's choices, read with them, also by a page of
// another origin holding the key; a session's uploads from a phone, saved and deleted; axe
// over the page and its dialogs; screenshots.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { readdirSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { closeBrowser, lecturer, shot, until } from './cockpit-lib.mjs'
import { packageFromColleague, startProcess as spawnProcess, tempDir } from './cockpit-process.mjs'
import { phone } from './phones.mjs'

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
// Every folder dialog of the process answers `dialog`.
const startProcess = (name, dialog) => spawnProcess(name, dialog ? { HALLWERK_TEST_DIALOG: dialog } : {})

// axe over the settings page, or over an open dialog.
async function axeViolations(page, include = '[data-screen="settings"]') {
  return page.evaluate(async (sel) => {
    const r = await window.axe.run(document.querySelector(sel) ?? document.body, { resultTypes: ['violations'] })
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(' | ')}`)
  }, include)
}

const folder = tempDir('hw-einst-ordner-')
let lect
let page
let context
let errors
const input = (hw) => page.locator(`input[data-hw="${hw}"], [data-hw="${hw}"] input`).first()
// Through the start page, so the settings page mounts and reads afresh.
const toSettings = async () => {
  await page.evaluate(() => (location.hash = '/cockpit'))
  await page.waitForSelector('[data-screen="start"]')
  await page.evaluate(() => (location.hash = '/cockpit/settings'))
  await page.waitForSelector('[data-screen="settings"]')
}

before(async () => {
  lect = await startProcess('einstellungen', folder)
  ;({ page, context, errors } = await lecturer({ locale: 'de-DE', width: 1280, height: 800 }))
  await context.addInitScript({ content: AXE })
  await context.addInitScript(() => localStorage.setItem('ui.experte', '1'))
  await page.goto(lect.address)
  await page.waitForSelector('[data-screen="start"]')
})
after(async () => {
  await context?.close()
  await closeBrowser()
  lect?.proc.kill('SIGTERM')
})

describe('the trash', () => {
  test('a topic, a playlist and a course come back with their content', async () => {
    const { call } = lect
    const topic = await call('topic_create', { parentId: null, name: 'Wellenoptik', i18nJson: '{}' })
    await call('topic_create', { parentId: topic, name: 'Beugung', i18nJson: '{}' })
    await call('question_create', { input: { topic_id: topic, qtype: 'open', title: 'Was ist Interferenz?', body_md: 'Kurz erklären.', options_json: '{}', solution_md: '', i18n_json: '{}' }, note: null })
    const list = await call('playlist_create', { parentId: null, name: 'Woche 7' })
    await call('playlist_create', { parentId: list, name: 'Einstieg' })
    const course = await call('course_create', { name: 'Optik WS', semester: 'WS 2026', description: '' })
    for (const name of ['Ada Berg', 'Ben Cole']) await call('participant_add', { courseId: course, name })

    await call('topic_delete_deep', { id: topic })
    await call('playlist_delete', { id: list })
    await call('course_delete', { id: course })
    await toSettings()
    const entries = page.locator('[data-hw="papierkorb-eintrag"]')
    await until(page, () => document.querySelectorAll('[data-hw="papierkorb-eintrag"]').length === 3)
    assert.deepEqual(await entries.evaluateAll((els) => els.map((e) => e.dataset.art)), ['course', 'playlist', 'topic'])
    const texts = await entries.allInnerTexts()
    assert.match(texts[0], /Optik WS[\s\S]*Kurs · gelöscht/)
    assert.match(texts[2], /Wellenoptik[\s\S]*Thema · gelöscht[\s\S]*Datensätze/)
    assert.equal(Number(await input('papierkorb-frist').inputValue()), 30)
    await page.locator('[data-hw="settings-papierkorb"]').scrollIntoViewIfNeeded()
    await shot(page, 'settings-trash')

    // The retention period's limits come from the process; the field keeps what is stored.
    await input('papierkorb-frist').fill('4000')
    await input('papierkorb-frist').press('Enter')
    await page.locator('.q-notification').filter({ hasText: 'zwischen 1 und 3650' }).waitFor()
    assert.equal(await call('papierkorb_frist'), 30)
    await input('papierkorb-frist').fill('45')
    await input('papierkorb-frist').press('Enter')
    await until(page, () => [...document.querySelectorAll('.q-notification')].some((n) => /Löschfrist: 45 Tage/.test(n.textContent)))
    assert.equal(await call('papierkorb_frist'), 45)

    for (const art of ['topic', 'playlist', 'course']) {
      await page.locator(`[data-hw="papierkorb-eintrag"][data-art="${art}"] [data-hw="papierkorb-restore"]`).click()
      await page.locator(`[data-hw="papierkorb-eintrag"][data-art="${art}"]`).waitFor({ state: 'detached' })
    }
    await page.locator('[data-hw="papierkorb-leer"]').waitFor()
    const tree = await call('topics_tree')
    const back = tree.find((x) => x.name === 'Wellenoptik')
    assert.ok(back && tree.some((x) => x.name === 'Beugung' && x.parent_id === back.id), 'the topic with its subtopic')
    const questions = await call('question_search', { filter: { topic_id: back.id } })
    assert.deepEqual(questions.map((q) => q.title), ['Was ist Interferenz?'])
    const root = (await call('playlist_roots')).find((r) => r.name === 'Woche 7')
    assert.ok(root, 'the playlist')
    assert.match(JSON.stringify(await call('playlist_tree', { rootId: root.id })), /Einstieg/)
    const kurs = (await call('course_list')).find((c) => c.name === 'Optik WS')
    assert.ok(kurs, 'the course')
    assert.deepEqual((await call('participant_list', { courseId: kurs.id })).map((p) => p.display_name).sort(), ['Ada Berg', 'Ben Cole'])
  })

  test('one entry is deleted for good, all at once after asking, and a refusal is shown', async () => {
    const { call } = lect
    const parent = await call('topic_create', { parentId: null, name: 'Mechanik', i18nJson: '{}' })
    const child = await call('topic_create', { parentId: parent, name: 'Statik', i18nJson: '{}' })
    await call('topic_delete_deep', { id: child })
    await call('topic_delete_deep', { id: parent })
    const solo = await call('topic_create', { parentId: null, name: 'Akustik', i18nJson: '{}' })
    await call('topic_delete_deep', { id: solo })
    await toSettings()
    await until(page, () => document.querySelectorAll('[data-hw="papierkorb-eintrag"]').length === 3)

    // The subtopic needs its parent, which is in the trash too.
    await page.locator('[data-hw="papierkorb-eintrag"]').filter({ hasText: 'Statik' }).locator('[data-hw="papierkorb-restore"]').click()
    const refusal = page.locator('.q-notification').filter({ hasText: 'Wiederherstellen nicht möglich' })
    await refusal.waitFor()
    assert.match(await refusal.innerText(), /„Mechanik“/)
    await shot(page, 'settings-trash-refusal')

    await page.locator('[data-hw="papierkorb-eintrag"]').filter({ hasText: 'Akustik' }).locator('[data-hw="papierkorb-delete"]').click()
    const ask = page.locator('.q-dialog').filter({ hasText: 'endgültig gelöscht' })
    await ask.waitFor()
    assert.deepEqual(await axeViolations(page, '.q-dialog'), [])
    await ask.locator('.q-btn').filter({ hasText: 'Endgültig löschen' }).click()
    await until(page, () => document.querySelectorAll('[data-hw="papierkorb-eintrag"]').length === 2)

    await page.locator('[data-hw="papierkorb-leeren"]').click()
    const all = page.locator('.q-dialog').filter({ hasText: 'Alle 2 Einträge' })
    await all.waitFor()
    await all.locator('.q-btn').filter({ hasText: 'Abbrechen' }).click()
    assert.equal((await call('papierkorb_list')).length, 2)
    await page.locator('[data-hw="papierkorb-leeren"]').click()
    await page.locator('.q-dialog').filter({ hasText: 'Alle 2 Einträge' }).locator('.q-btn').filter({ hasText: 'Papierkorb leeren' }).click()
    await page.locator('[data-hw="papierkorb-leer"]').waitFor()
    assert.deepEqual(await call('papierkorb_list'), [])
  })
})

describe('the exchange folder', () => {
  test('chosen on the settings page, its package shows on the start page; cleared, it is gone', async () => {
    await packageFromColleague(folder, 'Thermodynamik')

    await toSettings()
    const card = page.locator('[data-hw="settings-austausch"]')
    assert.match(await card.innerText(), /Kein Austauschordner gewählt/)
    await page.locator('[data-hw="austausch-waehlen"]').click()
    await until(page, (f) => document.querySelector('[data-hw="austausch-ordner"]')?.textContent?.includes(f), folder)
    assert.equal(await lect.call('austausch_ordner'), folder)
    await card.scrollIntoViewIfNeeded()
    await shot(page, 'settings-exchange')

    await page.evaluate(() => (location.hash = '/cockpit'))
    const pkg = page.locator('[data-hw="start-package"]').filter({ hasText: 'Thermodynamik' })
    await pkg.waitFor({ timeout: 15_000 })

    await toSettings()
    await page.locator('[data-hw="austausch-entfernen"]').click()
    await page.locator('.q-dialog .q-btn').filter({ hasText: 'Keinen Austauschordner mehr verwenden' }).click()
    await until(page, () => /Kein Austauschordner/.test(document.querySelector('[data-hw="austausch-ordner"]')?.textContent ?? ''))
    assert.equal(await lect.call('austausch_ordner'), null)
  })
})

describe('the participants\' uploads', () => {
  test('a session with a phone\'s file is listed, its files saved into a folder and deleted', async () => {
    const { call } = lect
    const topic = await call('topic_create', { parentId: null, name: 'Laborberichte', i18nJson: '{}' })
    const options = { upload: true, upload_max_files: 2, upload_max_mb: 5, upload_types: ['pdf'] }
    const q = await call('question_create', { input: { topic_id: topic, qtype: 'open', title: 'Ihr Protokoll', body_md: 'Als PDF hochladen.', options_json: JSON.stringify(options), solution_md: '', i18n_json: '{}' }, note: null })
    const entry = await call('session_prepare', { joinMode: 'anonymous', questionIds: [q], questionLang: 'de' })
    const snap = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const stop = window.__hwShellBridge.listen('session://state', (e) => {
            if (!e.payload?.playlist?.length) return
            stop?.()
            resolve(e.payload)
          })
          setTimeout(() => window.__hwShellBridge.invoke('session_request_state', {}), 300)
        }),
    )
    const sqId = snap.playlist[0].sq_id
    const sessionId = (await call('session_current')).session_id
    const ph = await phone(entry.port, entry.code)
    try {
      for (let i = 0; i < 100 && !ph.seen.length; i++) await new Promise((r) => setTimeout(r, 50))
      const before = ph.seen.length
      await call('session_open_question', { sqId, timerS: null })
      await ph.next('question_open', before)
      const pdf = Buffer.from('%PDF-1.4\n% Messprotokoll, Gruppe 3\n%%EOF\n')
      const up = await fetch(`http://127.0.0.1:${entry.port}/upload/${entry.code}`, {
        method: 'POST',
        headers: { 'X-Client-Id': ph.clientId, 'X-File-Name': 'Protokoll.pdf', 'Content-Type': 'application/pdf' },
        body: pdf,
      })
      assert.equal(up.status, 200, await up.clone().text())
      await ph.answer(sqId, { text: 'Anbei das Protokoll.', file: await up.json() })

      await toSettings()
      const row = page.locator('[data-hw="uploads-session"]')
      await row.waitFor()
      assert.match(await row.innerText(), /läuft noch[\s\S]*eine Datei · 1 kB/)
      assert.equal(await row.locator('[data-hw="uploads-delete"]').isDisabled(), true)
      await call('session_close_question', { sqId })
      await call('session_end')
    } finally {
      ph.close()
    }

    await toSettings()
    const row = page.locator('[data-hw="uploads-session"]')
    await row.waitFor()
    await until(page, () => !/läuft noch/.test(document.querySelector('[data-hw="uploads-session"]')?.textContent ?? 'läuft noch'))
    await row.scrollIntoViewIfNeeded()
    await shot(page, 'settings-uploads')
    await row.locator('[data-hw="uploads-save"]').click()
    await until(page, () => [...document.querySelectorAll('.q-notification')].some((n) => /Datei gesichert in/.test(n.textContent)))
    const saved = readdirSync(folder).find((f) => /^HallWerk \d{4}-\d\d-\d\d \d\d-\d\d/.test(f))
    assert.ok(saved, readdirSync(folder).join(', '))
    const [sub] = readdirSync(join(folder, saved))
    assert.match(sub, /^01 Ihr Protokoll/)
    assert.equal(readdirSync(join(folder, saved, sub)).length, 1)

    await row.locator('[data-hw="uploads-delete"]').click()
    const ask = page.locator('.q-dialog').filter({ hasText: 'endgültig gelöscht' })
    await ask.waitFor()
    assert.deepEqual(await axeViolations(page, '.q-dialog'), [])
    await ask.locator('.q-btn').filter({ hasText: 'Dateien löschen' }).click()
    await page.locator('[data-hw="uploads-leer"]').waitFor()
    assert.deepEqual(await call('uploads_overview'), [])
    assert.equal(await call('uploads_count', { sessionId }), 0)
  })
})

describe('the read API', () => {
  test('its choices shape what it answers, and a page of another origin reads it with the key only', async () => {
    await toSettings()
    const card = page.locator('[data-hw="settings-api"]')
    await card.scrollIntoViewIfNeeded()
    await card.locator('[data-hw="api-aktiv"]').click()
    await input('api-days').fill('3')
    await page.locator('[data-hw="api-key-new"]').click()
    const key = await input('api-key-value').inputValue()
    assert.deepEqual(await axeViolations(page, '.q-dialog'), [])
    await page.locator('[data-hw="api-key-close"]').click()
    await page.locator('[data-hw="api-key-dialog"]').waitFor({ state: 'detached' })
    let status = await lect.call('api_status')
    // The interface's ports may be taken by other programs on this machine.
    if (!status.laeuft) {
      assert.match(status.fehler ?? '', /Port/)
      return
    }
    const example = await input('api-beispiel').inputValue()
    assert.equal(example, `${status.adressen[0]}/antworten?session_id=letzte`)

    await card.locator('[data-hw="api-beispiele"]').click()
    await card.locator('[data-hw="api-rundung"]').click()
    await page.locator('.q-menu .q-item').filter({ hasText: 'auf den Tag' }).click()
    await until(page, () => /auf den Tag/.test(document.querySelector('[data-hw="api-rundung"]')?.textContent ?? ''))
    await card.locator('[data-hw="api-anonym"]').click()
    await until(page, () => !document.querySelector('[data-hw="api-anonym"] .q-toggle__inner--truthy'))
    status = await lect.call('api_status')
    assert.deepEqual([status.anonym, status.beispiele, status.rundung, status.aktiv], [false, true, 'tag', true])
    const index = await (await fetch(status.adressen[0], { headers: { Authorization: `Bearer ${key}` } })).json()
    assert.equal(index.anonymisiert, false)
    await shot(page, 'settings-api')

    // A dashboard on another loopback address: the preflight grants the key's header.
    const dash = createServer((req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>Dashboard</title>'))
    await new Promise((r) => dash.listen(0, '127.0.0.3', r))
    const other = await context.newPage()
    try {
      await other.goto(`http://127.0.0.3:${dash.address().port}/`)
      const read = (k) =>
        other.evaluate(
          async ([url, k]) => {
            const r = await fetch(url, k ? { headers: { Authorization: `Bearer ${k}` } } : {})
            return { status: r.status, body: await r.json() }
          },
          [`${status.adressen[0]}/sessions`, k],
        )
      const withKey = await read(key)
      assert.equal(withKey.status, 200)
      assert.ok(Array.isArray(withKey.body.daten ?? withKey.body), JSON.stringify(withKey.body).slice(0, 200))
      const without = await read(null)
      assert.equal(without.status, 401)
      assert.deepEqual(Object.keys(without.body), ['error', 'message'])
    } finally {
      await other.close()
      dash.close()
    }
  })
})

describe('the rest of the page', () => {
  test('reserve days, the privacy notice, samples and a backup', async () => {
    await toSettings()
    assert.equal(Number(await input('relay-tage').inputValue()), 180)
    await input('relay-tage').fill('30')
    await input('relay-tage').press('Enter')
    await until(page, () => [...document.querySelectorAll('.q-notification')].some((n) => /Reservierung: 30 Tage/.test(n.textContent)))
    assert.equal(await lect.call('relay_reserve_days'), 30)

    await page.locator('[data-hw="dsgvo-zeigen"]').click()
    const notice = page.locator('[data-hw="dsgvo-text"]')
    await notice.waitFor()
    const lines = (t) => t.replace(/\r\n/g, '\n').trimEnd()
    assert.equal(lines(await notice.innerText()), lines(await lect.call('dsgvo_info_text')))
    assert.deepEqual(await axeViolations(page, '.q-dialog'), [])
    await shot(page, 'settings-privacy')
    await page.locator('[data-hw="dsgvo-close"]').click()
    await notice.waitFor({ state: 'detached' })

    await page.locator('[data-hw="bestand-sichern"]').click()
    await until(page, () => [...document.querySelectorAll('.q-notification')].some((n) => /Gesichert in/.test(n.textContent)))
    const backup = readdirSync(folder).find((f) => f.startsWith('HallWerk-Sicherung-'))
    assert.ok(backup, readdirSync(folder).join(', '))
    assert.ok(readdirSync(join(folder, backup)).includes('hallwerk.db'))

    const satz = page.locator('[data-hw="beispiele-satz"][data-set="standard"]')
    await satz.scrollIntoViewIfNeeded()
    const vorher = await satz.locator('[data-hw="beispiele-inhalt"]').innerText()
    if (!/nicht eingespielt/.test(vorher)) {
      await satz.locator('[data-hw="beispiele-entfernen"]').click()
      await page.locator('.q-dialog .q-btn').filter({ hasText: 'Entfernen' }).click()
      await until(page, () => /nicht eingespielt/.test(document.querySelector('[data-set="standard"] [data-hw="beispiele-inhalt"]')?.textContent ?? ''))
      assert.equal((await lect.call('samples_status', { set: 'standard' })).courses, 0)
    }
  })

  test('axe finds nothing, and the page fits 1280×800 and 1920×1080', async () => {
    // A page of its own, without the notifications of the tests before.
    const fresh = await context.newPage()
    try {
      await fresh.goto(lect.address)
      await fresh.waitForSelector('[data-screen="start"]')
      for (const [w, h] of [[1280, 800], [1920, 1080]]) {
        await fresh.setViewportSize({ width: w, height: h })
        await fresh.evaluate(() => (location.hash = '/cockpit/settings'))
        await fresh.locator('[data-hw="settings-papierkorb"]').waitFor()
        await fresh.waitForTimeout(400)
        const wide = await fresh.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth)
        assert.equal(wide, 0, `sideways scroll at ${w}`)
        if (w === 1280) assert.deepEqual(await axeViolations(fresh), [])
        await shot(fresh, `settings-${w}`)
        for (const part of ['einst-papierkorb', 'einst-api']) {
          await fresh.locator(`[data-nav="${part}"]`).click()
          await until(fresh, (id) => document.querySelector(`[data-nav="${id}"]`)?.classList.contains('q-item--active'), part)
          await fresh.waitForTimeout(600)
          await shot(fresh, `settings-${w}-${part.slice(6)}`)
        }
        await fresh.evaluate(() => (location.hash = '/cockpit'))
        await fresh.waitForSelector('[data-screen="start"]')
      }
    } finally {
      await fresh.close()
    }
    assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(String(e))), [])
  })
})
