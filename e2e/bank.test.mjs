// The question bank against the real headless process: a lecturer creates a topic, writes
// questions of every type through the editor's forms by typing and clicking, copies, moves,
// archives and deletes; what the store holds is read back through the bridge and compared.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { deflateSync } from 'node:zlib'
import { closeBrowser, closesDialog, importThroughPool, lecturer, shot, until, tempDir } from './cockpit-lib.mjs'

const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname

// A small picture for the open-file dialog of the headless shell: 160 × 120, two colours.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf) => {
    let c = 0xffffffff
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const td = Buffer.concat([Buffer.from(type), data])
    const c = Buffer.alloc(4)
    c.writeUInt32BE(crc(td))
    return Buffer.concat([len, td, c])
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = 2
  const raw = Buffer.alloc((width * 3 + 1) * height)
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const o = y * (width * 3 + 1) + 1 + x * 3
      raw[o] = x < width / 2 ? 40 : 220
      raw[o + 1] = 140
      raw[o + 2] = y < height / 2 ? 200 : 60
    }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))])
}

const dir = tempDir('hw-bank-')
const picture = join(dir, 'bild.png')
writeFileSync(picture, png(160, 120))

let proc
let address
before(async () => {
  proc = spawn(BIN, ['--headless'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, HALLWERK_APP_DIR: join(dir, 'app'), HALLWERK_TEST_DIALOG: picture, DISPLAY: '' },
  })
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

const F = (n) => `input[data-field="${n}"], textarea[data-field="${n}"], [data-field="${n}"] input, [data-field="${n}"] textarea`
const bridge = (page, name, args = {}) => page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a), [name, args])
const EDITOR = '[data-dialog="question-editor"]'

// From the menu opened last: the one before may still be fading out, with the same items.
async function menuPick(page, text) {
  await page.locator('.q-menu').last().locator('.q-item').filter({ hasText: text }).first().click()
}
async function chooseType(page, label) {
  await page.click(`${EDITOR} [data-field="qtype"]`)
  const menu = page.locator('.q-menu').last()
  const item = menu.locator('.q-item').filter({ hasText: label }).first()
  // The list draws the options in sight (more once it knows its height): scroll on
  // until the type is drawn.
  for (let i = 0; i < 40 && !(await item.count()); i++) {
    await menu.evaluate((m) => { m.scrollTop += Math.max(m.clientHeight / 2, 40) })
    await page.waitForTimeout(100)
  }
  await item.click()
}
const fill = (page, name, text, nth = 0) => page.locator(`${EDITOR} :is(${F(name)})`).nth(nth).fill(text)

// Worked in as a lecturer does: once it has opened and put the focus on the title. A select
// clicked while the dialog still opens takes the focus back when the opening ends, from the
// field being typed in by then.
async function editorOpened(page) {
  await page.waitForSelector(EDITOR)
  await until(page, (e) => !!document.activeElement?.closest(`${e} [data-field="title"]`), EDITOR)
}
const saveEditor = (page) => closesDialog(page, EDITOR, () => page.click(`${EDITOR} [data-action="editor-save"]`))

// Drags a rectangle on the picture frame, in fractions of its size.
async function drawArea(page, frame, x0, y0, x1, y1) {
  const box = await page.locator(frame).first().boundingBox()
  await page.mouse.move(box.x + x0 * box.width, box.y + y0 * box.height)
  await page.mouse.down()
  await page.mouse.move(box.x + x1 * box.width, box.y + y1 * box.height, { steps: 4 })
  await page.mouse.up()
}

