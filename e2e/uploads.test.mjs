// Files from a phone-sized Chromium through the real upload route: an open answer
// that takes up to two files of 5 MB (jpg, png, pdf) and posts on the wall, the
// limits at picking and at sending, what the server keeps, and opening the wall's
// attachments.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { readFile } from 'node:fs/promises'
import { closeBrowser, phone, shot, startHost } from './host.mjs'

after(closeBrowser)

const MB = 1_048_576
const url = (h) => `http://127.0.0.1:${h.port}/j/${h.code}`
const sha = (b) => createHash('sha256').update(b).digest('hex')
const file = (name, mimeType, buffer) => ({ name, mimeType, buffer: Buffer.from(buffer) })

const PROTOKOLL = file('Protokoll.pdf', 'application/pdf', '%PDF-1.4\n% Messprotokoll, Gruppe 3\n%%EOF\n')
const NOTES = file('notizen.txt', 'text/plain', 'Nur Text.\n')
const BIG_PDF = file('Skript.pdf', 'application/pdf', Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(5 * MB)]))
const WALL_PDF = file('Skript.pdf', 'application/pdf', Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(10 * MB)]))
// Named as a picture, but text inside: only the server can tell.
const NOT_PNG = file('bild.png', 'image/png', 'kein Bild, nur Text\n')
// A photo by its name that no decoder opens, so it cannot be shrunk below the limit.
const STUCK_JPG = file('kamera.jpg', 'image/jpeg', Buffer.concat([Buffer.from([0xff, 0xd8, 0xff]), Buffer.alloc(6 * MB, 7)]))

// A picture drawn in the page: a gradient with a grid, encoded by the browser.
async function picture(page, name, type, width, height, quality) {
  const b64 = await page.evaluate(
    async ([w, h, t, q]) => {
      const c = new OffscreenCanvas(w, h)
      const g = c.getContext('2d')
      const grad = g.createLinearGradient(0, 0, w, h)
      grad.addColorStop(0, '#2f6f8f')
      grad.addColorStop(1, '#f2c14e')
      g.fillStyle = grad
      g.fillRect(0, 0, w, h)
      g.strokeStyle = '#ffffff'
      for (let x = 0; x < w; x += 37) g.strokeRect(x, (x * 7) % h, 31, 23)
      const blob = await c.convertToBlob({ type: t, quality: q })
      const bytes = new Uint8Array(await blob.arrayBuffer())
      let s = ''
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
      return btoa(s)
    },
    [width, height, type, quality],
  )
  return file(name, type, Buffer.from(b64, 'base64'))
}

// Polls what the host reports until it passes the check.
async function eventually(read, ok) {
  let got
  for (let i = 0; i < 50; i++) {
    got = await read()
    if (ok(got)) return got
    await new Promise((r) => setTimeout(r, 100))
  }
  return got
}

// The bytes the page gets for a server address, and a picture's width.
async function fetched(page, address) {
  const got = await page.evaluate(async (a) => {
    const r = await fetch(a)
    const bytes = new Uint8Array(await r.arrayBuffer())
    let width = null
    try {
      width = (await createImageBitmap(new Blob([bytes]))).width
    } catch {}
    return { status: r.status, bytes: Array.from(bytes), width }
  }, address)
  return { ...got, bytes: Buffer.from(got.bytes) }
}

