// The courses page against the real headless process: a lecturer keeps a list of names, renames
// a participant, archives, duplicates and moves courses, tidies the group arrangements, and
// takes a course to a second installation through an exchange file. Every state and dialog is
// checked with axe at 1280×800 and photographed there and at 1920×1080.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { closeBrowser, importThroughPool, lecturer, shot, startCockpit, until, tempDir } from './cockpit-lib.mjs'

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const folder = tempDir('hw-kurse-')
const FILE = join(folder, 'Physik.hwx')

let first
let page
let context
let errors
before(async () => {
  // Both processes answer their file dialogs with the same exchange file.
  process.env.HALLWERK_TEST_DIALOG = FILE
  first = await startCockpit()
  ;({ page, context, errors } = await lecturer({ locale: 'de-DE', width: 1280, height: 800 }))
  await page.goto(first.address)
  await page.waitForSelector('[data-screen="start"]')
  await go(page)
})
after(async () => {
  await context?.close()
  await closeBrowser()
  first?.stop()
})

const bridge = (p, name, args = {}) => p.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
const call = (name, args) => bridge(page, name, args)
async function go(p) {
  await p.evaluate(() => (location.hash = '/cockpit/courses'))
  await p.waitForSelector('[data-screen="courses"]')
}
const courses = () => call('course_list')
const byName = async (name) => (await courses()).find((c) => c.name === name)
const names = () => page.locator('[data-hw="participants"] .q-item .q-item__label:not(.q-item__label--caption)').allInnerTexts()
const dialog = (name) => page.locator(`[data-dialog="${name}"]`)
const confirmDialog = () => page.locator('.q-dialog .q-card').last()
async function closed(name) {
  await dialog(name).waitFor({ state: 'detached' })
}

// axe's rules on the page as it stands, its open dialogs and menus included; nothing may be
// reported. The frame's side bar and its notifications are the frame's; menus and tooltips
// live outside the page's landmarks by nature, so the landmark rule skips them.
const POPUPS = [['[id^="q-portal--menu"]'], ['[id^="q-portal--tooltip"]']]
async function axe(p, what) {
  await p.evaluate(AXE)
  const result = await p.evaluate(
    async ([popups]) => {
      const frame = [['.hw-side'], ['.q-notifications']]
      const all = await window.axe.run({ exclude: frame }, { resultTypes: ['violations'], rules: { region: { enabled: false } } })
      const region = await window.axe.run({ exclude: [...frame, ...popups] }, { resultTypes: ['violations'], runOnly: ['region'] })
      return [...all.violations, ...region.violations]
    },
    [POPUPS],
  )
  const found = result.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)
  assert.deepEqual(found, [], `${what}: axe reports ${found.join('; ')}`)
}
// The pointer rests where it opens no tooltip; the frame's notifications are hidden for the
// picture, so that it shows the page.
async function look(name, p = page) {
  await p.mouse.move(p.viewportSize().width - 5, p.viewportSize().height - 5)
  await p.locator('.q-tooltip').waitFor({ state: 'detached' })
  await axe(p, name)
  await pictures(name, p)
}
async function pictures(name, p = page) {
  const toasts = (v) => p.evaluate((h) => document.querySelectorAll('.q-notifications').forEach((n) => (n.style.visibility = h)), v)
  await toasts('hidden')
  await shot(p, name)
  await toasts('')
}

