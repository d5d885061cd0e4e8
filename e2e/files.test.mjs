// File actions through the printed address, with no display and no test answer for the
// dialogs: the browser's file picker hands files to the process and what the process writes
// arrives as a download. A question table and a results file are exported (the workbooks
// opened), a colleague's exchange package is imported through the picker, and a folder
// choice says that a browser cannot make it.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readdirSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { closeBrowser, lecturer, shot } from './cockpit-lib.mjs'
import { phone } from './phones.mjs'
import { packageFromColleague, startProcess, tempDir } from './cockpit-process.mjs'

const WORK = tempDir('hw-files-')
const PYTHON = process.env.HW_PYTHON ?? '/usr/bin/python3'
// The sheets of a workbook and the number of rows of each.
const sheets = (path) =>
  JSON.parse(
    execFileSync(PYTHON, ['-c', 'import json,sys,openpyxl; wb=openpyxl.load_workbook(sys.argv[1]); print(json.dumps({ws.title: ws.max_row for ws in wb}))', path], {
      encoding: 'utf8',
    }),
  )
// The process's private folders for browser files, by name (mkdtemp's form).
const privateFolders = () => readdirSync(tmpdir()).filter((n) => /^hallwerk-[A-Za-z0-9]{6}$/.test(n))
// The page's bridge calls not yet answered. The test drives the session from outside, faster
// than the live page follows it: a call the page made while the session ran and that the end
// overtook is refused, which the page ignores but the browser reports as an error.
function openCalls(page) {
  const open = new Set()
  let wake = () => {}
  page.on('request', (r) => r.url().includes('/ipc/') && open.add(r))
  const answered = (r) => open.delete(r) && open.size === 0 && wake()
  page.on('requestfinished', answered)
  page.on('requestfailed', answered)
  return { settled: () => (open.size === 0 ? Promise.resolve() : new Promise((r) => (wake = r))) }
}

let proc
before(async () => {
  proc = await startProcess('files')
  process.on('exit', () => proc.stop())
})
after(async () => {
  await closeBrowser()
  proc?.stop()
})