describe('files in an open answer', () => {
  let h
  let ph
  let before0
  const q = () => ph.page.locator('article.question')
  const picker = () => q().locator('input[type=file]')
  const attached = () => q().locator('.attach .file')
  const send = () => ph.page.getByRole('button', { name: 'Senden' })
  async function removeAll() {
    while ((await attached().count()) > 0) await attached().first().getByRole('button', { name: 'Entfernen' }).click()
  }

  before(async () => {
    h = await startHost('uploads')
    ph = await phone()
    await ph.page.goto(url(h))
    await ph.page.locator('.dot.on').waitFor()
    await h.send('open 1')
    await q().waitFor()
    before0 = await h.ask('uploads')
    assert.deepEqual(before0.rows, [])
  })
  after(async () => {
    await ph?.context.close()
    await h?.stop()
  })

  test('the limits at picking: each shows its text and nothing goes to the server', async () => {
    const { page } = ph
    await page.getByText('Bis zu 2 Dateien, je bis 5 MB (.jpg, .png, .pdf). Große Fotos werden vorher verkleinert; übertragen wird mit „Senden“.').waitFor()
    await shot(page, 'upload-question')
    const tafel = await picture(page, 'tafel.png', 'image/png', 40, 30)
    for (const [what, files, text, kept] of [
      ['a type the question does not take', [NOTES], 'Diese Dateiart ist hier nicht möglich.', 0],
      ['a document over 5 MB', [BIG_PDF], 'Die Datei ist größer als 5 MB.', 0],
      ['three files where two are allowed', [tafel, PROTOKOLL, { ...tafel, name: 'tafel2.png' }], 'Höchstens 2 Dateien.', 2],
    ]) {
      await picker().setInputFiles(files)
      await q().locator('.attach .error').getByText(text, { exact: true }).waitFor()
      assert.equal(await attached().count(), kept, what)
      if (kept) {
        assert.deepEqual(await attached().evaluateAll((els) => els.map((e) => e.firstChild.textContent.trim())), ['📎 tafel.png', '📎 Protokoll.pdf'])
        assert.equal(await picker().count(), 0, 'no picker once the count is reached')
        await shot(page, 'upload-too-many')
      } else if (what.startsWith('a type')) await shot(page, 'upload-wrong-type')
      await removeAll()
    }
    assert.deepEqual(await h.ask('uploads'), before0)
  })

  test('refused when sent: by the server for its content, by the size for a photo that cannot shrink', async () => {
    const { page } = ph
    for (const [what, f, text] of [
      ['content that does not match its name', NOT_PNG, 'Diese Dateiart ist hier nicht möglich.'],
      ['a photo that stays over 5 MB', STUCK_JPG, 'Die Datei ist größer als 5 MB.'],
    ]) {
      await picker().setInputFiles(f)
      assert.equal(await attached().count(), 1, what)
      await send().click()
      await q().locator('.attach .error').getByText(text, { exact: true }).waitFor()
      if (f === NOT_PNG) await shot(page, 'upload-refused-by-server')
      assert.deepEqual(await h.ask('answers 1'), [], what)
      assert.deepEqual(await h.ask('uploads'), before0, what)
      await removeAll()
      assert.equal(await q().locator('.attach .error').count(), 0, 'the text went with the file')
    }
    assert.equal(await h.ask('accepted 1'), 0)
  })

  test('a large photo is shrunk, goes up with a document, and the server keeps both under their content', async () => {
    const { page } = ph
    const photo = await picture(page, 'foto.JPEG', 'image/jpeg', 3200, 2400, 0.98)
    assert.ok(photo.buffer.length < 5 * MB, 'the fixture fits the limit as it is')
    await picker().setInputFiles([photo, PROTOKOLL])
    assert.equal(await attached().count(), 2)
    await q().getByLabel('Ihre Antwort').fill('Aufbau mit Lichtschranke')
    await shot(page, 'upload-attached')
    await send().click()
    await page.locator('.sent').getByText('Gesendet').waitFor()
    await shot(page, 'upload-sent')

    const [row] = await eventually(() => h.ask('answers 1'), (rows) => rows.length === 1)
    assert.equal(row.text, 'Aufbau mit Lichtschranke')
    // The photo was scaled to 2,560 pixels and re-encoded under the JPEG name.
    assert.equal(row.file.name, 'foto.jpg')
    assert.equal(row.file.mime, 'image/jpeg')
    assert.ok(row.file.size < photo.buffer.length, `${row.file.size} < ${photo.buffer.length}`)
    const stored = await fetched(page, '/media/' + row.file.ref)
    assert.equal(stored.status, 200)
    assert.equal(row.file.ref, sha(stored.bytes) + '.jpg')
    assert.equal(stored.bytes.length, row.file.size)
    assert.equal(stored.width, 2560)
    // The document went up unchanged.
    assert.deepEqual(row.more_files, [{ ref: sha(PROTOKOLL.buffer) + '.pdf', name: 'Protokoll.pdf', mime: 'application/pdf', size: PROTOKOLL.buffer.length }])
    assert.deepEqual((await fetched(page, '/media/' + row.more_files[0].ref)).bytes, PROTOKOLL.buffer)

    const refs = [row.file.ref, row.more_files[0].ref].sort()
    const now = await h.ask('uploads')
    assert.deepEqual(now.rows, refs)
    assert.deepEqual(now.files, [...before0.files, ...refs].sort())
    assert.equal(await h.ask('accepted 1'), 1)

    // Changing the text sends the same files again without uploading them again.
    await page.getByRole('button', { name: 'Antwort ändern' }).click()
    await q().getByLabel('Ihre Antwort').fill('Aufbau mit zwei Lichtschranken')
    await send().click()
    await page.locator('.sent').getByText('Gesendet').waitFor()
    const [changed] = await eventually(() => h.ask('answers 1'), (rows) => rows[0]?.text !== row.text)
    assert.equal(changed.text, 'Aufbau mit zwei Lichtschranken')
    assert.deepEqual([changed.file, changed.more_files], [row.file, row.more_files])
    assert.deepEqual(await h.ask('uploads'), now)
    // The refusals above are the only failed requests.
    assert.deepEqual(ph.errors.filter((e) => !/status of 400/.test(e)), [])
  })
})