// What the lecturer does for each type, and the options the store must hold afterwards
// (picture names are the media store's and compared by form only).
const CASES = [
  {
    qtype: 'mc_single', label: 'Multiple Choice (eine richtig)', title: 'Mittelwert', body: 'Was ist der Mittelwert?',
    async form(p) {
      await fill(p, 'option-0', 'Die Summe geteilt durch die Anzahl')
      await fill(p, 'option-1', 'Der häufigste Wert')
      await p.locator(`${EDITOR} [data-option="0"] .q-radio`).click()
      await p.click(`${EDITOR} [data-action="add-option"]`)
      await fill(p, 'option-2', 'Der mittlere Wert der sortierten Liste')
    },
    options: { choices: [{ id: 'c1', text_md: 'Die Summe geteilt durch die Anzahl' }, { id: 'c2', text_md: 'Der häufigste Wert' }, { id: 'c5', text_md: 'Der mittlere Wert der sortierten Liste' }], correct: ['c1'] },
  },
  {
    qtype: 'mc_multi', label: 'Multiple Choice (mehrere richtig)', title: 'Streumaße', body: 'Welche sind Streumaße?',
    async form(p) {
      await fill(p, 'option-0', 'Varianz')
      await fill(p, 'option-1', 'Median')
      await p.click(`${EDITOR} [data-action="add-option"]`)
      await fill(p, 'option-2', 'Spannweite')
      await p.locator(`${EDITOR} [data-option="0"] .q-checkbox`).click()
      await p.locator(`${EDITOR} [data-option="2"] .q-checkbox`).click()
    },
    options: { choices: [{ id: 'c1', text_md: 'Varianz' }, { id: 'c2', text_md: 'Median' }, { id: 'c5', text_md: 'Spannweite' }], correct: ['c1', 'c5'] },
  },
  {
    qtype: 'open', label: 'Offene Frage', title: 'Begriff', body: 'Erklären Sie den Begriff Stichprobe.',
    async form(p) {
      await fill(p, 'max-len', '300')
      await fill(p, 'accept', 'Teilmenge\nteilmenge\nAuswahl')
    },
    options: { max_len: 300, accept: ['Teilmenge', 'Auswahl'] },
  },
  {
    qtype: 'poll', label: 'Abstimmung', title: 'Vorwissen', body: 'Kennen Sie Statistik schon?',
    async form(p) {
      await fill(p, 'option-0', 'Ja')
      await fill(p, 'option-1', 'Nein')
    },
    options: { choices: [{ id: 'c1', text_md: 'Ja' }, { id: 'c2', text_md: 'Nein' }] },
  },
  {
    qtype: 'poll_multi', label: 'Abstimmung+', title: 'Software', body: 'Was nutzen Sie?',
    async form(p) {
      await fill(p, 'option-0', 'R')
      await fill(p, 'option-1', 'Python')
    },
    options: { choices: [{ id: 'c1', text_md: 'R' }, { id: 'c2', text_md: 'Python' }] },
  },
  {
    qtype: 'numeric', label: 'Zahlenantwort', title: 'Mittel aus 2 und 4', body: 'Mittelwert von 2 und 4?',
    async form(p) {
      await fill(p, 'numeric-answer', '3')
      await fill(p, 'numeric-tolerance', '0.5')
      await fill(p, 'unit', 'cm')
    },
    options: { answer: 3, tolerance: 0.5, unit: 'cm' },
  },
  {
    qtype: 'estimate', label: 'Schätzung', title: 'Hörsaal', body: 'Wie viele Personen sind hier?',
    async form(p) {
      await fill(p, 'unit', 'Personen')
      await fill(p, 'estimate-reference', '120')
    },
    options: { unit: 'Personen', reference: 120 },
  },
  {
    qtype: 'order', label: 'Reihenfolge', title: 'Ablauf', body: 'Bringen Sie die Schritte in Reihenfolge.',
    async form(p) {
      await fill(p, 'item-0', 'Daten erheben')
      await fill(p, 'item-1', 'Daten auswerten')
    },
    options: { items: [{ id: 'c1', text_md: 'Daten erheben' }, { id: 'c2', text_md: 'Daten auswerten' }], correct_order: ['c1', 'c2'] },
  },
  {
    qtype: 'matching', label: 'Zuordnung', title: 'Skalen', body: 'Ordnen Sie zu.',
    async form(p) {
      await fill(p, 'category-0', 'nominal')
      await fill(p, 'category-1', 'metrisch')
      await fill(p, 'item-0', 'Farbe')
      await fill(p, 'item-1', 'Länge')
      await p.click(`${EDITOR} [data-field="item-category-0"]`)
      await menuPick(p, 'nominal')
      await p.click(`${EDITOR} [data-field="item-category-1"]`)
      await menuPick(p, 'metrisch')
    },
    options: {
      categories: [{ id: 'c3', text_md: 'nominal' }, { id: 'c4', text_md: 'metrisch' }],
      items: [{ id: 'c1', text_md: 'Farbe', category: 'c3' }, { id: 'c2', text_md: 'Länge', category: 'c4' }],
    },
  },
  {
    qtype: 'cloze', label: 'Lückentext', title: 'Lücke', body: 'Der Median teilt die Daten in ',
    async form(p) {
      await p.locator(`${EDITOR} :is(${F('body')})`).press('End')
      await p.click(`${EDITOR} [data-action="insert-gap"]`)
      await p.keyboard.type('zwei')
    },
    body2: 'Der Median teilt die Daten in {{zwei}}',
    options: {},
  },
  {
    qtype: 'scale', label: 'Skala', title: 'Zufriedenheit', body: 'Wie zufrieden sind Sie?',
    async form(p) {
      await fill(p, 'scale-min', '1')
      await fill(p, 'scale-max', '7')
      await fill(p, 'scale-label-min', 'gar nicht')
      await fill(p, 'scale-label-max', 'sehr')
    },
    options: { min: 1, max: 7, label_min: 'gar nicht', label_max: 'sehr' },
  },
  {
    qtype: 'wordcloud', label: 'Wortwolke', title: 'Assoziation', body: 'Was fällt Ihnen zu Statistik ein?',
    async form(p) {
      await fill(p, 'max-words', '2')
      await fill(p, 'word-len', '20')
    },
    options: { max_words: 2, max_len: 20 },
  },
  {
    qtype: 'hotspot', label: 'Bildfrage', title: 'Ausreißer', body: 'Wo liegt der Ausreißer?',
    async form(p) {
      await p.click(`${EDITOR} [data-action="hotspot-image"]`)
      // Drawn on once the picture is shown: before it has loaded the frame has no height.
      await until(p, (f) => {
        const img = document.querySelector(`${f} img`)
        return img?.complete && img.naturalWidth > 0 && document.querySelector(f).getBoundingClientRect().height > 0
      }, `${EDITOR} [data-hotspot-frame]`)
      await drawArea(p, `${EDITOR} [data-hotspot-frame]`, 0.1, 0.2, 0.4, 0.6)
    },
    picture: 'image',
    options: { alt: undefined, regions: [{ x: 0.1, y: 0.2, w: 0.3, h: 0.4 }] },
  },
  {
    qtype: 'ranking', label: 'Rangfolge', title: 'Wichtig', body: 'Was ist am wichtigsten?',
    async form(p) {
      await fill(p, 'item-0', 'Sorgfalt')
      await fill(p, 'item-1', 'Tempo')
    },
    options: { items: [{ id: 'c1', text_md: 'Sorgfalt' }, { id: 'c2', text_md: 'Tempo' }] },
  },
  {
    qtype: 'budget', label: 'Punktebudget', title: 'Zeit', body: 'Verteilen Sie Ihre Zeit.',
    async form(p) {
      await fill(p, 'item-0', 'Theorie')
      await fill(p, 'item-1', 'Übung')
    },
    options: { items: [{ id: 'c1', text_md: 'Theorie' }, { id: 'c2', text_md: 'Übung' }], total: 100 },
  },
  {
    qtype: 'ideas', label: 'Ideenwand', title: 'Ideen', body: 'Wofür brauchen Sie Statistik?',
    async form(p) {
      await fill(p, 'ideas-max', '2')
    },
    options: { max_ideas: 2, max_len: 140 },
  },
  {
    qtype: 'grid', label: '2×2-Raster', title: 'Einschätzung', body: 'Wo stehen Sie?',
    async form(p) {
      await fill(p, 'x-min', 'wenig Zeit')
      await fill(p, 'x-max', 'viel Zeit')
      await fill(p, 'item-0', 'Statistik')
    },
    options: { items: [{ id: 'c1', text_md: 'Statistik' }], x_min: 'wenig Zeit', x_max: 'viel Zeit', y_min: '', y_max: '' },
  },
  {
    qtype: 'formula', label: 'Formel', title: 'Kreisfläche', body: 'Fläche eines Kreises mit Radius r?',
    async form(p) {
      await fill(p, 'formula-answers', 'pi*r^2')
    },
    options: { answers: ['pi*r^2'] },
  },
  {
    qtype: 'info', label: 'Mitteilung', title: 'Pause', body: 'Gleich geht es weiter.',
    async form(p) {
      await fill(p, 'info-url', 'www.example.org')
      await fill(p, 'ack-yes', 'Verstanden')
    },
    options: { url: 'https://www.example.org', ack: 'ok', ack_yes: 'Verstanden', ack_no: '' },
  },
]