test('through the printed address: a question table and a results file download, an exchange package comes in through the picker', async () => {
  const { page, errors } = await lecturer({ width: 1280, height: 800 })
  await page.addInitScript(() => localStorage.setItem('ui.experte', '1'))
  const calls = openCalls(page)
  await page.goto(proc.address)
  await page.waitForSelector('[data-screen="start"]')
  const topic = await proc.call('topic_create', { parentId: null, name: 'Dateien', i18nJson: '{}' })
  const q = await proc.call('question_create', {
    input: { topic_id: topic, qtype: 'open', title: 'Was ist Streuung?', body_md: 'Erklären Sie kurz.', options_json: '{}', solution_md: '', i18n_json: '{}' },
    note: null,
  })

  // The question table: the download is the workbook the process wrote, and the private
  // copy is gone once it was fetched.
  await page.evaluate(() => (location.hash = '/cockpit/pool'))
  await page.locator(`[data-topic="${topic}"]`).click()
  await page.locator('tr[data-question]').first().waitFor()
  await page.click('[data-action="pool-menu"]')
  const tableDownload = page.waitForEvent('download')
  await page.locator('.q-menu .q-item').filter({ hasText: 'Als Excel-Fragentabelle exportieren' }).click()
  const table = await tableDownload
  assert.equal(table.suggestedFilename(), 'HallWerk-Fragen.xlsx')
  const tablePath = join(WORK, 'fragen.xlsx')
  await table.saveAs(tablePath)
  assert.ok(Object.keys(sheets(tablePath)).length >= 1)
  for (const f of privateFolders()) assert.deepEqual(readdirSync(join(tmpdir(), f)).filter((n) => n.endsWith('.xlsx')), [], 'the private copy is removed')

  // A session of two phones, then its results exported from the analytics page.
  const armed = page.waitForResponse((r) => r.url().endsWith('/ipc/overlay_aktivieren'))
  const joined = await proc.call('session_prepare', { joinMode: 'named', questionIds: [typeof q === 'object' ? q.id : q], questionLang: 'de' })
  const sid = (await proc.call('session_current')).session_id
  const phones = [await phone(joined.port, joined.code, { name: 'Ada Berg' }), await phone(joined.port, joined.code, { name: 'Ben Chen' })]
  const before = phones.map((p) => p.seen.length)
  // The page arms the overlay once the session runs; without a display it warns of no taken shortcut.
  assert.equal((await armed).status(), 200, 'the overlay is armed for the running session')
  await calls.settled()
  assert.equal(await page.getByText(/Tastenkürzel .* belegt/).count(), 0)
  await proc.call('session_open_question', { sqId: 1 })
  await Promise.all(phones.map((p, i) => p.next('question_open', before[i])))
  await Promise.all(phones.map((p, i) => p.answer(1, { text: `Antwort ${i + 1}: Streuung um den Mittelwert` })))
  // The live page follows the close: it asks for the question's confidence.
  const confidence = page.waitForResponse((r) => r.url().endsWith('/ipc/session_confidence'))
  await proc.call('session_close_question', { sqId: 1 })
  assert.equal((await confidence).status(), 200)
  await calls.settled()
  await proc.call('session_end')
  for (const p of phones) p.close()
  await page.evaluate(() => (location.hash = '/cockpit/archive'))
  await page.locator('[data-hw="tab-sessions"]').click()
  await page.locator(`[data-hw="session-list"] [data-session="${sid}"]`).click()
  const detail = page.locator(`[data-hw="session-detail"][data-session="${sid}"]`)
  await detail.locator('[data-hw="session-export"]').click()
  const dialog = page.locator('[data-hw="export-dialog"]')
  const resultsDownload = page.waitForEvent('download')
  await dialog.locator('[data-hw="export-run"]').click()
  const results = await resultsDownload
  assert.match(results.suggestedFilename(), /\.xlsx$/)
  const resultsPath = join(WORK, 'ergebnisse.xlsx')
  await results.saveAs(resultsPath)
  const rows = sheets(resultsPath)
  assert.ok(Object.values(rows).some((n) => n >= 3), `a row per answer: ${JSON.stringify(rows)}`)
  await dialog.locator('[data-hw="export-done"]').waitFor()
  await page.keyboard.press('Escape')

  // A colleague's package, picked with the browser's file input.
  const exchange = join(WORK, 'austausch')
  mkdirSync(exchange)
  await packageFromColleague(exchange, 'Geteilte Statistik')
  const pkg = join(exchange, readdirSync(exchange).find((n) => n.endsWith('.hwx')))
  await page.evaluate(() => (location.hash = '/cockpit/pool'))
  await page.waitForSelector('[data-screen="pool"] [data-panel="topics"]')
  await page.click('[data-action="topic-menu"]')
  const chooser = page.waitForEvent('filechooser')
  await page.locator('.q-menu .q-item').filter({ hasText: 'Importieren (.hwx, .json)' }).first().click()
  await (await chooser).setFiles(pkg)
  await page.locator('.q-dialog .q-btn:not([disabled])').filter({ hasText: 'Importieren' }).click()
  await page.getByText(/Importiert: /).first().waitFor()
  const tree = await proc.call('topics_tree')
  assert.ok(tree.some((x) => x.name === 'Geteilte Statistik'), 'the topic arrived')
  // The picked file was received privately: owner only, in an owner-only folder.
  const received = privateFolders().flatMap((f) => readdirSync(join(tmpdir(), f)).filter((n) => n.endsWith('.hwx')).map((n) => [f, n]))
  assert.ok(received.length >= 1)
  for (const [f, n] of received) {
    assert.equal(statSync(join(tmpdir(), f)).mode & 0o777, 0o700)
    assert.equal(statSync(join(tmpdir(), f, n)).mode & 0o777, 0o600)
  }
  await shot(page, 'files-imported-1280')

  // A folder cannot be chosen in a browser: the page says so.
  await page.evaluate(() => (location.hash = '/cockpit/settings'))
  await page.waitForSelector('[data-screen="settings"]')
  await page.locator('button').filter({ hasText: 'In einen Datenordner verschieben' }).first().click()
  await page.getByText('Im Browser lässt sich kein Ordner dieses Rechners wählen').waitFor()
  await shot(page, 'files-no-folder-1280')

  // The printed address opened again in this tab: the start page, not a route named after the token.
  await page.goto(proc.address)
  await page.waitForSelector('[data-screen="start"]')
  assert.equal(await page.getByText('Hier gibt es nichts').count(), 0)
  assert.ok(!(await page.evaluate(() => location.hash)).includes('token='))
  assert.deepEqual(errors, [])
})
