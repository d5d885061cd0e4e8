// Every question type answered from a phone-sized Chromium through the real server:
// the payload the engine stores, the acknowledgement, and the reveal.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { closeBrowser, phone, shot, startHost } from './host.mjs'
import { violations } from './a11y-lib.mjs'

after(closeBrowser)

const url = (h) => `http://127.0.0.1:${h.port}/j/${h.code}`
const q = (page) => page.locator('article.question')
const choose = (page, id) => q(page).locator(`.opt[data-id="${id}"]`).click()
// The session shuffles the items for each device: move them into the wanted order with ▲.
async function sortTo(page, want) {
  for (let i = 0; i < want.length; i++) {
    for (;;) {
      const ids = await q(page).locator('.answer-order li').evaluateAll((els) => els.map((e) => e.dataset.id))
      const at = ids.indexOf(want[i])
      if (at <= i) break
      await q(page).locator('.answer-order li').nth(at).getByRole('button', { name: 'nach oben' }).click()
    }
  }
}

// sq, type, the participant's input, the payload the engine must store, and what the reveal shows.
const CASES = [
  [1, 'mc_single', async (p) => {
    await choose(p, 'b')
    await p.getByLabel('Ergänzung zur gewählten Antwort').fill('  die Altstadt  ')
    await p.getByRole('button', { name: 'sicher', exact: true }).click()
  }, { choice: 'b', other_text: 'die Altstadt', confidence: 'sure' }, 'choices'],
  [2, 'mc_multi', async (p) => {
    await choose(p, 'c')
    await choose(p, 'a')
    await p.getByText('2 ausgewählt').waitFor()
  }, { choices: ['c', 'a'] }, 'choices'],
  [3, 'poll', (p) => choose(p, 't'), { choice: 't' }, 'choices'],
  [4, 'poll_multi', async (p) => {
    await choose(p, 'f')
    await choose(p, 'z')
  }, { choices: ['f', 'z'] }, 'choices'],
  [5, 'numeric', (p) => p.getByLabel('Ihre Zahlenantwort').fill('100'), { value: 100 }, 'numeric'],
  [6, 'estimate', (p) => p.getByLabel('Ihre Zahlenantwort').fill('8.7'), { value: 8.7 }, 'estimate'],
  [7, 'order', (p) => sortTo(p, ['m', 'v', 'e']), { order: ['m', 'v', 'e'] }, 'order'],
  [8, 'ranking', (p) => sortTo(p, ['r', 'h', 'z']), { order: ['r', 'h', 'z'] }, 'ranking'],
  [9, 'budget', async (p) => {
    await p.getByLabel('Punkte für Park').fill('60')
    await p.getByLabel('Punkte für Schule').fill('30')
    await p.getByText('Noch 10 von 100 Punkten zu verteilen').waitFor()
    assert.equal(await p.getByRole('button', { name: 'Senden' }).isDisabled(), true)
    const more = p.locator('.budget-row[data-id="b"]').getByRole('button', { name: 'mehr' })
    await more.click()
    await more.click()
    await p.getByText('Alle 100 Punkte verteilt').waitFor()
    assert.equal(await more.isDisabled(), true)
  }, { points: { p: 60, s: 30, b: 10 } }, 'budget'],
  [10, 'matching', async (p) => {
    await p.locator('.match-row[data-id="i1"] [data-cat="at"]').click()
    await p.locator('.match-row[data-id="i2"] [data-cat="ch"]').click()
    await p.getByText('2 von 2 zugeordnet').waitFor()
  }, { assign: { i1: 'at', i2: 'ch' } }, 'matching'],
  [11, 'cloze', async (p) => {
    await p.getByLabel('Lücke 1').fill(' Wien ')
    await p.getByLabel('Lücke 2').selectOption('Bern')
    await p.getByText('2 von 2 Lücken ausgefüllt').waitFor()
  }, { gaps: ['Wien', 'Bern'] }, 'cloze'],
  [12, 'info', async (p) => {
    const link = p.getByRole('link', { name: 'Kursportal' }).last()
    assert.equal(await link.getAttribute('href'), 'https://example.org/kurs')
    await p.getByRole('radio', { name: 'Gelesen' }).click()
  }, { ack: true, yes: true, label: 'Gelesen' }, 'info'],
  [13, 'hotspot', async (p) => {
    const pic = p.locator('.answer-hotspot .pic')
    await pic.locator('img').waitFor()
    await pic.focus()
    await p.keyboard.press('ArrowUp') // the first key puts the point in the middle
    await p.keyboard.press('Shift+ArrowRight')
    await p.getByText('Zum Versetzen erneut tippen.').waitFor()
  }, { x: 0.6, y: 0.5 }, 'hotspot'],
  [14, 'scale', (p) => p.getByRole('radio', { name: '4', exact: true }).click(), { value: 4 }, 'scale'],
  [15, 'wordcloud', async (p) => {
    await p.getByLabel('Begriff 1').fill(' Mittelwert ')
    await p.getByLabel('Begriff 3').fill('Streuung')
  }, { words: ['Mittelwert', 'Streuung'] }, 'wordcloud'],
  [16, 'ideas', (p) => p.getByLabel('Idee 2').fill('Mehr Bäume im Hof'), { ideas: ['Mehr Bäume im Hof'] }, 'ideas'],
  [17, 'grid', async (p) => {
    await p.locator('.grid-hit').focus()
    await p.keyboard.press('ArrowRight')
    await p.keyboard.press('ArrowRight')
    await p.keyboard.press('Enter')
    await p.keyboard.press('ArrowDown')
    await p.keyboard.press('Enter')
    await p.getByText('Alle Punkte gesetzt. Zum Verschieben erneut tippen.').waitFor()
  }, { points: { a: [0.6, 0.5], g: [0.6, 0.45] } }, 'grid'],
  [18, 'formula', async (p) => {
    await p.getByLabel('Term').fill('3x² + 1')
    await p.locator('.preview .katex').waitFor()
  }, { text: '3x² + 1' }, 'formula'],
  [19, 'open', (p) => p.getByLabel('Ihre Antwort').fill('Die mittlere quadratische Abweichung.'), { text: 'Die mittlere quadratische Abweichung.' }, null],
  [20, 'open', async (p) => {
    await p.getByText('Hier mit Stift, Finger oder Maus zeichnen.').waitFor()
    const box = await p.locator('.canvas').boundingBox()
    await p.mouse.move(box.x + 20, box.y + box.height - 20)
    await p.mouse.down()
    for (let i = 1; i <= 30; i++) {
      const x = box.x + 20 + (i * (box.width - 40)) / 30
      const y = box.y + box.height - 20 - Math.exp(-(((i - 15) / 6) ** 2)) * (box.height - 60)
      await p.mouse.move(x, y)
    }
    await p.mouse.up()
    await p.getByRole('button', { name: 'Stift rot' }).click()
    await p.mouse.click(box.x + box.width / 2, box.y + 30)
  }, null, null],
  [21, 'open', async (p) => {
    const f = p.getByLabel('Ihre Zahlenantwort')
    await f.pressSequentially('-1,5.3')
    assert.equal(await f.inputValue(), '-1,53')
  }, { text: '-1,53' }, null],
]

