// Beside the answers: the offline queue, the deadline lock, the wall, pace, groups,
// hand-outs, the podium and the recap, in phone-sized Chromium against the real server.
import { after, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { closeBrowser, phone, shot, startHost } from './host.mjs'

after(closeBrowser)

const url = (h) => `http://127.0.0.1:${h.port}/j/${h.code}`
async function joined(h) {
  const p = await phone()
  await p.page.goto(url(h))
  await p.page.locator('.dot.on').waitFor()
  return p
}
const choose = (page, id) => page.locator(`article.question .opt[data-id="${id}"]`).click()

describe('answering', () => {
  test('an answer given while the server is down is kept and delivered once after it is back', async () => {
    const h = await startHost('types')
    const { page, context, errors } = await joined(h)
    try {
      await h.send('open 3')
      await page.locator('article.question[data-sq="3"]').waitFor()
      const down = h.send('restart 4000')
      await page.locator('.banner.lost').waitFor()
      await choose(page, 'k')
      await page.getByRole('button', { name: 'Senden' }).click()
      await page.getByText('Wird gesendet, sobald die Verbindung steht …').waitFor()
      const pending = await page.evaluate((c) => JSON.parse(localStorage.getItem('hw_pending_' + c)), h.code)
      assert.deepEqual(pending[3].payload, { choice: 'k' })
      await shot(page, 'queue-offline')
      await down
      await page.locator('.sent').getByText('Gesendet').waitFor({ timeout: 15000 })
      assert.deepEqual(await h.ask('answers 3'), [{ choice: 'k' }])
      assert.equal(await h.ask('accepted 3'), 1)
      assert.deepEqual(await page.evaluate((c) => JSON.parse(localStorage.getItem('hw_pending_' + c)), h.code), {})
      // a reload after the acknowledgement sends nothing again
      await page.reload()
      await page.locator('.sent').getByText('Gesendet').waitFor()
      assert.equal(await h.ask('accepted 3'), 1)
      assert.deepEqual(errors.filter((e) => !/WebSocket|ERR_CONNECTION/.test(e)), [])
    } finally {
      await context.close()
      await h.stop()
    }
  })

  test('the deadline lock submits a complete unsent answer once and locks the inputs', async () => {
    const h = await startHost('types')
    const { page, context } = await joined(h)
    try {
      await h.send('open 2')
      await page.locator('article.question[data-sq="2"]').waitFor()
      await h.send('deadline 3000 1')
      await page.locator('.countdown').waitFor()
      await choose(page, 'a')
      await shot(page, 'deadline-countdown')
      await page.getByText('Zeit abgelaufen — keine Eingabe mehr möglich.').waitFor({ timeout: 8000 })
      await page.locator('.sent').getByText('Gesendet').waitFor()
      assert.deepEqual(await h.ask('answers 2'), [{ choices: ['a'] }])
      assert.equal(await h.ask('accepted 2'), 1)
      assert.equal(await page.getByRole('button', { name: 'Antwort ändern' }).count(), 0)
      await shot(page, 'deadline-locked')
    } finally {
      await context.close()
      await h.stop()
    }
  })
})

describe('beside the questions', () => {
  test('wall post and vote, pace, group banner, hand-out download, podium', async () => {
    const h = await startHost('types')
    const a = await joined(h)
    const b = await joined(h)
    try {
      // wall: a posts to everyone, b upvotes
      await h.send('qa 1')
      await a.page.getByRole('button', { name: 'Nachrichten und Rückfragen' }).click()
      await a.page.getByRole('button', { name: 'An alle' }).click()
      await a.page.getByText('Alle sehen den Beitrag mit Ihrem Namen und können ihm zustimmen.').waitFor()
      await a.page.getByPlaceholder('Nachricht oder Frage …').fill('Können Sie das Beispiel <b>wiederholen</b>?')
      await a.page.getByRole('button', { name: 'Senden' }).click()
      await a.page.getByText('Frage gesendet.').waitFor()
      await a.page.locator('.qa-item').getByText('eigene').waitFor()
      await shot(a.page, 'wall-posted')
      await b.page.getByRole('button', { name: 'Nachrichten und Rückfragen' }).click()
      const vote = b.page.getByRole('button', { name: 'Zustimmen, bisher 0' })
      await vote.click()
      await b.page.getByRole('button', { name: 'Zustimmen, bisher 1' }).waitFor()
      assert.equal(await b.page.locator('.qa-item .qa-text').innerText(), 'Teilnehmer 1: Können Sie das Beispiel <b>wiederholen</b>?')
      await shot(b.page, 'wall-voted')
      await a.page.getByRole('button', { name: 'Schließen' }).click()
      await b.page.getByRole('button', { name: 'Schließen' }).click()

      // pace: a choice, then the same again withdraws it
      await h.send('tempo 1')
      const slow = a.page.getByRole('radio', { name: 'zu langsam' })
      await slow.click()
      assert.equal(await slow.getAttribute('aria-checked'), 'true')
      await shot(a.page, 'tempo')
      await slow.click()
      assert.equal(await slow.getAttribute('aria-checked'), 'false')

      // podium after a graded question: a right, b wrong
      await h.send('open 1')
      await choose(a.page, 'a')
      await a.page.getByRole('button', { name: 'Senden' }).click()
      await choose(b.page, 'c')
      await b.page.getByRole('button', { name: 'Senden' }).click()
      await a.page.locator('.sent').waitFor()
      await b.page.locator('.sent').waitFor()
      await h.send('close 1')
      await h.send('reveal 1')
      await h.ask('podium 1')
      const pod = a.page.getByRole('dialog', { name: 'Siegerpodest' })
      await pod.waitFor()
      await pod.getByText('Ihr Platz: 1 von 2 · 1 von 1 richtig').waitFor()
      await shot(a.page, 'podium')
      await pod.getByRole('button', { name: 'OK' }).click()
      assert.equal(await pod.count(), 0)
      // group banner with the other member
      await h.send('group Teilnehmer 1,Teilnehmer 2')
      await a.page.locator('.group-banner').getByText('Runde 1 von 2').waitFor()
      assert.match(await a.page.locator('.group-banner').innerText(), /Zusammen mit: Teilnehmer 2 — Jedes Mitglied kann abgeben/)
      await shot(a.page, 'group-banner')

      // a hand-out opens its dialog by itself and downloads
      await h.send('handout Hier die **Folien** zur Vorlesung.')
      await a.page.getByRole('dialog', { name: 'Nachrichten der Lehrperson' }).waitFor()
      await shot(a.page, 'handout')
      const [dl] = await Promise.all([a.page.waitForEvent('download'), a.page.getByRole('button', { name: 'Herunterladen' }).click()])
      assert.equal(dl.suggestedFilename(), 'Folien.pdf')
      assert.equal(await readFile(await dl.path(), 'utf8'), '%PDF-1.4\n% Folien der Vorlesung\n')
      await a.page.getByRole('dialog', { name: 'Nachrichten der Lehrperson' }).getByRole('button', { name: 'Schließen' }).click()

    } finally {
      await a.context.close()
      await b.context.close()
      await h.stop()
    }
  })

  test('recap: kept after the end, exported as a file without scripts, reopened without connecting', async () => {
    const h = await startHost('types')
    const p = await phone()
    const { page, context } = p
    const fetched = new Map()
    page.on('response', async (r) => {
      try {
        fetched.set(r.url(), { status: r.status(), headers: r.headers(), body: await r.body() })
      } catch {
        /* no body (redirects, sockets) */
      }
    })
    await page.goto(url(h))
    await page.locator('.dot.on').waitFor()
    try {
      await h.send('review 1')
      await h.send('open 1')
      await choose(page, 'a')
      await page.getByRole('button', { name: 'Senden' }).click()
      await page.locator('.sent').waitFor()
      await h.send('close 1')
      await h.send('reveal 1')
      await h.send('open 19')
      await page.getByLabel('Ihre Antwort').fill('<img src=x onerror=alert(1)> & "Streuung"')
      await page.getByRole('button', { name: 'Senden' }).click()
      await page.locator('.sent').waitFor()
      await h.send('close 19')
      await h.send('reveal 19')
      await page.getByRole('button', { name: /Ihre Session nachlesen/ }).waitFor()
      await h.send('end')
      await page.getByText('Danke fürs Mitmachen!').waitFor()
      await page.getByText(/Der Rückblick bleibt bis .* auf diesem Gerät/).waitFor()
      await shot(page, 'recap-end')
      await page.getByRole('button', { name: 'Ihre Session nachlesen' }).click()
      const dlg = page.getByRole('dialog', { name: 'Ihre Session' })
      await dlg.getByText('Ihre Bilanz: 1 von 1 richtig').waitFor()
      await shot(page, 'recap-review')
      const [dl] = await Promise.all([page.waitForEvent('download'), dlg.getByRole('button', { name: 'Als Datei speichern' }).click()])
      assert.match(dl.suggestedFilename(), /^HallWerk-Rueckblick-\d{4}-\d{2}-\d{2}\.html$/)
      const html = await readFile(await dl.path(), 'utf8')
      assert.match(html, /<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">/)
      assert.doesNotMatch(html, /<script|<img src=x/i)
      assert.match(html, /<p class="export-only">A: Wien<\/p>/)
      assert.match(html, /&lt;img src=x onerror=alert\(1\)&gt; &amp; "Streuung"|&lt;img src=x onerror=alert\(1\)&gt; &amp; &quot;Streuung&quot;/)
      assert.match(html, /Hauptstadt/)
      assert.doesNotMatch(html, /<button/)

      // practice mode hides the answers until asked
      await dlg.getByRole('button', { name: 'Ohne Wertung üben' }).click()
      await dlg.getByRole('button', { name: 'Antwort und Lösung zeigen' }).first().waitFor()
      await dlg.getByRole('button', { name: 'Schließen' }).last().click()

      // the page opened again shows the recap and offers a new join, without connecting
      const stored = await page.evaluate((c) => JSON.parse(localStorage.getItem('hw_review_' + c)), h.code)
      assert.equal(stored.ende, true)
      assert.ok(stored.bis - stored.t > 6 * 86_400_000)
      assert.equal(stored.e.length, 2)
      assert.doesNotMatch(stored.href, /k=/)
      // The server went down with the session: the page comes from what the browser fetched before.
      await context.route('**/*', (route) => {
        const c = fetched.get(route.request().url())
        return c ? route.fulfill(c) : route.abort()
      })
      const again = await context.newPage()
      const sockets = []
      again.on('websocket', (ws) => sockets.push(ws.url()))
      await again.goto(url(h))
      await again.getByText('Danke fürs Mitmachen!').waitFor()
      await again.getByRole('button', { name: 'Neu beitreten' }).waitFor()
      await again.getByRole('button', { name: 'Ihre Session nachlesen' }).waitFor()
      await again.waitForTimeout(1000)
      assert.deepEqual(sockets, [])
      await shot(again, 'recap-reopened')
    } finally {
      await context.close()
      await h.stop()
    }
  })
})
