// The pool page kept between visits, against the real headless process: shown again, it is
// the page that was left, with what changed elsewhere meanwhile, and it starts as a new visit
// did; while another page is shown, none of its keys, dialogs or reloads is at work.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { bridge, cockpitForSuite, lecturer, shot, until } from './cockpit-lib.mjs'

const cockpit = cockpitForSuite()
const open = (topic, title) => ({ input: { topic_id: topic, qtype: 'open', title, body_md: `${title}?`, options_json: '{}', solution_md: '', i18n_json: '{}' }, note: null })
const titles = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-screen="pool"] [data-question] [data-col="title"] .ellipsis')].map((e) => e.textContent.trim()))
// The order of this test's three topics among the top-level ones (the sample topics stand beside them).
const MINE = ['Kreislehre', 'Wellenlehre', 'Schalllehre']
const order = async (page) =>
  (await bridge(page, 'topics_tree')).filter((t) => t.parent_id === null && MINE.includes(t.name)).sort((a, b) => a.sort_order - b.sort_order).map((t) => t.name)
const go = (page, hash) => page.evaluate((h) => (location.hash = h), hash)
const SEARCH = '[data-field="search"] input, input[data-field="search"]'

// Polls `read` (in this process) until it gives `want`; answers what it gave last.
async function settles(read, want, timeout = 10_000) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await read()
    if (JSON.stringify(v) === JSON.stringify(want) || Date.now() > end) return v
    await new Promise((r) => setTimeout(r, 50))
  }
}
const rowCount = (page) => page.evaluate(() => document.querySelectorAll('[data-screen="pool"] [data-question]').length)