describe('the question bank', () => {
  let page
  let errors
  let topicId

  test('a lecturer creates a topic in the pool page', async () => {
    ;({ page, errors } = await lecturer({ height: 860 }))
    await page.goto(address)
    await page.waitForSelector('[data-screen="start"]')
    await page.evaluate(() => (location.hash = '/cockpit/pool'))
    await page.waitForSelector('[data-screen="pool"] [data-panel="topics"]')
    await page.click('text=Expertenmodus')
    await page.click('[data-action="topic-new"]')
    // The new topic's name is typed at once: the field has the focus.
    await until(page, () => !!document.activeElement?.closest('[data-field="topic-name"]') || document.activeElement?.getAttribute('data-field') === 'topic-name')
    await page.fill(F('topic-name'), '  Beschreibende   Statistik ')
    await page.click('[data-action="topic-save"]')
    await page.waitForSelector('[data-topic]:has-text("Beschreibende Statistik")')
    const tree = await bridge(page, 'topics_tree')
    const topic = tree.find((x) => x.name === 'Beschreibende Statistik')
    assert.ok(topic, 'the name is stored trimmed and collapsed')
    topicId = topic.id
    await until(page, () => document.querySelector('[data-caption="pool"]')?.textContent?.includes('Beschreibende Statistik'))
  })

  for (const c of CASES) {
    test(`${c.qtype}: written through the editor's form and stored as typed`, async () => {
      // A case that failed leaves its editor open; the next one starts afresh.
      if (await page.locator(EDITOR).count()) {
        await page.click(`${EDITOR} [data-action="editor-cancel"]`)
        await page.waitForSelector(EDITOR, { state: 'detached' })
      }
      await page.click('[data-action="question-new"]')
      await editorOpened(page)
      if (c.qtype !== 'mc_single') await chooseType(page, c.label)
      await fill(page, 'title', c.title)
      await fill(page, 'body', c.body)
      await c.form(page)
      if (c.qtype === 'hotspot' || c.qtype === 'mc_single') await shot(page, `bank-editor-${c.qtype}`)
      await saveEditor(page)
      const rows = await bridge(page, 'question_search', { filter: { query: '', topic_id: topicId, topic_recursive: false, qtype: c.qtype, include_archived: false } })
      const row = rows.find((r) => r.title === c.title)
      assert.ok(row, `${c.title} is listed`)
      const q = await bridge(page, 'question_get', { id: row.id })
      assert.equal(q.qtype, c.qtype)
      assert.equal(q.body_md, c.body2 ?? c.body)
      const stored = JSON.parse(q.options_json)
      if (c.picture) {
        assert.match(stored[c.picture], /^media\/[0-9a-f]{64}\.png$/)
        delete stored[c.picture]
      }
      const expected = Object.fromEntries(Object.entries(c.options).filter(([, v]) => v !== undefined))
      if (stored.regions) {
        // Drawn with the mouse: within a pixel or two of the intended area.
        for (const [k, v] of Object.entries(expected.regions[0])) assert.ok(Math.abs(stored.regions[0][k] - v) < 0.02, `${k}: ${stored.regions[0][k]}`)
        stored.regions = expected.regions
      }
      assert.deepEqual(canon(stored), canon(expected))
      const variant = { title: c.title, body_md: c.body2 ?? c.body }
      if (i18nOptions(c.qtype, expected)) variant.options_json = i18nOptions(c.qtype, expected)
      assert.deepEqual(canon({ o: stored, v: JSON.parse(q.i18n_json) }).v, canon({ o: expected, v: { de: variant } }).v)
      await page.waitForSelector(`[data-question="${row.id}"]`)
    })
  }

  test('the pool page lists them; the check shows its hints', async () => {
    await shot(page, 'bank-pool')
    // A row is chosen by its title, as a lecturer does: a click on the row's middle would first
    // scroll the table sideways to bring that point into view, which no pointer does.
    await page.locator('[data-question]').filter({ hasText: 'Mittelwert' }).first().locator('.ellipsis').first().click()
    await page.waitForSelector('[data-panel="preview"] [data-qtype="mc_single"]')
    await page.locator('[data-question]').filter({ hasText: 'Mittelwert' }).first().locator('[data-action="question-edit"]').click()
    await editorOpened(page)
    await fill(page, 'body', 'Welche Aussage ist nicht richtig? Siehe Folie 12, Stand 2024.')
    await page.waitForSelector(`${EDITOR} [data-hint="verneinung"]`)
    assert.ok(await page.locator(`${EDITOR} [data-hint="folie"]`).count())
    assert.ok(await page.locator(`${EDITOR} [data-hint="jahr"]`).count())
    await page.locator(`${EDITOR} [data-panel="check"]`).scrollIntoViewIfNeeded()
    await shot(page, 'bank-check')
    await page.click(`${EDITOR} [data-action="editor-cancel"]`)
    await page.waitForSelector(EDITOR, { state: 'detached' })
  })

  test('a search typed narrows the list to what the store finds, and clearing it brings every row back', async () => {
    const listed = () => page.evaluate(() => [...document.querySelectorAll('[data-question]')].map((r) => Number(r.dataset.question)).sort((a, b) => a - b))
    const all = await listed()
    const filter = (query) => ({ filter: { query, topic_id: topicId, topic_recursive: false, qtype: null, include_archived: false } })
    const found = (await bridge(page, 'question_search', filter('Mittelwert'))).map((q) => q.id).sort((a, b) => a - b)
    assert.ok(found.length > 0 && found.length < all.length)
    await page.fill('input[data-field="search"]', 'Mittelwert')
    await until(page, (ids) => [...document.querySelectorAll('[data-question]')].map((r) => Number(r.dataset.question)).sort((a, b) => a - b).join() === ids, found.join())
    await page.fill('input[data-field="search"]', '')
    await until(page, (ids) => [...document.querySelectorAll('[data-question]')].map((r) => Number(r.dataset.question)).sort((a, b) => a - b).join() === ids, all.join())
    assert.deepEqual(await listed(), all)
  })

  test('a double click on save writes one question', async () => {
    await page.click('[data-action="question-new"]')
    await editorOpened(page)
    await fill(page, 'title', 'Einmal')
    await fill(page, 'option-0', 'a')
    await fill(page, 'option-1', 'b')
    await page.locator(`${EDITOR} [data-option="1"] .q-radio`).click()
    await closesDialog(page, EDITOR, () => page.locator(`${EDITOR} [data-action="editor-save"]`).dblclick())
    const rows = await bridge(page, 'question_search', { filter: { query: '', topic_id: topicId, topic_recursive: false, qtype: null, include_archived: true } })
    assert.equal(rows.filter((r) => r.title === 'Einmal').length, 1)
  })

  test('a small question table comes in through the import dialog', async () => {
    await page.locator(`[data-topic="${topicId}"]`).click()
    await page.click('[data-action="pool-menu"]')
    await page.click('.q-menu [data-action="import-text"]')
    await page.waitForSelector('[data-dialog="import"]')
    await page.fill(F('import-text'), 'Wie viele Quartile gibt es?\nA. Zwei\nB. Drei\nC. Vier\nANSWER: B\n')
    await page.click('[data-dialog="import"] [data-action="import-preview"]')
    await page.waitForSelector('[data-dialog="import"] .q-item')
    await shot(page, 'bank-import')
    await page.click('[data-dialog="import"] [data-action="import-commit"]')
    await page.waitForSelector('[data-dialog="import"]', { state: 'detached' })
    const rows = await bridge(page, 'question_search', { filter: { query: '', topic_id: topicId, topic_recursive: false, qtype: 'mc_single', include_archived: false } })
    const imported = rows.filter((r) => r.tags.includes('import'))
    assert.equal(imported.length, 1)
    const q = await bridge(page, 'question_get', { id: imported[0].id })
    const o = JSON.parse(q.options_json)
    assert.deepEqual(o.choices.map((c) => c.text_md), ['Zwei', 'Drei', 'Vier'])
    assert.deepEqual(o.correct, [o.choices[1].id])
  })

  test('the rows answer the keyboard: Space and Enter mark, Enter opens the editor and the copy menu', async () => {
    const row = page.locator('[data-question]').filter({ hasText: 'Streumaße' }).first()
    const box = row.locator('[role="checkbox"]')
    await box.focus()
    await page.keyboard.press('Space')
    await until(page, (el) => el.getAttribute('aria-checked') === 'true', await box.elementHandle())
    await page.keyboard.press('Enter')
    await until(page, (el) => el.getAttribute('aria-checked') === 'false', await box.elementHandle())
    assert.ok(!(await row.getAttribute('class')).includes('hw-selected'), 'marking does not choose the row')

    await row.locator('[data-action="question-edit"]').focus()
    await page.keyboard.press('Enter')
    await until(page, (e) => document.querySelector(`${e} input[data-field="title"]`)?.value === 'Streumaße', EDITOR)
    await page.click(`${EDITOR} [data-action="editor-cancel"]`)
    await until(page, (e) => !document.querySelector(e), EDITOR)

    await row.locator('[data-action="question-copy-menu"]').focus()
    await page.keyboard.press('Enter')
    await page.waitForSelector('.q-menu [data-action="copy-same"]')
    await page.keyboard.press('Escape')
    await until(page, () => !document.querySelector('.q-menu') && document.activeElement?.getAttribute('data-action') === 'question-copy-menu')
  })

  test('copy within the topic, move to another topic, archive and delete', async () => {
    const row = (title) => page.locator('[data-question]').filter({ hasText: title }).first()
    await row('Streumaße').locator('[data-action="question-copy-menu"]').click()
    await page.click('.q-menu [data-action="copy-same"]')
    await page.waitForSelector('[data-question]:has-text("Streumaße (Kopie)")')

    // A second topic at the top level, then the copy moves there.
    await page.click('[data-action="topic-new"]')
    await page.fill(F('topic-name'), 'Schließende Statistik')
    await page.click('[data-action="topic-save"]')
    await page.waitForSelector('[data-topic]:has-text("Schließende Statistik")')
    const second = (await bridge(page, 'topics_tree')).find((x) => x.name === 'Schließende Statistik').id
    await page.locator(`[data-topic="${topicId}"]`).click()
    await row('Streumaße (Kopie)').locator('[data-action="question-copy-menu"]').click()
    await page.click('.q-menu [data-action="move-to"]')
    await page.waitForSelector('[data-dialog="topic-picker"]')
    await page.click('[data-dialog="topic-picker"] [data-field="target-topic"]')
    await menuPick(page, 'Schließende Statistik')
    await page.click('[data-dialog="topic-picker"] [data-action="pick-ok"]')
    await until(page, () => !document.querySelector('[data-dialog="topic-picker"]'))
    const moved = await bridge(page, 'question_search', { filter: { query: '', topic_id: second, topic_recursive: false, qtype: null, include_archived: false } })
    assert.deepEqual(moved.map((r) => r.title), ['Streumaße (Kopie)'])
    const original = (await bridge(page, 'question_search', { filter: { query: '', topic_id: topicId, topic_recursive: false, qtype: 'mc_multi', include_archived: false } }))[0]
    const copy = await bridge(page, 'question_get', { id: moved[0].id })
    const source = await bridge(page, 'question_get', { id: original.id })
    assert.equal(copy.options_json, source.options_json)
    assert.equal(JSON.parse(copy.i18n_json).de.title, 'Streumaße (Kopie)')

    await row('Software').locator('[data-action="question-archive"]').click()
    await until(page, () => ![...document.querySelectorAll('[data-question]')].some((r) => r.textContent.includes('Software')))
    const archived = await bridge(page, 'question_search', { filter: { query: '', topic_id: topicId, topic_recursive: false, qtype: 'poll_multi', include_archived: true } })
    assert.equal(archived[0].archived, true)

    await row('Pause').locator('[data-action="question-delete"]').click()
    await page.locator('.q-dialog .q-btn').filter({ hasText: 'Löschen' }).click()
    await until(page, () => ![...document.querySelectorAll('[data-question]')].some((r) => r.textContent.includes('Pause')))
    const left = await bridge(page, 'question_search', { filter: { query: '', topic_id: topicId, topic_recursive: false, qtype: 'info', include_archived: true } })
    assert.deepEqual(left, [])
    assert.deepEqual(errors, [])
  })
})