// The "n %" of the closed view that a line break parts; narrow enough that the grid's
// line of two points wraps.
async function splitPercents(page) {
  return page.locator('.closed-answer').evaluateAll((boxes) => {
    const split = []
    for (const box of boxes) {
      box.style.width = '170px'
      const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT)
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (const m of n.data.matchAll(/\d+\s%/g)) {
          const r = document.createRange()
          r.setStart(n, m.index)
          r.setEnd(n, m.index + m[0].length)
          const tops = new Set([...r.getClientRects()].map((c) => Math.round(c.top)))
          if (tops.size > 1) split.push(m[0])
        }
      }
      box.style.width = ''
    }
    return split
  })
}

describe('every question type', () => {
  let h
  let ph
  before(async () => {
    h = await startHost('types')
    ph = await phone()
    await ph.page.goto(url(h))
    await ph.page.locator('.dot.on').waitFor()
  })
  after(async () => {
    await ph?.context.close()
    await h?.stop()
  })

  for (const [sq, qtype, act, payload, kind] of CASES) {
    test(`${sq} ${qtype}: answered, stored once with its payload, revealed`, async () => {
      const { page } = ph
      await h.send(`open ${sq}`)
      try {
        await answerAndReveal(page, sq, qtype, act, payload, kind)
      } catch (e) {
        await h.send(`close ${sq}`).catch(() => {})
        throw e
      }
    })
  }

  async function answerAndReveal(page, sq, qtype, act, payload, kind) {
    {
      await page.locator(`article.question[data-sq="${sq}"]`).waitFor()
      await act(page)
      // Each input as a screen reader meets it, once it holds an answer.
      assert.deepEqual(await violations(page, { review: ['aria-prohibited-attr'] }), [], `${sq} ${qtype}`)
      await shot(page, `input-${String(sq).padStart(2, '0')}-${qtype}`)
      await page.getByRole('button', { name: 'Senden' }).click()
      await page.locator('.sent').getByText('Gesendet').waitFor()
      const rows = await h.ask(`answers ${sq}`)
      assert.equal(rows.length, 1)
      if (payload) assert.deepEqual(rows[0], payload)
      else {
        assert.equal(rows[0].text, '')
        assert.equal(rows[0].sketch.v, 1)
        assert.deepEqual(rows[0].sketch.s.map((s) => s.c ?? 0), [0, 2])
        assert.ok(rows[0].sketch.s[0].p.length < 62, 'the stroke was simplified')
        assert.equal(rows[0].sketch.s[1].p.length, 2, 'a tap is one point')
      }
      assert.equal(await h.ask(`accepted ${sq}`), 1)

      await h.send(`close ${sq}`)
      await page.getByText('Antworten geschlossen — warte auf die Auflösung …').waitFor()
      await shot(page, `closed-${String(sq).padStart(2, '0')}-${qtype}`)
      assert.deepEqual(await splitPercents(page), [], 'a number and its % on one line')
      await h.send(`reveal ${sq}`)
      if (kind) await page.locator(`.reveal[data-kind="${kind}"]`).waitFor()
      else await page.locator('.reveal .own-open').waitFor()
      await shot(page, `reveal-${String(sq).padStart(2, '0')}-${qtype}`)
      if (sq === 1) {
        await h.send('solution 1')
        await page.getByText('Wien ist die Hauptstadt.').waitFor()
        assert.equal(await page.locator('.rc-row.correct').getAttribute('data-id'), 'a')
      }
      if (sq === 13) await page.getByText('Eigener Punkt im Ziel.').waitFor() // the region's edge counts
      if (sq === 18) await page.locator('.reveal-formula .own-term .katex').waitFor()
      if (sq === 11) await page.locator('.gap-mark.ok').first().waitFor()
      if (sq === 20) await page.locator('.reveal .sketch-view svg polyline').first().waitFor()
    }
  }

  test('no page errors along the way', () => assert.deepEqual(ph.errors, []))
})

