// The real process on a small file system of its own that fills up during a live session:
// answers given meanwhile are stored once there is room again, a phone whose answer could
// not be kept by the time its question closed is told so, and the end of a session that
// nothing could store is refused.
import { after, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { closeSync, mkdtempSync, openSync, rmSync, unlinkSync, writeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startProcess } from './cockpit-process.mjs'
import { closeBrowser, lecturer } from './cockpit-lib.mjs'
import { phone as appPhone, shot } from './host.mjs'
import { phone } from './phones.mjs'

after(() => closeBrowser())

// A tmpfs mounted in a mount namespace only the process sees (the test reaches it through
// /proc/<pid>/root); without the privilege to make one the tests are skipped.
const ownMounts = spawnSync('unshare', ['-m', 'true']).status === 0
const needsMounts = ownMounts ? {} : { skip: 'no mount namespace of its own can be made here' }
const NOT_STORED = 'Die Antwort konnte nicht gespeichert werden'
const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function onSmallDisk(name) {
  const appDir = mkdtempSync(join(tmpdir(), `hw-${name}-`))
  const p = await startProcess(name, { HALLWERK_APP_DIR: appDir }, {
    wrap: (cmd) => ['unshare', '-m', 'sh', '-c', 'mount -t tmpfs -o size=48m tmpfs "$HALLWERK_APP_DIR" && exec "$@"', 'sh', ...cmd],
  })
  rmSync(p.appDir, { recursive: true, force: true })  // startProcess's own folder goes unused
  const inside = (file) => `/proc/${p.proc.pid}/root${appDir}/${file}`
  const sql = (q) =>
    JSON.parse(execFileSync('nsenter', ['-t', String(p.proc.pid), '-m', 'sqlite3', '-json', `${appDir}/hallwerk.db`, q], { encoding: 'utf8' }) || '[]')
  const fill = inside('fuellung')
  return {
    p,
    sql,
    // Writes until the file system refuses. The write-ahead log is emptied first: a log
    // that had grown (the sample material's import) would take the next commits in place
    // of its old frames, and the full disk would show only later.
    async fill() {
      for (let i = 0; sql('PRAGMA wal_checkpoint(TRUNCATE)')[0].busy !== 0; i++) {
        assert.ok(i < 50, 'the log could not be emptied')
        await sleep(100)
      }
      const fd = openSync(fill, 'w')
      try {
        for (const size of [1 << 20, 4096, 512])
          try {
            for (;;) writeSync(fd, Buffer.alloc(size, 1))
          } catch (e) {
            assert.equal(e.code, 'ENOSPC')
          }
      } finally {
        closeSync(fd)
      }
    },
    free: () => unlinkSync(fill),
    async stop() {
      p.proc.kill('SIGTERM')
      if (p.proc.exitCode === null && p.proc.signalCode === null) await new Promise((r) => p.proc.once('exit', r))
      rmSync(appDir, { recursive: true, force: true })
    },
  }
}

// The stored answers of the latest session's n-th question.
const storedFor = (disk, n) =>
  disk.sql(`SELECT count(*) AS n FROM answers WHERE session_question_id = (SELECT id FROM session_questions
            WHERE session_id = (SELECT max(id) FROM sessions) ORDER BY sort_order, id LIMIT 1 OFFSET ${n - 1})`)[0].n

async function sessionOf(disk, questions) {
  const ids = disk.sql(`SELECT id FROM questions WHERE qtype = 'mc_single' AND archived = 0 ORDER BY id LIMIT ${questions}`).map((r) => r.id)
  assert.equal(ids.length, questions)
  return disk.p.call('session_prepare', { joinMode: 'anonymous', questionIds: ids, questionLang: 'de' })
}

test('300 phones answer while the disk is full: every answer is stored once there is room, late ones are told, the end waits for room', needsMounts, async () => {
  const disk = await onSmallDisk('disk-full-300')
  try {
    const { p } = disk
    const joined = await sessionOf(disk, 3)
    const phones = []
    for (let i = 0; i < 300; i += 30) phones.push(...(await Promise.all(Array.from({ length: 30 }, () => phone(joined.port, joined.code)))))
    const open = async (sqId) => {
      const from = phones.map((ph) => ph.seen.length)
      await p.call('session_open_question', { sqId })
      return (await Promise.all(phones.map((ph, i) => ph.next('question_open', from[i], 15_000))))[0].d
    }
    const choice = (q) => ({ choice: q.options.choices[0].id })

    const q1 = await open(1)
    await Promise.all(phones.map((ph) => ph.answer(1, choice(q1), { timeoutMs: 20_000 })))
    await p.call('session_close_question', { sqId: 1 })

    // The disk is full when question 2 opens; every answer given now fails at first.
    await disk.fill()
    const q2 = await open(2)
    const given = Date.now()
    const acks = phones.map((ph) => ph.answer(2, choice(q2), { timeoutMs: 30_000 }).then(() => Date.now()))
    await sleep(4000)
    assert.equal(phones.filter((ph) => ph.acked.size > 1).length, 0, 'nothing unstored is acknowledged')
    disk.free()
    const freed = Date.now()
    const times = await Promise.all(acks)
    const last = Math.max(...times)
    console.log(`300 answers given while the disk was full: all acknowledged ${last - freed} ms after the disk was freed (${freed - given} ms after they were given)`)
    assert.ok(last - freed < 5000, `stored within 5 s of the release, took ${last - freed} ms`)
    assert.equal(storedFor(disk, 2), 300)

    // Full again and the question closes before there is room: those answers are lost, and
    // their phones hear so in words, with the answer's own ids.
    const late = phones.slice(0, 5)
    const changed = { choice: q2.options.choices[1].id }
    await disk.fill()
    const from = late.map((ph) => ph.seen.length)
    const refused = late.map((ph) => ph.answer(2, changed, { timeoutMs: 15_000 }).then(() => 'acked', (e) => e.message))
    await sleep(1500)
    await p.call('session_close_question', { sqId: 2 })
    for (const [i, r] of (await Promise.all(refused)).entries()) assert.match(r, new RegExp(`refused: answer_rejected ${NOT_STORED}`), `phone ${i}`)
    for (const [i, ph] of late.entries()) {
      const e = ph.seen.slice(from[i]).find((m) => m.t === 'error')
      assert.equal(e.d.sq_id, 2)
      assert.equal(e.d.submit_id, `${ph.clientId}-3`)
    }

    // Ending on the full disk is refused and the session keeps running; with room it ends.
    // Filled anew, the log has no room left that the failed commits made.
    disk.free()
    await disk.fill()
    await assert.rejects(p.call('session_end'), /Die Session lässt sich gerade nicht beenden/)
    assert.notEqual(await p.call('session_current'), null)
    disk.free()
    await p.call('session_end')
    assert.equal(await p.call('session_current'), null)
    const [row] = disk.sql('SELECT ended_at IS NOT NULL AS ended FROM sessions ORDER BY id DESC LIMIT 1')
    assert.equal(row.ended, 1)
    assert.equal(storedFor(disk, 2), 300, 'the lost changes did not replace the stored answers')
    for (const ph of phones) ph.close()
  } finally {
    await disk.stop()
  }
})

test('the participants app on a full disk: its answers are stored once there is room, one not kept says so, the live page counts answers', needsMounts, async () => {
  const disk = await onSmallDisk('disk-full-app')
  const { page: cockpit } = await lecturer({ width: 1280, height: 800 })
  const apps = []
  try {
    const { p } = disk
    await cockpit.goto(p.address)
    await cockpit.waitForSelector('[data-screen="start"]')
    const joined = await sessionOf(disk, 2)
    for (let i = 0; i < 3; i++) {
      const a = await appPhone()
      apps.push(a)
      await a.page.goto(`http://127.0.0.1:${joined.port}/j/${joined.code}`)
      await a.page.getByText('Warte auf die erste Frage', { exact: false }).waitFor({ timeout: 15_000 })
    }
    await cockpit.evaluate(() => (location.hash = '/cockpit/live'))
    await cockpit.waitForSelector('[data-screen="live"]')
    const answer = async (a) => {
      await a.page.locator('.answer-choice .opt').first().click()
      await a.page.getByRole('button', { name: 'Senden' }).click()
    }

    await disk.fill()
    await p.call('session_open_question', { sqId: 1 })
    for (const a of apps) await a.page.locator('.question').waitFor({ timeout: 10_000 })
    for (const a of apps) await answer(a)
    // Connected, the phone says the answer is being saved, not that it waits for a connection.
    for (const a of apps) await a.page.getByText('Wird gespeichert …').waitFor({ timeout: 10_000 })
    const warning = cockpit.locator('[data-hw="live-schreibfehler"]')
    await warning.waitFor({ timeout: 10_000 })
    // Each answer counts once, however often its write was tried.
    await sleep(2500)
    assert.match(await warning.innerText(), /Speichern fehlgeschlagen: 3 Antworten dieser Session sind nicht gespeichert\.\nJede Antwort zählt hier einmal/)
    await shot(apps[0].page, 'disk-full-saving')
    await shot(cockpit, 'disk-full-banner')

    disk.free()
    for (const a of apps) await a.page.getByText('✓ Gesendet').waitFor({ timeout: 5000 })
    await warning.waitFor({ state: 'detached', timeout: 5000 })
    assert.equal(storedFor(disk, 1), 3)

    // Full again: a changed answer cannot be kept before its question closes; the one before counts.
    await apps[0].page.getByRole('button', { name: 'Antwort ändern' }).click()
    await apps[0].page.locator('.answer-choice .opt').nth(1).click()
    await disk.fill()
    await apps[0].page.getByRole('button', { name: 'Senden' }).click()
    await sleep(1500)
    await p.call('session_close_question', { sqId: 1 })
    await apps[0].page.getByText('Die Änderung Ihrer Antwort konnte nicht gespeichert werden – es zählt Ihre vorige Antwort.').waitFor({ timeout: 5000 })
    // A first answer lost the same way: the phone says it does not count.
    await p.call('session_open_question', { sqId: 2 })
    await apps[1].page.locator('.question[data-sq="2"]').waitFor({ timeout: 10_000 })
    await answer(apps[1])
    await apps[1].page.getByText('Wird gespeichert …').waitFor({ timeout: 5000 })
    await sleep(1500)
    await p.call('session_close_question', { sqId: 2 })
    await apps[1].page.getByText('Ihre Antwort konnte nicht gespeichert werden und zählt nicht.').waitFor({ timeout: 5000 })
    await shot(apps[1].page, 'disk-full-not-kept')
    disk.free()
    for (const a of apps) assert.deepEqual(a.errors, [])
  } finally {
    for (const a of apps) await a.context.close()
    await cockpit.close()
    await disk.stop()
  }
})

// The program started on a drive with no room left, on its stored folder and on a first
// start: it says which drive is full; once there is room the folder starts with what it held.
test('a start on a full disk names the full drive, and starts with the stored topics once there is room', needsMounts, async () => {
  const first = await startProcess('disk-full-start')
  await first.call('topic_create', { parentId: null, name: 'vor dem Vollaufen', i18nJson: '{}' })
  first.proc.kill('SIGTERM')
  if (first.proc.exitCode === null && first.proc.signalCode === null) await new Promise((r) => first.proc.once('exit', r))
  const appDir = mkdtempSync(join(tmpdir(), 'hw-disk-full-start-'))
  // The folder on a small file system of its own, with the stored files or none, filled up or not.
  const onDrive = ({ stored, full }) => (cmd) => [
    'unshare', '-m', 'sh', '-c',
    'mount -t tmpfs -o size=64m tmpfs "$HALLWERK_APP_DIR" && ' +
      (stored ? `cp -a "${first.appDir}"/. "$HALLWERK_APP_DIR"/ && ` : '') +
      (full ? 'for bs in 65536 4096 512; do dd if=/dev/zero of="$HALLWERK_APP_DIR/fuellung-$bs" bs=$bs 2>/dev/null; done; ' : '') +
      'exec "$@"',
    'sh', ...cmd,
  ]
  try {
    for (const stored of [true, false]) {
      const [file, ...args] = onDrive({ stored, full: true })([BIN, '--headless'])
      const r = spawnSync(file, args, { env: { ...process.env, HALLWERK_APP_DIR: appDir, DISPLAY: '' }, encoding: 'utf8', timeout: 30_000 })
      assert.equal(r.status, 1, `${stored ? 'stored folder' : 'first start'}: ${r.stderr}`)
      assert.match(r.stderr, new RegExp(`Datenbank konnte nicht geöffnet werden: Auf dem Laufwerk von „${appDir}“ ist kein Platz mehr frei\\. Schaffen Sie dort Platz und starten Sie HallWerk erneut\\. \\(`), stored ? 'stored folder' : 'first start')
    }
    const p = await startProcess('disk-full-start-room', { HALLWERK_APP_DIR: appDir }, { wrap: onDrive({ stored: true, full: false }) })
    try {
      assert.match(JSON.stringify(await p.call('topics_tree')), /vor dem Vollaufen/)
    } finally {
      p.proc.kill('SIGTERM')
    }
  } finally {
    rmSync(appDir, { recursive: true, force: true })
  }
})
