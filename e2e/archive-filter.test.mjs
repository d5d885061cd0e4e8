// The analytics page's filter bar against the real headless process: two sessions with phones,
// one for a course of a semester and one without a course; each filter the lecturer sets (a
// course, a semester, an own period within a semester) makes the overview show the figures
// the statistics command answers for that filter.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { closeBrowser, lecturer, shot, until } from './cockpit-lib.mjs'
import { phone } from './phones.mjs'
import { findDb, startProcess } from './cockpit-process.mjs'

let proc
before(async () => {
  proc = await startProcess('archive-filter')
  process.on('exit', () => proc.stop())
})
after(async () => {
  await closeBrowser()
  proc?.stop()
})

const sql = (q) => JSON.parse(execFileSync('sqlite3', ['-json', findDb(proc.appDir), q], { encoding: 'utf8' }) || '[]')

// One single-choice question to `n` phones, all answering its first option.
async function runSession(courseId, n) {
  const [mc] = sql("SELECT id FROM questions WHERE qtype = 'mc_single' AND archived = 0 ORDER BY id LIMIT 1")
  const joined = await proc.call('session_prepare', { joinMode: 'anonymous', courseId, questionIds: [mc.id], questionLang: 'de' })
  const phones = []
  for (let i = 0; i < n; i++) phones.push(await phone(joined.port, joined.code))
  const before = phones.map((p) => p.seen.length)
  await proc.call('session_open_question', { sqId: 1 })
  const q = (await phones[0].next('question_open', before[0])).d
  await Promise.all(phones.slice(1).map((p, i) => p.next('question_open', before[i + 1])))
  await Promise.all(phones.map((p) => p.answer(1, { choice: q.options.choices[0].id })))
  await proc.call('session_close_question', { sqId: 1 })
  await proc.call('session_end')
  for (const p of phones) p.close()
}

// The overview's key figures as the page writes them.
const KPIS = ['sessions', 'questions_played', 'answers', 'avg_score_pct', 'participation_pct']
const written = (kpis) =>
  Object.fromEntries(KPIS.map((k) => [k, kpis[k] === null ? '–' : k.endsWith('_pct') ? `${Math.round(kpis[k])} %` : new Intl.NumberFormat('de-DE').format(kpis[k])]))
const shown = (page) =>
  page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, document.querySelector(`[data-kpi="${k}"] .text-h5`)?.textContent?.trim() ?? null])), KPIS)

// The kit hands the field's data attribute to the input itself.
const fromField = (page) => page.locator('input[data-hw="filter-from"]')

async function choose(page, field, label) {
  await page.locator(`[data-hw="${field}"]`).click()
  await page.locator('.q-menu .q-item').filter({ hasText: label }).first().click()
}

test('each filter of the bar shows the figures the statistics answer for it', async () => {
  const courseId = await proc.call('course_create', { name: 'Statistik I', semester: 'SoSe 2026', description: '' })
  await runSession(courseId, 5)
  await runSession(null, 6)
  const [day] = sql(`SELECT date(started_at) AS d FROM sessions WHERE course_id = ${courseId}`)
  const later = '2099-01-01'

  const { page, errors } = await lecturer({ width: 1280, height: 800 })
  await page.goto(proc.address)
  await page.waitForSelector('[data-screen="start"]')
  await page.evaluate(() => (location.hash = '/cockpit/archive'))
  await page.waitForSelector('[data-screen="archive"]')
  await page.locator('[data-hw="tab-overview"]').click()
  await page.waitForSelector('[data-kpi="sessions"]')

  const steps = [
    ['nothing chosen', async () => {}, {}, 2],
    ['the course', () => choose(page, 'filter-course', 'Statistik I (SoSe 2026)'), { course_id: courseId }, 1],
    ['an own start after its sessions', () => fromField(page).fill(later), { course_id: courseId, from: later }, 0],
    ['all courses again', () => choose(page, 'filter-course', 'Alle Kurse'), { from: later }, 0],
    ['no own start', () => fromField(page).fill(''), {}, 2],
    // A semester without a course: the span of its courses' sessions, which the session
    // without a course shares by its day.
    ['the semester', () => choose(page, 'filter-semester', 'SoSe 2026'), { from: day.d, to: day.d }, 2],
    // The lecturer's own start stands against the semester's span: after its end, nothing to
    // count, and the statistics say so.
    ['the semester and an own later start', () => fromField(page).fill(later), { from: later, to: day.d }, null],
  ]
  for (const [what, set, filter, sessions] of steps) {
    await set()
    const args = { filter: { from: null, to: null, course_id: null, topic_id: null, include_samples: false, ...filter }, lang: null }
    const answer = await proc.call('stats_overview', args).catch((e) => ({ refused: JSON.parse(e.message.replace(/^stats_overview: /, '')).message }))
    if (sessions === null) {
      // The statistics refuse the filter, and the page says why instead of showing figures.
      assert.ok(answer.refused, `${what}: refused`)
      await until(page, (text) => [...document.querySelectorAll('[data-hw="overview-tab"] .text-red-9')].some((e) => e.textContent.trim() === text), answer.refused)
      continue
    }
    assert.equal(answer.kpis.sessions, sessions, `${what}: the statistics' own count`)
    const want = written(answer.kpis)
    await until(page, (w) => Object.entries(w).every(([k, v]) => document.querySelector(`[data-kpi="${k}"] .text-h5`)?.textContent?.trim() === v), want).catch(() => undefined)
    assert.deepEqual(await shown(page), want, what)
  }
  await shot(page, 'archive-filter-semester-1280')
  assert.deepEqual(errors.filter((e) => !/status of 422/.test(e)), [])
})