// The field is text, read by the app: a German phone's decimal comma used to be dropped by
// the browser's number input (9,81 stored as 981).
describe('a decimal number typed at either language', () => {
  let h
  before(async () => (h = await startHost('types')))
  after(() => h?.stop())

  // The session speaks German: the English phone picks its language with the button.
  const LANGS = [
    ['de-DE', 5, 'Ihre Zahlenantwort', 'Senden', 'Gesendet', 'Keine Zahl.'],
    ['en-US', 6, 'Your numeric answer', 'Send', 'Sent', 'Not a number.'],
  ]
  for (const [locale, sq, label, send, sent, notNumber] of LANGS) {
    test(`${locale}: 9,81 is stored as 9.81, what is not a number says so`, async () => {
      const { page, context, errors } = await phone({ locale })
      try {
        await page.goto(url(h))
        await page.locator('.dot.on').waitFor()
        if (locale.startsWith('en')) await page.getByRole('button', { name: 'Sprache / Language: EN' }).click()
        await h.send(`open ${sq}`)
        const field = page.getByLabel(label)
        await field.pressSequentially('9,8,1')
        await page.getByRole('alert').getByText(notNumber).waitFor()
        assert.equal(await page.getByRole('button', { name: send }).isDisabled(), true)
        await shot(page, `number-error-${locale}`)
        await field.fill('')
        await field.pressSequentially('9,81')
        assert.equal(await field.inputValue(), '9,81')
        assert.equal(await page.getByRole('alert').count(), 0)
        await page.getByRole('button', { name: send }).click()
        await page.locator('.sent').getByText(sent).waitFor()
        assert.deepEqual(await h.ask(`answers ${sq}`), [{ value: 9.81 }])
        await h.send(`close ${sq}`)
        assert.deepEqual(errors, [])
      } finally {
        await context.close()
      }
    })
  }
})