// The bank in English: the interface switched in the side bar, the editor's texts and the
// check's English word lists, questions written in the English tab and read back as the
// store holds them (an English-only variant is the base), then a German variant added, both
// previewed through the content language, and a question deleted.
const EN_CASES = [
  {
    qtype: 'mc_single', label: 'Multiple choice (one correct)', title: 'Mean', body: 'What is the mean?',
    async form(p) {
      await fill(p, 'option-0', 'The sum divided by the count')
      await fill(p, 'option-1', 'The most frequent value')
      await p.locator(`${EDITOR} [data-option="0"] .q-radio`).click()
    },
    options: { choices: [{ id: 'c1', text_md: 'The sum divided by the count' }, { id: 'c2', text_md: 'The most frequent value' }], correct: ['c1'] },
  },
  {
    qtype: 'numeric', label: 'Numeric answer', title: 'Mean of 2 and 4', body: 'The mean of 2 and 4?',
    async form(p) {
      await fill(p, 'numeric-answer', '3')
      await fill(p, 'unit', 'inches')
    },
    options: { answer: 3, tolerance: 0, unit: 'inches' },
  },
  {
    qtype: 'matching', label: 'Matching', title: 'Scales', body: 'Match them.',
    async form(p) {
      await fill(p, 'category-0', 'nominal')
      await fill(p, 'category-1', 'metric')
      await fill(p, 'item-0', 'Colour')
      await fill(p, 'item-1', 'Length')
      await p.click(`${EDITOR} [data-field="item-category-0"]`)
      await menuPick(p, 'nominal')
      await p.click(`${EDITOR} [data-field="item-category-1"]`)
      await menuPick(p, 'metric')
    },
    options: {
      categories: [{ id: 'c3', text_md: 'nominal' }, { id: 'c4', text_md: 'metric' }],
      items: [{ id: 'c1', text_md: 'Colour', category: 'c3' }, { id: 'c2', text_md: 'Length', category: 'c4' }],
    },
  },
  {
    qtype: 'info', label: 'Notice (with optional response)', title: 'Break', body: 'We continue in ten minutes.',
    async form(p) {
      await fill(p, 'ack-yes', 'Got it')
    },
    options: { url: '', ack: 'ok', ack_yes: 'Got it', ack_no: '' },
  },
]