describe('courses page', () => {
  test('a list of names reads numbers by value, and a participant is renamed in place', async () => {
    await page.click('[data-hw="course-new"]')
    await dialog('course-edit').waitFor()
    await page.fill('[data-hw="course-name"] input, input[data-hw="course-name"]', 'Physik 1')
    await page.fill('[data-hw="course-semester"] input, input[data-hw="course-semester"]', 'Sommersemester 2027')
    await look('kurse-neu')
    await page.click('[data-hw="course-save"]')
    await closed('course-edit')
    const kurs = await byName('Physik 1')
    await page.locator('[data-hw="course-title"]').filter({ hasText: 'Physik 1' }).waitFor()
    for (const n of ['Luca 10', 'Luca 2', 'Anna Kurz', 'luca 3']) {
      await page.fill('[data-hw="participant-name"] input, input[data-hw="participant-name"]', n)
      await page.click('[data-hw="participant-add"]')
      await until(page, (k) => document.querySelectorAll(`[data-hw="participants"] [data-participant]`).length >= k, ['Luca 10', 'Luca 2', 'Anna Kurz', 'luca 3'].indexOf(n) + 1)
    }
    assert.deepEqual(await names(), ['Anna Kurz', 'Luca 2', 'luca 3', 'Luca 10'])

    const anna = (await call('participant_list', { courseId: kurs.id })).find((p) => p.display_name === 'Anna Kurz')
    await page.locator(`[data-participant="${anna.id}"] [data-hw="participant-edit"]`).click()
    await dialog('participant-edit').waitFor()
    await page.fill('[data-dialog="participant-edit"] [data-hw="participant-edit-name"] input, input[data-hw="participant-edit-name"]', '  Zora   Kurz ')
    await page.fill('[data-dialog="participant-edit"] input[type="email"]', 'zora@example.org')
    await look('kurse-person')
    await page.click('[data-hw="participant-save"]')
    await closed('participant-edit')
    await until(page, () => document.querySelector('[data-hw="participants"]')?.textContent.includes('Zora Kurz'))
    assert.deepEqual(await names(), ['Luca 2', 'luca 3', 'Luca 10', 'Zora Kurz'])
    const zora = (await call('participant_list', { courseId: kurs.id })).find((p) => p.id === anna.id)
    assert.deepEqual([zora.display_name, zora.email], ['Zora Kurz', 'zora@example.org'])
    await look('kurse-liste')
    await page.setViewportSize({ width: 1920, height: 1080 })
    await pictures('kurse-liste-1920')
    await page.setViewportSize({ width: 1280, height: 800 })
    const wide = () =>
      page.evaluate(() => [document.documentElement, ...document.querySelectorAll('.hw-courses__detail, .hw-courses__list')].filter((e) => e.scrollWidth > e.clientWidth + 1).length)
    assert.equal(await wide(), 0, 'no sideways scroll')

    // Taking a name off the list asks first.
    const luca = (await call('participant_list', { courseId: kurs.id })).find((p) => p.display_name === 'luca 3')
    await page.locator(`[data-participant="${luca.id}"] [data-hw="participant-remove"]`).click()
    await confirmDialog().getByText('„luca 3“ von der Namensliste nehmen?').waitFor()
    await look('kurse-person-entfernen')
    await confirmDialog().locator('.q-btn').filter({ hasText: 'Entfernen' }).click()
    await until(page, () => !document.querySelector('[data-hw="participants"]')?.textContent.includes('luca 3'))
    assert.equal((await byName('Physik 1')).participant_count, 3)
  })

  test('archiving hides a course until it is restored', async () => {
    const kurs = await byName('Physik 1')
    await page.click('[data-hw="course-archive"]')
    await page.locator('[data-hw="course-archived"]').waitFor()
    assert.equal((await byName('Physik 1')).archived, true)
    await look('kurse-archiviert')
    // Chosen elsewhere, it leaves the list; the switch shows it again.
    await page.locator('[data-course]').filter({ hasNotText: 'Physik 1' }).first().click()
    await page.locator(`[data-course="${kurs.id}"]`).waitFor({ state: 'detached' })
    await page.click('[data-hw="course-show-archived"]')
    await page.locator(`[data-course="${kurs.id}"]`).filter({ hasText: 'Archiviert' }).click()
    await page.click('[data-hw="course-unarchive"]')
    await page.locator('[data-hw="course-archived"]').waitFor({ state: 'detached' })
    assert.equal((await byName('Physik 1')).archived, false)
    await page.click('[data-hw="course-show-archived"]')
    await page.locator(`[data-course="${kurs.id}"]`).filter({ hasNotText: 'Archiviert' }).waitFor()
  })

  test('a duplicate takes the list of names along and comes first', async () => {
    const kurs = await byName('Physik 1')
    await page.locator(`[data-course="${kurs.id}"]`).click()
    await page.click('[data-hw="course-duplicate"]')
    await dialog('course-duplicate').waitFor()
    await look('kurse-duplizieren')
    await page.fill('[data-hw="course-duplicate-name"] input, input[data-hw="course-duplicate-name"]', 'Physik 2')
    await page.click('[data-hw="course-duplicate-ok"]')
    await closed('course-duplicate')
    await page.locator('[data-hw="course-title"]').filter({ hasText: 'Physik 2' }).waitFor()
    const list = await courses()
    assert.equal(list[0].name, 'Physik 2')
    const copy = list[0]
    assert.deepEqual([copy.semester, copy.participant_count], ['Sommersemester 2027', 3])
    assert.deepEqual(await names(), ['Luca 2', 'Luca 10', 'Zora Kurz'])
    // Without a name the copy is called after its source.
    await page.click('[data-hw="course-duplicate"]')
    await page.click('[data-hw="course-duplicate-ok"]')
    await page.locator('[data-hw="course-title"]').filter({ hasText: 'Physik 2 (Kopie)' }).waitFor()
    await page.click('[data-hw="course-more"]')
    await page.click('[data-hw="course-delete"]')
    await page.locator('.q-menu').waitFor({ state: 'detached' })
    await confirmDialog().getByText('Den Kurs „Physik 2 (Kopie)“ mit seiner Namensliste löschen?').waitFor()
    await look('kurse-loeschen')
    await confirmDialog().locator('.q-btn').filter({ hasText: 'Löschen' }).click()
    await until(page, async () => true)
    await page.locator('[data-course]').filter({ hasText: 'Physik 2 (Kopie)' }).waitFor({ state: 'detached' })
  })

  test('a course moves to another semester and up and down inside one', async () => {
    const kurs = await byName('Physik 2')
    await page.locator(`[data-course="${kurs.id}"]`).click()
    await page.click('[data-hw="course-more"]')
    await page.click('[data-hw="course-move"]')
    await dialog('course-move').waitFor()
    const field = page.locator('[data-dialog="course-move"] input')
    await field.fill('Wintersemester 2026/27')
    await look('kurse-semester')
    await page.click('[data-hw="course-move-ok"]')
    await closed('course-move')
    await page.getByText('„Physik 2“ steht jetzt unter Wintersemester 2026/27').waitFor()
    // It heads that semester now, before the sample courses that were there.
    const ids = (await courses()).filter((c) => c.semester === 'Wintersemester 2026/27').map((c) => c.id)
    assert.equal(ids[0], kurs.id)
    const shownIds = () => page.locator('[data-course]').evaluateAll((els) => els.map((e) => Number(e.dataset.course)))
    const second = ids[1]
    await page.click('[data-hw="course-more"]')
    await page.click('[data-hw="course-down"]')
    await until(page, ([a, b]) => {
      const order = [...document.querySelectorAll('[data-course]')].map((e) => Number(e.dataset.course))
      return order.indexOf(a) > order.indexOf(b)
    }, [kurs.id, second])
    const stored = (await courses()).map((c) => c.id)
    assert.ok(stored.indexOf(kurs.id) > stored.indexOf(second), 'the stored order follows')
    await page.click('[data-hw="course-more"]')
    await page.locator('.q-menu [data-hw="course-up"]').waitFor()
    await look('kurse-menue')
    await page.click('[data-hw="course-up"]')
    await until(page, ([a, b]) => {
      const order = [...document.querySelectorAll('[data-course]')].map((e) => Number(e.dataset.course))
      return order.indexOf(a) < order.indexOf(b)
    }, [kurs.id, second])
    // The first of its semester cannot go further up.
    await page.click('[data-hw="course-more"]')
    assert.equal(await page.locator('[data-hw="course-up"]').getAttribute('aria-disabled'), 'true')
    await page.keyboard.press('Escape')
    assert.ok((await shownIds()).includes(kurs.id))
  })

  test('the group arrangements of a course are listed, renamed and deleted', async () => {
    const kurs = (await courses()).find((c) => c.is_sample && c.participant_count === 6)
    const [set] = await call('course_group_sets', { courseId: kurs.id })
    await page.locator(`[data-course="${kurs.id}"]`).click()
    await page.click('[data-hw="tab-groups"]')
    await page.locator(`[data-group-set="${set.id}"]`).getByText('Gruppe 1:').waitFor()
    await look('kurse-gruppen')
    await page.setViewportSize({ width: 1920, height: 1080 })
    await pictures('kurse-gruppen-1920')
    await page.setViewportSize({ width: 1280, height: 800 })

    await page.locator(`[data-group-set="${set.id}"] [data-hw="group-set-rename"]`).click()
    await page.locator('[data-dialog="group-set-rename"] input').fill('  Laborgruppen ')
    await look('kurse-gruppen-umbenennen')
    await page.click('[data-hw="group-set-save"]')
    await page.locator(`[data-group-set="${set.id}"]`).getByText('Laborgruppen').waitFor()
    assert.equal((await call('course_group_sets', { courseId: kurs.id }))[0].name, 'Laborgruppen')

    await page.locator(`[data-group-set="${set.id}"] [data-hw="group-set-delete"]`).click()
    await confirmDialog().getByText('Die Einteilung „Laborgruppen“ löschen?').waitFor()
    await confirmDialog().locator('.q-btn').filter({ hasText: 'Löschen' }).click()
    await page.locator(`[data-group-set="${set.id}"]`).waitFor({ state: 'detached' })
    assert.deepEqual(await call('course_group_sets', { courseId: kurs.id }), [])
    await page.getByText('Noch keine Gruppeneinteilungen.').waitFor()
    await page.click('[data-hw="tab-participants"]')
  })

  test('the list-reading dialog passes axe', async () => {
    await page.click('[data-hw="course-import"]')
    await dialog('participants-import').waitFor()
    await page.fill('[data-hw="import-text"] textarea, textarea[data-hw="import-text"]', 'Name;Matrikel\nIda Roth;1\nJonas Weber;2\n')
    await page.locator('[data-hw="import-preview"]').getByText('Jonas Weber').waitFor()
    await look('kurse-liste-einlesen')
    await page.keyboard.press('Escape')
    await closed('participants-import')
  })

  test('a double-click on the action of a dialog does it once', async () => {
    await page.click('[data-hw="course-new"]')
    await dialog('course-edit').waitFor()
    await page.fill('[data-hw="course-name"] input, input[data-hw="course-name"]', 'Doppelklick')
    await page.dblclick('[data-hw="course-save"]')
    await closed('course-edit')
    await page.locator('[data-hw="course-title"]').filter({ hasText: 'Doppelklick' }).waitFor()
    await page.click('[data-hw="course-duplicate"]')
    await dialog('course-duplicate').waitFor()
    await page.fill('[data-hw="course-duplicate-name"] input, input[data-hw="course-duplicate-name"]', 'Doppelkopie')
    await page.dblclick('[data-hw="course-duplicate-ok"]')
    await closed('course-duplicate')
    await page.locator('[data-hw="course-title"]').filter({ hasText: 'Doppelkopie' }).waitFor()
    const made = (await courses()).filter((c) => ['Doppelklick', 'Doppelkopie'].includes(c.name))
    assert.deepEqual(made.map((c) => c.name).sort(), ['Doppelklick', 'Doppelkopie'], 'one course and one copy')
  })

  test('a delete confirmed after another window deleted the course says so and drops it from the list', async () => {
    const id = await call('course_create', { name: 'Anderswo gelöscht', semester: '', description: '', purgeAfter: null, i18nJson: '{}' })
    await page.evaluate(() => (location.hash = '/cockpit'))
    await page.waitForSelector('[data-screen="start"]')
    await go(page)
    await page.locator(`[data-course="${id}"]`).click()
    await page.click('[data-hw="course-more"]')
    await page.click('[data-hw="course-delete"]')
    await page.locator('.q-menu').waitFor({ state: 'detached' })
    await confirmDialog().getByText('Den Kurs „Anderswo gelöscht“ mit seiner Namensliste löschen?').waitFor()
    await call('course_delete', { id })
    await confirmDialog().locator('.q-btn').filter({ hasText: 'Löschen' }).click()
    await page.locator('.q-notification').filter({ hasText: 'Kurse: Eintrag nicht gefunden' }).waitFor()
    await page.locator(`[data-course="${id}"]`).waitFor({ state: 'detached' })
    await page.getByText('Wählen Sie links einen Kurs.').waitFor()
    // The refused request is the one this test provoked.
    errors.splice(0, errors.length, ...errors.filter((e) => !e.includes('/ipc/course_delete')))
  })

  test('an exported course comes into a second installation with its names', async () => {
    const kurs = await byName('Physik 1')
    await page.locator(`[data-course="${kurs.id}"]`).click()
    await page.click('[data-hw="course-export"]')
    await page.getByText(/Exportiert: 1 Kurs, 3 Personen/).waitFor()
    assert.ok(existsSync(FILE))

    const second = await startCockpit()
    const p2 = await context.newPage()
    try {
      await p2.goto(second.address)
      await importThroughPool(p2)
      const taken = (await bridge(p2, 'course_list')).find((c) => c.name === 'Physik 1')
      assert.ok(taken, 'the course arrived')
      assert.equal(taken.semester, 'Sommersemester 2027')
      const people = await bridge(p2, 'participant_list', { courseId: taken.id })
      assert.deepEqual(people.map((p) => p.display_name).sort(), ['Luca 10', 'Luca 2', 'Zora Kurz'])
      assert.equal(people.find((p) => p.display_name === 'Zora Kurz').email, 'zora@example.org')
      await go(p2)
      await p2.locator(`[data-course="${taken.id}"]`).click()
      await p2.locator('[data-hw="participants"]').getByText('Zora Kurz').waitFor()
      await look('kurse-importiert', p2)

      // All courses at once: the file then holds the samples and both own ones.
      await page.click('[data-hw="courses-export-all"]')
      await page.getByText(`Exportiert: ${(await courses()).length} Kurse`, { exact: false }).waitFor()
      const preview = await bridge(p2, 'transfer_import_preview', { path: FILE })
      assert.equal(preview.courses, (await courses()).length)
    } finally {
      await p2.close()
      second.stop()
    }
    assert.deepEqual(errors, [])
  })
})