describe('the pool page kept between visits', () => {
  test('shown again: what changed elsewhere, a fresh start, and nothing of it at work while away', async () => {
    const { page, errors } = await lecturer({ width: 1280, height: 800 })
    // Expert mode (the tree's Shift+arrow reordering) with the search scope "with subtopics".
    await page.addInitScript(() => {
      if (localStorage.getItem('ui.experte') === null) localStorage.setItem('ui.experte', '1')
      if (localStorage.getItem('pool.scope') === null) localStorage.setItem('pool.scope', 'subtree')
    })
    await page.goto(cockpit.address)
    await page.waitForSelector('[data-screen="start"]')
    // A new topic comes first among the top-level ones: Schalllehre, Wellenlehre, Kreislehre.
    const kreislehre = await bridge(page, 'topic_create', { parentId: null, name: 'Kreislehre', i18nJson: '{}' })
    const wellenlehre = await bridge(page, 'topic_create', { parentId: null, name: 'Wellenlehre', i18nJson: '{}' })
    await bridge(page, 'topic_create', { parentId: null, name: 'Schalllehre', i18nJson: '{}' })
    await bridge(page, 'question_create', open(kreislehre, 'Was ist ein Median'))
    const varianz = await bridge(page, 'question_create', open(kreislehre, 'Was ist die Varianz'))

    await go(page, '/cockpit/pool')
    // The tree reorders with Shift+arrow after a press inside it.
    await page.locator(`[data-topic="${wellenlehre}"]`).click()
    await page.keyboard.press('Shift+ArrowUp')
    const moved = ['Wellenlehre', 'Schalllehre', 'Kreislehre']
    assert.deepEqual(await settles(() => order(page), moved), moved)
    await page.locator(`[data-topic="${kreislehre}"]`).click()
    assert.equal(await settles(() => rowCount(page), 2), 2)
    await page.evaluate(() => (document.querySelector('[data-screen="pool"]').dataset.visit = 'first'))
    // Left with a search typed and the last press inside the tree.
    await page.fill(SEARCH, 'Median')
    await page.locator(`[data-question="${varianz}"]`).waitFor({ state: 'detached' })
    await page.locator(`[data-topic="${kreislehre}"]`).click()

    const searches = []
    page.on('request', (r) => r.url().includes('/ipc/question_search') && searches.push(r.url()))
    await go(page, '/cockpit/manual')
    await page.waitForSelector('[data-screen="manual"]', { timeout: 20_000 })
    // Kept in the document out of sight, and out of the accessibility tree.
    assert.equal(await page.locator('[data-screen="pool"]').isVisible(), false)
    assert.equal(await page.locator('.hw-kept:has([data-screen="pool"])').getAttribute('aria-hidden'), 'true')
    // Away: the tree's keys move nothing, and a change the page follows (expert mode off, which
    // changes the search scope) loads nothing.
    await page.keyboard.press('Shift+ArrowUp')
    await page.locator('.hw-side__toggle').filter({ hasText: 'Expertenmodus' }).click()
    await until(page, () => localStorage.getItem('ui.experte') === '0')
    // Changed elsewhere meanwhile: a question added, one deleted.
    await bridge(page, 'question_create', open(kreislehre, 'Was ist ein Quantil'))
    await bridge(page, 'question_delete', { id: varianz })
    await page.waitForTimeout(500)
    assert.deepEqual(searches, [], 'no search while the page is away')
    assert.deepEqual(await order(page), moved, 'the tree moved nothing while away')

    await go(page, '/cockpit/pool')
    const want = ['Was ist ein Median', 'Was ist ein Quantil']
    assert.deepEqual(await settles(async () => (await titles(page)).sort(), want), want)
    assert.equal(await page.evaluate(() => document.querySelector('[data-screen="pool"]').dataset.visit), 'first', 'the kept page, not a new one')
    assert.equal(await page.inputValue(SEARCH), '', 'the search starts empty, as on a new visit')
    assert.ok(searches.length >= 1, 'shown again, the page searched afresh')
    await shot(page, 'pool-kept-return')

    // An open editor closes with the page, as it did when the page was unmounted; the chosen
    // question's preview is drawn again (after the list).
    const median = page.locator('[data-screen="pool"] [data-question]').filter({ hasText: 'Was ist ein Median' })
    await median.locator('[data-col="title"]').click()
    const preview = page.locator('[data-panel="preview"]').getByText('Was ist ein Median?').first()
    await preview.waitFor()
    await median.locator('[data-action="question-edit"]').click()
    await page.waitForSelector('[data-dialog="question-editor"]')
    await go(page, '/cockpit/playlists')
    await page.waitForSelector('[data-screen="playlists"]')
    await until(page, () => !document.querySelector('.q-dialog'))
    await go(page, '/cockpit/pool')
    await page.waitForSelector('[data-screen="pool"] [data-question]')
    await preview.waitFor()
    assert.ok(await preview.isVisible(), 'the preview is drawn again')
    await page.waitForTimeout(300)
    assert.equal(await page.locator('.q-dialog').count(), 0, 'no editor on the page shown again')

    // Shown again, its keys work again.
    await page.locator(`[data-topic="${kreislehre}"]`).click()
    await page.keyboard.press('Shift+ArrowUp')
    const again = ['Wellenlehre', 'Kreislehre', 'Schalllehre']
    assert.deepEqual(await settles(() => order(page), again), again)
    assert.deepEqual(errors, [])
    await page.context().close()
  })
})

describe('a delete confirmed after another window deleted the record', () => {
  test('the refusal is shown and the row leaves the list', async () => {
    const { page, errors } = await lecturer({ width: 1280, height: 800 })
    await page.goto(cockpit.address)
    await page.waitForSelector('[data-screen="start"]')
    const topic = await bridge(page, 'topic_create', { parentId: null, name: 'Anderswo', i18nJson: '{}' })
    const id = await bridge(page, 'question_create', open(topic, 'Schon gelöscht'))
    await go(page, '/cockpit/pool')
    await page.locator(`[data-topic="${topic}"]`).click()
    await page.locator(`[data-question="${id}"] [data-action="question-delete"]`).click()
    const confirm = page.locator('.q-dialog .q-btn').filter({ hasText: 'Löschen' })
    await confirm.waitFor()
    await bridge(page, 'question_delete', { id })
    await confirm.click()
    await page.locator('.q-notification').filter({ hasText: 'nicht gefunden' }).waitFor()
    await page.locator(`[data-screen="pool"] [data-question="${id}"]`).waitFor({ state: 'detached' })

    // So with the topic itself.
    await page.locator(`[data-topic="${topic}"]`).click()
    await page.locator('[data-action="topic-delete"]').click()
    await confirm.waitFor()
    await bridge(page, 'topic_delete_deep', { id: topic })
    await confirm.click()
    await page.locator(`[data-topic="${topic}"]`).waitFor({ state: 'detached' })
    assert.deepEqual(errors.filter((e) => !/\/ipc\/(question|topic)_delete/.test(e)), [])
    await page.context().close()
  })
})