describe('the question bank in English', () => {
  let page
  let errors
  let topicId
  const sideMenu = async (hw, text) => {
    await page.click(`[data-hw="${hw}"]`)
    await menuPick(page, text)
  }

  test('the side bar switches the interface; the editor and its check speak English', async () => {
    ;({ page, errors } = await lecturer({ height: 860 }))
    await page.goto(address)
    await page.waitForSelector('[data-screen="start"]')
    await page.evaluate(() => (location.hash = '/cockpit/pool'))
    await page.waitForSelector('[data-screen="pool"] [data-panel="topics"]')
    await sideMenu('lang', 'English')
    await until(page, () => document.querySelector('[data-action="question-new"]')?.textContent?.includes('Question'))
    assert.equal(await page.getAttribute('input[data-field="search"]', 'placeholder'), 'Search questions …')
    await page.click('text=Expert mode')
    await page.click('[data-action="topic-new"]')
    await page.fill(F('topic-name'), 'Inferential statistics')
    await page.click('[data-action="topic-save"]')
    await page.waitForSelector('[data-topic]:has-text("Inferential statistics")')
    topicId = (await bridge(page, 'topics_tree')).find((x) => x.name === 'Inferential statistics').id

    await page.click('[data-action="question-new"]')
    await editorOpened(page)
    assert.match(await page.locator(`${EDITOR} [data-field="qtype"]`).innerText(), /Multiple choice \(one correct\)/)
    await page.click(`${EDITOR} [data-lang="en"]`)
    await fill(page, 'body', 'Which statement is not correct? See slide 12, as of 2024.')
    await page.waitForSelector(`${EDITOR} [data-hint="verneinung"]`)
    assert.match(await page.locator(`${EDITOR} [data-hint="verneinung"]`).innerText(), /negation in the question text is not emphasized/)
    assert.match(await page.locator(`${EDITOR} [data-hint="folie"]`).innerText(), /slide 12/)
    assert.ok(await page.locator(`${EDITOR} [data-hint="jahr"]`).count())
    await shot(page, 'bank-check-en')
    await page.click(`${EDITOR} [data-action="editor-cancel"]`)
    await page.waitForSelector(EDITOR, { state: 'detached' })
  })

  for (const c of EN_CASES) {
    test(`${c.qtype}: written in the English tab, stored with English as the base`, async () => {
      if (await page.locator(EDITOR).count()) {
        await page.click(`${EDITOR} [data-action="editor-cancel"]`)
        await page.waitForSelector(EDITOR, { state: 'detached' })
      }
      await page.click('[data-action="question-new"]')
      await editorOpened(page)
      if (c.qtype !== 'mc_single') await chooseType(page, c.label)
      await page.click(`${EDITOR} [data-lang="en"]`)
      await fill(page, 'title', c.title)
      await fill(page, 'body', c.body)
      await c.form(page)
      await saveEditor(page)
      const rows = await bridge(page, 'question_search', { filter: { query: '', topic_id: topicId, topic_recursive: false, qtype: c.qtype, include_archived: false } })
      assert.equal(rows.length, 1)
      const q = await bridge(page, 'question_get', { id: rows[0].id })
      assert.deepEqual([q.title, q.body_md], [c.title, c.body])
      assert.deepEqual(canon(JSON.parse(q.options_json)), canon(c.options))
      const variant = { title: c.title, body_md: c.body }
      if (i18nOptions(c.qtype, c.options)) variant.options_json = i18nOptions(c.qtype, c.options)
      assert.deepEqual(canon(JSON.parse(q.i18n_json)), canon({ en: variant }))
      await page.waitForSelector(`[data-question="${q.id}"]`)
    })
  }

  test('a German variant added to an English question; both previewed; a question deleted', async () => {
    const search = (qtype) => bridge(page, 'question_search', { filter: { query: '', topic_id: topicId, topic_recursive: false, qtype, include_archived: true } })
    const { id } = (await search('mc_single'))[0]
    const mean = page.locator(`[data-question="${id}"]`)
    const before = JSON.parse((await bridge(page, 'question_get', { id })).options_json)
    await mean.locator('[data-action="question-edit"]').click()
    await editorOpened(page)
    // The content language is German, which the question lacks: the editor opens on English.
    await until(page, (e) => document.querySelector(`${e} [data-lang="en"]`)?.classList.contains('q-tab--active'), EDITOR)
    assert.equal(await page.inputValue(`${EDITOR} input[data-field="title"]`), 'Mean')
    await page.click(`${EDITOR} [data-lang="de"]`)
    await fill(page, 'title', 'Mittelwert')
    await fill(page, 'body', 'Was ist der Mittelwert?')
    await fill(page, 'option-0', 'Die Summe geteilt durch die Anzahl')
    await fill(page, 'option-1', 'Der häufigste Wert')
    await saveEditor(page)
    const q = await bridge(page, 'question_get', { id })
    assert.equal(q.title, 'Mittelwert', 'German comes first among the content languages')
    const v = JSON.parse(q.i18n_json)
    assert.deepEqual([v.de.title, v.en.title, v.en.options_json.choices[0].text_md], ['Mittelwert', 'Mean', 'The sum divided by the count'])
    // Answers of earlier sessions point to the option ids: the edit keeps them, in every language.
    const o = JSON.parse(q.options_json)
    const ids = before.choices.map((c) => c.id)
    assert.deepEqual([o.choices.map((c) => c.text_md), o.choices.map((c) => c.id), o.correct], [['Die Summe geteilt durch die Anzahl', 'Der häufigste Wert'], ids, before.correct])
    assert.deepEqual([v.de.options_json.choices.map((c) => c.id), v.en.options_json.choices.map((c) => c.id)], [ids, ids])

    await sideMenu('content-lang', 'English')
    await until(page, (i) => document.querySelector(`[data-question="${i}"]`)?.textContent?.includes('Mean'), id)
    await mean.locator('.ellipsis').first().click()
    await until(page, () => document.querySelector('[data-panel="preview"]')?.textContent?.includes('What is the mean?'))
    assert.equal(await page.evaluate(() => document.querySelector('[data-screen="pool"] .q-table__middle').scrollLeft), 0, 'the table starts at its first column')
    await shot(page, 'bank-pool-en')
    await sideMenu('content-lang', 'German')
    await until(page, () => document.querySelector('[data-panel="preview"]')?.textContent?.includes('Was ist der Mittelwert?'))

    const notice = (await search('info'))[0].id
    await page.locator(`[data-question="${notice}"] [data-action="question-delete"]`).click()
    await page.locator('.q-dialog .q-btn').filter({ hasText: 'Delete' }).click()
    await until(page, (i) => !document.querySelector(`[data-question="${i}"]`), notice)
    assert.deepEqual(await search('info'), [])
    assert.deepEqual(errors, [])
  })
})