describe('files on the wall', () => {
  let h
  let a
  let b
  let before0
  const panel = (p) => p.page.locator('.qa-panel')
  const picker = (p) => panel(p).locator('input[type=file]')
  async function openWall(p) {
    await p.page.goto(url(h))
    await p.page.locator('.dot.on').waitFor()
    await p.page.getByRole('button', { name: 'Nachrichten und Rückfragen' }).click()
    await panel(p).getByText('Optional ein Foto oder PDF bis 10 MB. Es wird mit „Senden“ übertragen.').waitFor()
  }
  async function post(p, text, f) {
    await panel(p).getByRole('button', { name: 'An alle' }).click()
    await panel(p).getByPlaceholder('Nachricht oder Frage …').fill(text)
    await picker(p).setInputFiles(f)
    await panel(p).getByRole('button', { name: 'Senden' }).click()
  }

  before(async () => {
    h = await startHost('uploads')
    await h.send('qa 1')
    await h.send('attach 1')
    a = await phone()
    b = await phone()
    await openWall(a)
    await openWall(b)
    before0 = await h.ask('uploads')
  })
  after(async () => {
    await a?.context.close()
    await b?.context.close()
    await h?.stop()
  })

  test('refused attachments show their text and nothing is posted or kept', async () => {
    const p = a
    for (const [what, f, text, sent] of [
      ['a type the wall does not take', NOTES, 'Diese Dateiart ist hier nicht möglich.', false],
      ['a document over 10 MB', WALL_PDF, 'Die Datei ist größer als 10 MB.', false],
      ['content that does not match its name', NOT_PNG, 'Diese Dateiart ist hier nicht möglich.', true],
    ]) {
      await picker(p).setInputFiles(f)
      if (sent) {
        await panel(p).locator('.attach .file').getByText('📎 bild.png').waitFor()
        await panel(p).getByRole('button', { name: 'Senden' }).click()
        await panel(p).locator('[role=status].error').getByText(text, { exact: true }).waitFor()
        await shot(p.page, 'wall-upload-refused')
        await panel(p).locator('.attach .file').getByRole('button', { name: 'Entfernen' }).click()
      } else {
        await panel(p).locator('.attach .error').getByText(text, { exact: true }).waitFor()
        assert.equal(await panel(p).locator('.attach .file').count(), 0, what)
      }
    }
    assert.equal(await panel(p).locator('.qa-item').count(), 0)
    assert.deepEqual(await h.ask('uploads'), before0)
  })

  test('a picture is shown in place and a document downloads with its bytes', async () => {
    const tafel = await picture(a.page, 'Tafel.png', 'image/png', 320, 200)
    await post(a, 'Ist das Tafelbild so richtig?', tafel)
    await panel(a).getByText('Frage gesendet.').waitFor()
    await post(b, 'Hier das Skript von letzter Woche.', PROTOKOLL)
    await panel(b).getByText('Frage gesendet.').waitFor()

    const ref = sha(tafel.buffer) + '.png'
    assert.deepEqual((await h.ask('uploads')).rows, [ref, sha(PROTOKOLL.buffer) + '.pdf'].sort())

    // b opens a's picture: it appears in the post, from the server's bytes.
    const pic = panel(b).locator('.qa-item', { hasText: 'Tafelbild' })
    await pic.getByRole('button', { name: /^📎 Tafel\.png · \d+ kB$/ }).click()
    const img = pic.locator('img.qa-img')
    await img.waitFor()
    await img.evaluate((el) => el.decode())
    assert.equal(await img.evaluate((el) => el.naturalWidth), 320)
    assert.equal(await img.getAttribute('alt'), 'Tafel.png')
    await img.scrollIntoViewIfNeeded()
    await shot(b.page, 'wall-picture')

    // a downloads b's document under its name.
    const doc = panel(a).locator('.qa-item', { hasText: 'Skript' })
    const [dl] = await Promise.all([a.page.waitForEvent('download'), doc.getByRole('button', { name: '📎 Protokoll.pdf · 1 kB' }).click()])
    assert.equal(dl.suggestedFilename(), 'Protokoll.pdf')
    assert.deepEqual(await readFile(await dl.path()), PROTOKOLL.buffer)
    assert.equal(await doc.locator('img').count(), 0)
    await shot(a.page, 'wall-document')

    // A file the server no longer has says so instead of downloading an error page.
    await a.page.route('**/media/**', (r) => r.fulfill({ status: 404, body: 'not found' }))
    let downloads = 0
    a.page.on('download', () => downloads++)
    await doc.getByRole('button', { name: '📎 Protokoll.pdf · 1 kB' }).click()
    await doc.getByText('Die Datei ist gerade nicht abrufbar. Bitte später noch einmal versuchen.').waitFor()
    assert.equal(downloads, 0)
    await a.page.unroute('**/media/**')
    assert.deepEqual([...a.errors, ...b.errors].filter((e) => !/status of (400|404)/.test(e)), [])
  })
})
