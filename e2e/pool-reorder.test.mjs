// Reordering the answer choices of several choice questions from the pool's selection, against
// the real headless process: the dialog says that a backup is written first, sends only the
// questions whose order changed, and the stored choices then stand in the new order.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { bridge, cockpitForSuite, lecturer, shot } from './cockpit-lib.mjs'

const cockpit = cockpitForSuite()
const choice = (topic, title) => ({
  input: {
    topic_id: topic,
    qtype: 'mc_single',
    title,
    body_md: `${title}?`,
    options_json: JSON.stringify({ choices: ['a', 'b', 'c'].map((id) => ({ id, text_md: `Antwort ${id.toUpperCase()}` })), correct: ['a'] }),
    solution_md: '',
    i18n_json: '{}',
  },
  note: null,
})
const stored = async (page, id) => JSON.parse((await bridge(page, 'question_get', { id })).options_json).choices.map((c) => c.id)

test('the pool reorders the choices of the marked choice questions after saying a backup comes first', async () => {
  const { page, errors } = await lecturer({ width: 1280, height: 800 })
  await page.addInitScript(() => localStorage.getItem('ui.experte') === null && localStorage.setItem('ui.experte', '1'))
  await page.goto(cockpit.address)
  await page.waitForSelector('[data-screen="start"]')
  const topic = await bridge(page, 'topic_create', { parentId: null, name: 'Umreihen', i18nJson: '{}' })
  const first = await bridge(page, 'question_create', choice(topic, 'Welche Farbe'))
  const second = await bridge(page, 'question_create', choice(topic, 'Welche Form'))
  const open = await bridge(page, 'question_create', { ...choice(topic, 'Was noch'), input: { ...choice(topic, 'Was noch').input, qtype: 'open', options_json: '{}' } })

  await page.evaluate(() => (location.hash = '/cockpit/pool'))
  await page.locator(`[data-topic="${topic}"]`).click()
  for (const id of [first, second, open]) await page.locator(`[data-question="${id}"] [data-act="mark"]`).click()
  await page.locator('[data-action="pool-menu"]').click()
  await page.locator('[data-action="choice-reorder"]').click()
  const dialog = page.locator('[data-dialog="choice-reorder"]')
  await dialog.locator(`[data-question="${second}"]`).waitFor()
  assert.match(await dialog.locator('[data-hw="reorder-backup"]').innerText(), /Sicherung der ganzen Datenbank/)
  assert.match(await dialog.innerText(), /Keine Auswahlfrage, bleibt unverändert: Was noch/)
  // Nothing moved yet: nothing to send.
  assert.ok(await dialog.locator('[data-action="reorder-apply"]').isDisabled())
  // The second question: C to the top (two steps up), then A one down.
  const rows = dialog.locator(`[data-question="${second}"] .q-item`)
  await rows.nth(2).locator('[data-action="choice-up"]').click()
  await rows.nth(1).locator('[data-action="choice-up"]').click()
  await rows.nth(1).locator('[data-action="choice-down"]').click()
  await shot(page, 'pool-reorder-dialog-1280')
  await dialog.locator('[data-action="reorder-apply"]').click()
  const notice = page.locator('.q-notification').filter({ hasText: 'Eine Frage umgereiht' })
  await notice.waitFor()
  assert.match(await notice.innerText(), /Sicherung: .*hallwerk\.vor-umreihen-\d{8}-\d{6}\.db/)
  assert.deepEqual(await stored(page, second), ['c', 'b', 'a'])
  assert.deepEqual(await stored(page, first), ['a', 'b', 'c'])
  assert.deepEqual(errors, [])
})