// A topic tree handed over with the baton to a second installation (its own app folder),
// imported there and handed back; the first side takes the baton back and then takes the
// returned package over through the take-over dialog; the baton records and the history are
// read back through the bridges.
describe('the baton between two installations', () => {
  test('handed over into the exchange folder, taken over on the other side, taken back', async () => {
    const exchange = join(dir, 'austausch')
    mkdirSync(exchange, { recursive: true })
    const { page, errors, context } = await lecturer({ height: 860 })
    await page.goto(address)
    await page.waitForSelector('[data-screen="start"]')
    // The baton entries are in the topic menu's expert part.
    await page.evaluate(() => localStorage.setItem('ui.experte', '1'))
    await page.reload()
    await page.waitForSelector('[data-screen="start"]')
    await bridge(page, 'austausch_ordner_set', { pfad: exchange })
    const topic = await bridge(page, 'topic_create', { parentId: null, name: 'Geteilte Statistik', i18nJson: '{}' })
    await bridge(page, 'question_create', { input: { topic_id: topic, qtype: 'open', title: 'Was ist Streuung?', body_md: 'Erklären Sie kurz.', options_json: '{}', solution_md: '', i18n_json: '{}' }, note: null }).catch(() => undefined)
    await page.evaluate(() => (location.hash = '/cockpit/pool'))
    await page.waitForSelector(`[data-topic="${topic}"]`)
    await page.locator(`[data-topic="${topic}"]`).click()

    // Hand over: the dialog proposes the exchange folder; the package lands there.
    await page.click('[data-action="topic-menu"]')
    await page.locator('[data-menu="stab"]').click()
    await page.click('.q-menu [data-action="stab-weitergeben"]')
    await page.waitForSelector('[data-dialog="stab-weitergeben"]')
    await page.fill('[data-dialog="stab-weitergeben"] [data-field="stab-partner"] input, [data-dialog="stab-weitergeben"] input[data-field="stab-partner"]', '  Kim   Berger ')
    assert.ok(await page.locator('[data-dialog="stab-weitergeben"] .q-radio[aria-checked="true"]').filter({ hasText: 'Austauschordner (austausch)' }).count())
    await shot(page, 'stab-weitergeben')
    await page.click('[data-action="stab-write"]')
    await page.getByText(/Im Austauschordner abgelegt für Kim Berger: Geteilte Statistik \(Lauf 1\)/).waitFor()
    const packages = readdirSync(exchange).filter((n) => n.endsWith('.hwx'))
    assert.equal(packages.length, 1)
    const pkg = join(exchange, packages[0])
    const mine = await bridge(page, 'staffelstab_liste')
    assert.deepEqual(mine.map((e) => [e.art, e.lokal_id, e.inhaber, e.partner, e.lauf]), [['topic', topic, 'andere', 'Kim Berger', 1]])
    await page.locator(`[data-topic="${topic}"] [data-test="stab-badge"]`).filter({ hasText: 'Stab bei Kim Berger seit' }).waitFor()

    // The other installation takes the package over through the pool's import.
    const other = spawn(BIN, ['--headless'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, HALLWERK_APP_DIR: join(dir, 'app2'), HALLWERK_TEST_DIALOG: pkg, DISPLAY: '' },
    })
    try {
      const line = await new Promise((resolve, reject) => {
        createInterface({ input: other.stdout }).once('line', resolve)
        other.once('exit', (c) => reject(new Error(`hallwerk ended with ${c}`)))
      })
      const p2 = await context.newPage()
      await p2.goto(line.replace(/^HallWerk cockpit: /, ''))
      // The first package of a tree is an import; the baton comes along with it.
      await importThroughPool(p2)
      const theirs = await bridge(p2, 'staffelstab_liste')
      assert.deepEqual(theirs.map((e) => [e.art, e.inhaber, e.lauf]), [['topic', 'ich', 1]])
      const taken = (await bridge(p2, 'topics_tree')).find((x) => x.name === 'Geteilte Statistik')
      assert.ok(taken, 'the topic arrived')
      // It landed under the proposed target topic: unfold the tree to see it.
      await p2.click('[data-action="topic-menu"]')
      await p2.locator('.q-menu .q-item').filter({ hasText: 'Alles aufklappen' }).click()
      await p2.locator(`[data-topic="${taken.id}"] [data-test="stab-badge"]`).filter({ hasText: 'Stab bei mir' }).waitFor()
      await shot(p2, 'stab-importiert')
      // ... and goes back into the same exchange folder.
      await bridge(p2, 'austausch_ordner_set', { pfad: exchange })
      await p2.locator(`[data-topic="${taken.id}"]`).click()
      await p2.click('[data-action="topic-menu"]')
      await p2.locator('[data-menu="stab"]').click()
      await p2.click('.q-menu [data-action="stab-weitergeben"]')
      await p2.fill('[data-dialog="stab-weitergeben"] [data-field="stab-partner"] input, [data-dialog="stab-weitergeben"] input[data-field="stab-partner"]', 'Ada')
      await p2.click('[data-action="stab-write"]')
      await p2.getByText(/Im Austauschordner abgelegt für Ada: Geteilte Statistik \(Lauf 2\)/).waitFor()
      await p2.close()
    } finally {
      other.kill('SIGTERM')
    }

    // Back on the first side: take the baton back, and the history lists both steps.
    await page.click('[data-action="topic-menu"]')
    await page.locator('[data-menu="stab"]').click()
    await page.click('.q-menu [data-action="stab-zurueck"]')
    await page.locator('.q-dialog .q-btn').filter({ hasText: 'Stab zurückholen' }).click()
    await page.getByText('Der Stab ist wieder hier.').waitFor()
    assert.deepEqual((await bridge(page, 'staffelstab_liste')).map((e) => e.inhaber), ['ich'])

    // The returned package, handed to the program like a double-clicked file: the take-over
    // dialog shows what comes and takes it over.
    const back = join(exchange, readdirSync(exchange).find((n) => n.endsWith('.hwx') && join(exchange, n) !== pkg))
    await page.evaluate(() => (location.hash = '/cockpit/playlists'))
    await page.waitForSelector('[data-screen="playlists"]')
    await page.evaluate((f) => (window.__hwxDateien = [f]), back)
    await page.evaluate(() => (location.hash = '/cockpit/pool'))
    await page.waitForSelector('[data-dialog="stab-uebernehmen"]')
    assert.match(await page.locator('[data-dialog="stab-uebernehmen"]').innerText(), /Übernehmen: Geteilte Statistik[\s\S]*Lauf 2[\s\S]*Der Staffelstab kommt mit/)
    await shot(page, 'stab-uebernehmen')
    await page.click('[data-action="stab-take"]')
    await page.getByText(/Übernommen: \d+ neu, \d+ geändert, \d+ entfernt/).first().waitFor()
    assert.deepEqual((await bridge(page, 'staffelstab_liste')).map((e) => [e.inhaber, e.lauf]), [['ich', 2]])
    await page.click('[data-action="topic-menu"]')
    await page.locator('[data-menu="stab"]').click()
    await page.click('.q-menu [data-action="stab-verlauf"]')
    await page.waitForSelector('[data-dialog="stab-verlauf"] [data-test="stab-verlauf"]')
    const history = await page.locator('[data-dialog="stab-verlauf"] tbody tr').allInnerTexts()
    assert.match(history.join('\n'), /Übernommen von[\s\S]*Stab zurückgeholt[\s\S]*Weitergegeben an\s+Kim Berger\s+1/)
    await shot(page, 'stab-verlauf')
    assert.deepEqual(errors, [])
    await context.close()
  })
})

