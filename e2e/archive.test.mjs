// The analytics page against the real headless process: a session run with phones is opened
// under Auswertungen, an open answer graded, one excluded, one grouped, the item analysis read,
// the results exported as XLSX and as CSV (the files opened and checked), the session deleted
// into the trash; the `session` query opens a session. Every tab and dialog is checked with
// axe at 1280×800 and photographed at 1280×800 and 1920×1080.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { OUT_DIR, closeBrowser, lecturer, shot, until } from './cockpit-lib.mjs'
import { phone } from './phones.mjs'
import { findDb, startProcess, tempDir } from './cockpit-process.mjs'

const WORK = tempDir('hw-archive-')
// The save dialog answers this path; the page adds the chosen format's extension.
const SAVED = join(WORK, 'Ergebnisse')
// Debian's interpreter, which has openpyxl (as the icon subsetting of the build uses it).
const PYTHON = process.env.HW_PYTHON ?? '/usr/bin/python3'
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

let proc
let address
let APP_DIR
before(async () => {
  proc = await startProcess('archive', { HALLWERK_TEST_DIALOG: SAVED })
  process.on('exit', () => proc.stop())
  ;({ address, appDir: APP_DIR } = proc)
})
after(async () => {
  await closeBrowser()
  proc?.stop()
})

const sql = (q) => JSON.parse(execFileSync('sqlite3', ['-json', findDb(APP_DIR), q], { encoding: 'utf8' }) || '[]')