// Entry ids renamed in order of appearance (keys sorted): the editor's counter runs on
// across openings, so only their pattern matters.
function canon(value) {
  const map = new Map()
  const walk = (v) => {
    if (typeof v === 'string' && /^c\d+$/.test(v)) {
      if (!map.has(v)) map.set(v, 'c' + (map.size + 1))
      return map.get(v)
    }
    if (Array.isArray(v)) return v.map(walk)
    if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, walk(v[k])]))
    return v
  }
  return walk(value)
}

// The translatable part of the options as the German variant holds it.
function i18nOptions(qtype, o) {
  const out = {}
  const list = (l) => l.filter((e) => e.text_md).map((e) => ({ id: e.id, text_md: e.text_md }))
  if (['mc_single', 'mc_multi', 'poll', 'poll_multi'].includes(qtype) && o.choices) out.choices = list(o.choices)
  if (['order', 'matching', 'ranking', 'budget', 'grid'].includes(qtype) && o.items) out.items = list(o.items)
  if (qtype === 'matching') out.categories = list(o.categories)
  if ((qtype === 'numeric' || qtype === 'estimate') && o.unit) out.unit = o.unit
  if (qtype === 'scale') Object.assign(out, o.label_min ? { label_min: o.label_min } : {}, o.label_max ? { label_max: o.label_max } : {})
  if (qtype === 'grid') for (const k of ['x_min', 'x_max', 'y_min', 'y_max']) if (o[k]) out[k] = o[k]
  if (qtype === 'info') for (const k of ['ack_yes', 'ack_no', 'url_label']) if (o[k]) out[k] = o[k]
  return Object.keys(out).length ? out : null
}