// axe's violations on the page as it stands, outside the frame's own navigation and the
// window's notifications, which come and fade on their own (the page's
// policy allows no injected script tags; the debugging protocol's evaluation is not bound by it).
async function axeViolations(page, what) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE)
  // The state at rest: no pointer over a control, and no tab or row holding the focus from the
  // click that got here (its focus tint is drawn over its neighbours' box in axe's view).
  await page.mouse.move(1, 799)
  await page.evaluate(() => document.activeElement?.closest?.('.q-tab, .q-item') && document.activeElement.blur())
  await page.waitForTimeout(450) // the kit's tints fade out
  const found = await page.evaluate(async () => {
    const r = await window.axe.run({ exclude: [['.hw-side'], ['.q-notifications']] }, { resultTypes: ['violations'] })
    return r.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(' | ')} — ${v.nodes[0]?.any?.[0]?.message ?? ''}`)
  })
  if (found.length) await page.screenshot({ path: join(OUT_DIR, `axe-failed-${what.replace(/\W+/g, '-')}.png`) })
  assert.deepEqual(found, [], `axe on ${what}`)
}

// No sideways scrolling: nothing of the page reaches past the window's right edge.
const overflowX = (page) => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)

// A named session of six phones: a single-choice question, then an open one.
async function runSession(page, invoke, names) {
  const [mc] = sql("SELECT id FROM questions WHERE qtype = 'mc_single' AND archived = 0 ORDER BY id LIMIT 1")
  const [open] = sql("SELECT id FROM questions WHERE qtype = 'open' AND archived = 0 ORDER BY id LIMIT 1")
  const joined = await invoke('session_prepare', { joinMode: 'named', questionIds: [mc.id, open.id], questionLang: 'de' })
  const sid = (await invoke('session_current')).session_id
  const phones = []
  for (const name of names) phones.push(await phone(joined.port, joined.code, { name }))
  // The engine numbers a session's questions from 1 in session order; the store has its own ids.
  // One audience question to everyone, with a vote from a second phone.
  await invoke('session_qa_set', { enabled: true, moderated: false, allAllowed: true })
  phones[0].send('qa_ask', { text: 'Gibt es die Folien?', reach: 'all' })
  for (let i = 0; i < 100 && !phones[1].seen.some((m) => JSON.stringify(m).includes('Gibt es die Folien?')); i++) await new Promise((r) => setTimeout(r, 50))
  let mcChoice = null
  const sqs = sql(`SELECT id, sort_order + 1 AS live, question_id FROM session_questions WHERE session_id = ${sid} ORDER BY sort_order`)
  for (const sq of sqs) {
    const before = phones.map((p) => p.seen.length)
    await invoke('session_open_question', { sqId: sq.live })
    const q = (await phones[0].next('question_open', before[0])).d
    if (q.qtype !== 'open') mcChoice = q.options.choices[0].id
    await Promise.all(phones.slice(1).map((p, i) => p.next('question_open', before[i + 1])))
    await Promise.all(
      phones.map((p, i) => {
        const choices = q.options?.choices ?? []
        // Most phones choose the first option, one each the others: some options stay unchosen.
        const payload = q.qtype === 'open' ? { text: `Antwort von ${names[i]}: Streuung um den Mittelwert` } : { choice: choices[i < 4 ? 0 : i - 3].id }
        return p.answer(sq.live, payload)
      }),
    )
    await invoke('session_close_question', { sqId: sq.live })
    await invoke('session_reveal', { sqId: sq.live })
  }
  await invoke('session_end')
  for (const p of phones) p.close()
  return { sid, sqs, mc: mc.id, open: open.id, chosen: mcChoice }
}

test('a session under Auswertungen: grade, exclude, group, item analysis, export XLSX and CSV, delete into the trash', async () => {
  const { page, errors, context } = await lecturer({ width: 1280, height: 800 })
  const refused = []
  page.on('response', async (r) => r.status() === 422 && refused.push(r.url().replace(/.*\/ipc\//, '') + ' ' + (await r.text())))
  await page.goto(address)
  await page.waitForSelector('[data-screen="start"]')
  const invoke = (name, args = {}) =>
    page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a).catch((e) => Promise.reject(new Error(`${n}: ${JSON.stringify(e)}`))), [name, args])
  const names = ['Ada Berg', 'Ben Chen', 'Cem Dal', 'Dora Eck', 'Emil Fux', 'Fay Gorn']
  const first = await runSession(page, invoke, names)
  const second = await runSession(page, invoke, names)

  await page.evaluate(() => (location.hash = '/cockpit/archive'))
  await page.waitForSelector('[data-screen="archive"]')
  // Every tab at both sizes, checked with axe at the cockpit's size.
  for (const tab of ['overview', 'topics', 'times', 'questions', 'courses', 'patterns']) {
    await page.locator(`[data-hw="tab-${tab}"]`).click()
    await page.waitForSelector(`[data-hw="${{ questions: 'stats-detail', patterns: 'muster-topic' }[tab] ?? tab + '-tab'}"]`)
    await page.waitForTimeout(300)
    await axeViolations(page, tab)
    assert.ok((await overflowX(page)) <= 0, `${tab}: no sideways scroll`)
    await shot(page, `archive-${tab}-1280`)
  }
  await page.locator('[data-hw="tab-overview"]').click()
  await until(page, () => document.querySelector('[data-kpi="sessions"] .text-h5')?.textContent?.trim() === '2')

  // The sessions tab: both sessions, newest first; the first one opened.
  await page.locator('[data-hw="tab-sessions"]').click()
  await until(page, () => document.querySelectorAll('[data-hw="session-list"] [data-session]').length === 2)
  await page.locator(`[data-hw="session-list"] [data-session="${first.sid}"]`).click()
  const detail = page.locator(`[data-hw="session-detail"][data-session="${first.sid}"]`)
  await detail.locator('[data-hw="item-analysis"] [data-sq]').first().waitFor()
  await axeViolations(page, 'sessions / item analysis')
  assert.ok((await overflowX(page)) <= 0, 'sessions: no sideways scroll')
  await shot(page, 'archive-sessions-analysis-1280')

  // Item analysis of the choice question: four of the six phones chose one option, one each
  // two others, the fourth nobody; the share solved follows from the right one.
  const [mcSq, openSq] = first.sqs
  const mcCard = detail.locator(`[data-hw="item-analysis"] [data-sq="${mcSq.id}"]`)
  const counts = await mcCard.locator('[data-option]').evaluateAll((els) => Object.fromEntries(els.map((e) => [e.dataset.option, e.querySelector('.hw-item__num').textContent.trim()])))
  assert.equal(counts[first.chosen], '4 · 67 %')
  assert.deepEqual(Object.values(counts).sort(), ['0 · 0 %', '1 · 17 %', '1 · 17 %', '4 · 67 %'])
  const right = sql(`SELECT options_json FROM questions WHERE id = ${first.mc}`).map((r) => JSON.parse(r.options_json).correct)[0]
  const solved = right.reduce((n, id) => n + Number(counts[id].split(' · ')[0]), 0)
  assert.equal(await mcCard.locator('[data-hw="item-p"]').innerText(), `${Math.round((100 * solved) / 6)} %`)

  // Questions and answers: the open question's answers; grade the first 100 %, exclude the
  // second, group the third.
  await detail.locator('[data-hw="sub-fragen"]').click()
  await detail.locator(`[data-hw="session-questions"] .q-list [data-sq="${openSq.id}"]`).click()
  const answers = detail.locator('[data-hw="answers"] [data-answer]')
  await until(page, () => document.querySelectorAll('[data-hw="answers"] [data-answer]').length === 6)
  await answers.nth(0).locator('[data-hw="grade"]').click()
  const gradeDialog = page.locator('.q-dialog').filter({ hasText: 'Wertung' })
  await gradeDialog.getByRole('button', { name: '100 %' }).click()
  await axeViolations(page, 'grading dialog')
  await shot(page, 'archive-grade-dialog-1280')
  await gradeDialog.getByRole('button', { name: 'Speichern' }).click()
  await answers.nth(0).locator('[data-hw="verdict"]').getByText('100 % bewertet').waitFor()
  await answers.nth(1).locator('[data-hw="exclude-answer"]').click()
  await answers.nth(1).getByText('ausgeschlossen').waitFor()
  await answers.nth(2).locator('[data-hw="cluster"]').click()
  const groupDialog = page.locator('.q-dialog').filter({ hasText: 'Gruppe' })
  await groupDialog.locator('input').fill('Streuung')
  await axeViolations(page, 'group dialog')
  await groupDialog.getByRole('button', { name: 'Speichern' }).click()
  await answers.nth(2).locator('.q-badge').getByText('Streuung').waitFor()
  const stored = sql(`SELECT sp.display_label AS who, a.grade, a.excluded_at IS NOT NULL AS excluded, a.cluster FROM answers a JOIN session_participants sp ON sp.id = a.session_participant_id WHERE a.session_question_id = ${openSq.id} ORDER BY sp.display_label`)
  assert.deepEqual(
    stored.map((r) => [r.who, r.grade, r.excluded, r.cluster]),
    [
      ['Ada Berg', 100, 0, ''],
      ['Ben Chen', null, 1, ''],
      ['Cem Dal', null, 0, 'Streuung'],
      ['Dora Eck', null, 0, ''],
      ['Emil Fux', null, 0, ''],
      ['Fay Gorn', null, 0, ''],
    ],
  )
  await axeViolations(page, 'sessions / answers')
  await shot(page, 'archive-sessions-answers-1280')
  // The analysis counts the grading and leaves the excluded answer out.
  await detail.locator('[data-hw="sub-analyse"]').click()
  const openCard = detail.locator(`[data-hw="item-analysis"] [data-sq="${openSq.id}"]`)
  await openCard.getByText('1 Antwort ausgeschlossen').waitFor()
  assert.equal(await openCard.locator('[data-hw="item-p"]').innerText(), '20 %')
  // The choice question over time: one point per session that asked it.
  await mcCard.locator('[data-hw="over-time"]').click()
  await page.locator('[data-hw="over-time-dialog"] svg').waitFor()
  assert.ok((await page.locator('[data-hw="over-time-dialog"] svg .hw-line__dot').count()) >= 2)
  await axeViolations(page, 'over-time dialog')
  await shot(page, 'archive-over-time-1280')
  await page.locator('[data-hw="over-time-dialog"]').getByRole('button', { name: 'Schließen' }).click()

  await detail.locator('[data-hw="sub-personen"]').click()
  await detail.locator('[data-hw="people-table"] tbody tr').first().waitFor()
  assert.equal(await detail.locator('[data-hw="people-table"] tbody tr').count(), 6)
  await axeViolations(page, 'sessions / participants')
  await shot(page, 'archive-sessions-people-1280')
  await detail.locator('[data-hw="sub-qa"]').click()
  await detail.locator('[data-hw="qa-wall"] [data-qa]').getByText('Gibt es die Folien?').waitFor()
  assert.match(await detail.locator('[data-hw="qa-wall"] [data-qa]').innerText(), /Ada Berg/)
  await shot(page, 'archive-sessions-wall-1280')
  await axeViolations(page, 'sessions / wall')

  // The session's uploads: the phones sent none, which the page says.
  await detail.locator('[data-hw="uploads-save"]').click()
  await page.locator('.q-notification').getByText('Keine Datei zum Speichern vorhanden').waitFor()

  // Export this session as XLSX: the workbook has the three sheets and a row per answer, the
  // excluded one marked, the graded one with its grade.
  await detail.locator('[data-hw="session-export"]').click()
  const dialog = page.locator('[data-hw="export-dialog"]')
  await dialog.waitFor()
  await axeViolations(page, 'export dialog')
  await shot(page, 'archive-export-dialog-1280')
  await dialog.locator('[data-hw="export-run"]').click()
  await dialog.locator('[data-hw="export-done"]').waitFor()
  assert.match(await dialog.locator('[data-hw="export-done"]').innerText(), /12 Antworten nach „.*Ergebnisse\.xlsx“ exportiert/)
  const book = JSON.parse(
    execFileSync(
      PYTHON,
      [
        '-c',
        `import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
out = {}
for ws in wb.worksheets:
    rows = [list(r) for r in ws.iter_rows(values_only=True)]
    out[ws.title] = {'head': rows[0], 'rows': rows[1:]}
print(json.dumps(out, default=str))`,
        `${SAVED}.xlsx`,
      ],
      { encoding: 'utf8' },
    ),
  )
  assert.deepEqual(Object.keys(book), ['Antworten', 'Fragen', 'Sessions'])
  const col = (name) => book.Antworten.head.indexOf(name)
  assert.equal(book.Antworten.rows.length, 12)
  assert.equal(book.Sessions.rows.length, 1)
  assert.equal(book.Fragen.rows.length, 2)
  assert.ok(col('ausgeschlossen') >= 0 && col('session_frage_id') >= 0, book.Antworten.head.join(','))
  const ofOpen = book.Antworten.rows.filter((r) => r[col('session_frage_id')] === openSq.id)
  assert.equal(ofOpen.filter((r) => r[col('ausgeschlossen')] === 1).length, 1)
  assert.equal(typeof ofOpen[0][col('session_frage_id')], 'number', 'numbers are number cells')

  // The same as CSV: the format is remembered, the file holds the answers table only.
  await dialog.locator('[data-hw="export-format"]').click()
  await page.getByRole('option', { name: 'CSV-Datei' }).click()
  await dialog.locator('[data-hw="export-run"]').click()
  await until(page, () => /Ergebnisse\.csv/.test(document.querySelector('[data-hw="export-done"]')?.textContent ?? ''))
  const csv = readFileSync(`${SAVED}.csv`, 'utf8')
  assert.equal(csv.charCodeAt(0), 0xfeff)
  const lines = csv.slice(1).split('\r\n').filter(Boolean)
  assert.equal(lines.length, 13)
  assert.deepEqual(lines[0].split(';').slice(0, 3), book.Antworten.head.slice(0, 3))
  assert.equal(await page.evaluate(() => localStorage.getItem('archive.rawFormat')), 'csv')

  // A workbook that cannot be written (a folder stands in its place): the dialog says why and
  // stays open.
  rmSync(`${SAVED}.xlsx`)
  mkdirSync(`${SAVED}.xlsx`)
  await dialog.locator('[data-hw="export-format"]').click()
  await page.getByRole('option', { name: 'Excel-Arbeitsmappe (XLSX)' }).click()
  await dialog.locator('[data-hw="export-run"]').click()
  await dialog.locator('[data-hw="export-error"]').waitFor()
  assert.match(await dialog.locator('[data-hw="export-error"]').innerText(), /^Der Export ist fehlgeschlagen: XLSX konnte nicht geschrieben werden/)
  assert.equal(await dialog.locator('[data-hw="export-done"]').count(), 0)
  await axeViolations(page, 'export dialog with its error')
  await shot(page, 'archive-export-error-1280')
  await dialog.getByRole('button', { name: 'Schließen' }).last().click()
  await dialog.waitFor({ state: 'detached' })

  // The same tabs at the beamer-sized screen.
  await page.setViewportSize({ width: 1920, height: 1080 })
  for (const sub of ['analyse', 'fragen', 'personen', 'qa']) {
    await detail.locator(`[data-hw="sub-${sub}"]`).click()
    await page.waitForTimeout(300)
    await shot(page, `archive-sessions-${sub}-1920`)
  }
  for (const tab of ['overview', 'topics', 'times', 'questions', 'courses', 'patterns']) {
    await page.locator(`[data-hw="tab-${tab}"]`).click()
    await page.waitForTimeout(400)
    await shot(page, `archive-${tab}-1920`)
  }
  await page.locator('[data-hw="tab-sessions"]').click()
  await page.setViewportSize({ width: 1280, height: 800 })

  // Delete the first session with the red trash symbol: it leaves the list and is in the trash.
  await page.locator(`[data-hw="session-list"] [data-session="${first.sid}"]`).click()
  await detail.locator('[data-hw="session-delete"]').click()
  const confirm = page.locator('.q-dialog').filter({ hasText: 'Session löschen?' })
  await axeViolations(page, 'delete dialog')
  await confirm.getByRole('button', { name: 'Löschen' }).click()
  await until(page, () => document.querySelectorAll('[data-hw="session-list"] [data-session]').length === 1)
  assert.equal(await page.locator(`[data-hw="session-list"] [data-session="${first.sid}"]`).count(), 0)
  const trash = await invoke('papierkorb_list')
  assert.equal(trash.filter((e) => e.art === 'session').length, 1, JSON.stringify(trash))
  assert.deepEqual(sql(`SELECT id FROM sessions WHERE id = ${first.sid}`), [])

  // The query of the "still in use" dialog opens a session from another page, and is taken
  // off the route.
  await page.evaluate(() => (location.hash = '/cockpit/pool'))
  await page.waitForSelector('[data-screen="pool"]')
  await page.evaluate((id) => (location.hash = `/cockpit/archive?session=${id}`), second.sid)
  await page.locator(`[data-hw="session-detail"][data-session="${second.sid}"]`).waitFor()
  await until(page, () => !location.hash.includes('session='))
  await page.locator(`[data-hw="session-list"] [data-session="${second.sid}"].hw-selected`).waitFor()

  // The one refusal of the page is the export into the folder. (The live page asks for the
  // session's confidence shares from its feed and is refused once the session has ended.)
  const ours = refused.filter((r) => !r.startsWith('session_confidence '))
  assert.equal(ours.length, 1, ours.join('\n'))
  assert.match(ours[0], /^export_raw .*XLSX konnte nicht geschrieben werden/)
  assert.deepEqual(errors.filter((e) => !/status of 422/.test(e)), [])
  await context.close()
})
