// The real process crashed, sharing a data folder with a second computer, and on a full
// disk: nothing the lecturer did may be lost or silently replaced, and a failed write
// reaches the lecturer.
import { after, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, unlinkSync, writeFileSync, writeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startProcess as startOne } from './cockpit-process.mjs'
import { closeBrowser, lecturer, shot } from './cockpit-lib.mjs'
import { phone } from './phones.mjs'

after(() => closeBrowser())

// The small file systems are mounted in a mount namespace of the process's own; where none
// can be made (no privilege, or inside a chroot, whose root is no mount point) those tests
// are skipped, as the writers' full-disk test is.
const ownMounts = spawnSync('unshare', ['-m', 'true']).status === 0
const needsMounts = ownMounts ? {} : { skip: 'no mount namespace of its own can be made here' }

const ended = (proc) => new Promise((resolve) => (proc.exitCode !== null || proc.signalCode !== null ? resolve() : proc.once('exit', resolve)))

// Every program a test starts is ended in its `finally`: after a failed assertion one left
// running would keep the run waiting for CTest's timeout.
const running = new Set()
async function startProcess(...args) {
  const p = await startOne(...args)
  running.add(p.proc)
  return p
}
async function endStarted() {
  for (const proc of running) {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL')
    await ended(proc)
  }
  running.clear()
}

// startProcess makes a folder of its own that these tests replace.
const dropOwn = (p) => rmSync(p.appDir, { recursive: true, force: true })

async function quit(p) {
  p.proc.kill('SIGTERM')
  await ended(p.proc)
}

async function crash(p) {
  p.proc.kill('SIGKILL')
  await ended(p.proc)
}

// The test's topics in a database file, read by sqlite3 so that the process is not asked.
const topicsIn = (db) =>
  execFileSync('sqlite3', ['-readonly', db, "SELECT name FROM topics WHERE name IN ('nur auf A', 'von B') ORDER BY name"], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean)

test('a change just before a crash reaches the data folder and the other computer', async () => {
  const root = mkdtempSync(join(tmpdir(), 'hw-crash-share-'))
  const folder = join(root, 'share', 'HallWerk')
  mkdirSync(folder, { recursive: true })
  const appA = join(root, 'a')
  const appB = join(root, 'b')
  const on = async (app, rechner) => {
    const p = await startProcess(`crash-${rechner}`, { HALLWERK_APP_DIR: app, HALLWERK_DATA_DIR: folder, COMPUTERNAME: rechner, USERNAME: 'dozentin' })
    dropOwn(p)
    return p
  }
  try {
    let a = await on(appA, 'PC-A')
    assert.equal((await a.call('datenordner_status')).lage, 'leer')
    assert.equal((await a.call('datenordner_einrichten')).lage, 'verbunden')
    await a.call('topic_create', { parentId: null, name: 'nur auf A', i18nJson: '{}' })
    // Well inside the watchdog's first tick: only the change itself can have left a mark.
    await crash(a)

    a = await on(appA, 'PC-A')
    assert.equal((await a.call('datenordner_status')).lage, 'verbunden')
    await quit(a)
    assert.deepEqual(topicsIn(join(folder, 'hallwerk.db')), ['nur auf A'], 'the clean exit after the crash saved the change')

    const b = await on(appB, 'PC-B')
    assert.equal((await b.call('datenordner_status')).lage, 'verbunden')
    await b.call('topic_create', { parentId: null, name: 'von B', i18nJson: '{}' })
    await quit(b)

    a = await on(appA, 'PC-A')
    const s = await a.call('datenordner_status')
    assert.equal(s.lage, 'verbunden')
    // The copy went aside for the folder's newer state: the user hears of it and where it is.
    assert.match(s.beiseite ?? '', /hallwerk\.vor-datenordner-\d+\.db$/)
    await quit(a)
    assert.deepEqual(topicsIn(join(appA, 'hallwerk.db')), ['nur auf A', 'von B'])
  } finally {
    await endStarted()
    rmSync(root, { recursive: true, force: true })
  }
})

// The application folder on a small file system of its own: a tmpfs mounted in a mount
// namespace only the process sees (the test reaches it through /proc/<pid>/root).
test('a full disk in a live session: only stored answers count, the live page says so until space is free, and the refused answers are stored then', needsMounts, async () => {
  const appDir = mkdtempSync(join(tmpdir(), 'hw-full-disk-'))
  const p = await startProcess('full-disk', { HALLWERK_APP_DIR: appDir }, {
    wrap: (cmd) => ['unshare', '-m', 'sh', '-c', 'mount -t tmpfs -o size=48m tmpfs "$HALLWERK_APP_DIR" && exec "$@"', 'sh', ...cmd],
  })
  dropOwn(p)
  const inside = (name) => `/proc/${p.proc.pid}/root${appDir}/${name}`
  // SQLite resolves /proc/<pid>/root to our own root: it reads the file from inside.
  const sql = (q) =>
    JSON.parse(execFileSync('nsenter', ['-t', String(p.proc.pid), '-m', 'sqlite3', '-json', `${appDir}/hallwerk.db`, q], { encoding: 'utf8' }) || '[]')
  const { page } = await lecturer({ width: 1280, height: 800 })
  try {
    await page.goto(p.address)
    await page.waitForSelector('[data-screen="start"]')
    const [mc] = sql("SELECT id FROM questions WHERE qtype = 'mc_single' AND archived = 0 ORDER BY id LIMIT 1")
    const joined = await p.call('session_prepare', { joinMode: 'anonymous', questionIds: [mc.id], questionLang: 'de' })
    const phones = []
    for (let i = 0; i < 12; i++) phones.push(await phone(joined.port, joined.code))
    const before = phones.map((ph) => ph.seen.length)
    await p.call('session_open_question', { sqId: 1 })
    const q = (await phones[0].next('question_open', before[0])).d
    await Promise.all(phones.slice(1).map((ph, i) => ph.next('question_open', before[i + 1])))
    await page.evaluate(() => (location.hash = '/cockpit/live'))
    await page.waitForSelector('[data-screen="live"] [data-test="submitted"]')
    const choice = { choice: q.options.choices[0].id }
    await Promise.all(phones.slice(0, 4).map((ph) => ph.answer(1, choice)))

    // The disk fills up: the next answers cannot be stored.
    const fill = inside('fuellung')
    const fd = openSync(fill, 'w')
    const block = Buffer.alloc(1 << 20, 1)
    try {
      for (;;) writeSync(fd, block)
    } catch (e) {
      assert.equal(e.code, 'ENOSPC')
    }
    try {
      for (;;) writeSync(fd, block, 0, 4096)
    } catch {}
    closeSync(fd)
    const refused = await Promise.allSettled(phones.slice(4, 10).map((ph) => ph.answer(1, choice, { timeoutMs: 8000 })))
    assert.ok(refused.every((r) => r.status === 'rejected'), 'nothing unstored is acknowledged')

    const warning = page.locator('[data-hw="live-schreibfehler"]')
    await warning.waitFor({ timeout: 10_000 })
    assert.match(await warning.innerText(), /: 6 Antworten dieser Session sind nicht gespeichert\..*Platz auf dem Laufwerk frei/s)
    await shot(page, 'live-disk-full')
    const submitted = async () => Number((await page.locator('[data-test="submitted"]').first().innerText()).match(/\d+/)[0])
    for (let i = 0; i < 50 && (await submitted()) !== 4; i++) await new Promise((r) => setTimeout(r, 100))
    assert.equal(await submitted(), 4, 'the live count holds only the stored answers')
    // The answer feed as well: a card for each stored answer, none for a refused one.
    await page.locator('[data-test="feed"] .hw-lpside__head').click()
    const cards = () => page.evaluate(() => [...document.querySelectorAll('[data-test="feed"] [data-test="card"]')].map((c) => c.dataset.client).sort())
    const fed = async (ids) => {
      const want = [...ids].sort()
      for (let i = 0; i < 50 && JSON.stringify(await cards()) !== JSON.stringify(want); i++) await new Promise((r) => setTimeout(r, 100))
      assert.deepEqual(await cards(), want)
    }
    await fed(phones.slice(0, 4).map((ph) => ph.clientId))

    // Space is free again: the refused answers are written again, the next ones stored, and the warning goes.
    unlinkSync(fill)
    await Promise.all(phones.slice(10).map((ph) => ph.answer(1, choice)))
    await warning.waitFor({ state: 'detached', timeout: 10_000 })
    for (let i = 0; i < 50 && (await submitted()) !== 12; i++) await new Promise((r) => setTimeout(r, 100))
    assert.equal(await submitted(), 12)
    await fed(phones.map((ph) => ph.clientId))
    assert.equal(sql('SELECT count(*) AS n FROM answers a JOIN session_questions q ON q.id = a.session_question_id WHERE q.session_id = (SELECT max(id) FROM sessions)')[0].n, 12, 'the count is what the store holds')
    for (const ph of phones) ph.close()
  } finally {
    await page.close()
    p.proc.kill('SIGTERM')
    await ended(p.proc)
    await endStarted()
    rmSync(appDir, { recursive: true, force: true })
  }
})

test('an app folder that takes no writes is named read-only at start', needsMounts, () => {
  const appDir = mkdtempSync(join(tmpdir(), 'hw-read-only-'))
  try {
    const r = spawnSync('unshare', ['-m', 'sh', '-c', 'mount -t tmpfs -o ro,size=1m tmpfs "$HALLWERK_APP_DIR" && exec "$@"', 'sh', process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname, '--headless'], {
      env: { ...process.env, HALLWERK_APP_DIR: appDir, DISPLAY: '' },
      encoding: 'utf8',
      timeout: 30_000,
    })
    assert.equal(r.status, 1)
    assert.match(r.stderr, new RegExp(`Datenbank konnte nicht geöffnet werden: Der App-Ordner ist schreibgeschützt \\(${appDir}: Read-only file system\\)`))
  } finally {
    rmSync(appDir, { recursive: true, force: true })
  }
})

// A set-up whose copy was cut off by a kill: the folder holds the readme, this computer's
// lock and a partial database. The next start takes that back and runs the set-up anew.
test('a set-up killed during the copy is done at the next start, with nothing half made left', async () => {
  const root = mkdtempSync(join(tmpdir(), 'hw-setup-killed-'))
  const folder = join(root, 'share', 'HallWerk')
  const app = join(root, 'app')
  mkdirSync(folder, { recursive: true })
  mkdirSync(app)
  writeFileSync(join(app, 'datenordner-wahl.json'), JSON.stringify({ ordner: folder, einrichten: true }))
  writeFileSync(join(folder, 'LIESMICH-HallWerk.txt'), 'HallWerk')
  writeFileSync(join(folder, 'sperre.json'), JSON.stringify({ rechner: 'PC-A', benutzer: 'dozentin', seit: 1, zuletzt: Math.floor(Date.now() / 1000) }))
  writeFileSync(join(folder, 'hallwerk.db.neu'), Buffer.alloc(65536, 7))
  writeFileSync(join(folder, 'hallwerk.db.neu-journal'), Buffer.alloc(512, 7))
  const env = { HALLWERK_APP_DIR: app, COMPUTERNAME: 'PC-A', USERNAME: 'dozentin', HALLWERK_DATA_DIR: '' }
  try {
    const p = await startProcess('setup-killed', env)
    dropOwn(p)
    assert.equal((await p.call('datenordner_status')).lage, 'verbunden')
    await p.call('topic_create', { parentId: null, name: 'nur auf A', i18nJson: '{}' })
    await quit(p)
    assert.deepEqual(readdirSync(folder).filter((n) => n !== 'media').sort(), ['LIESMICH-HallWerk.txt', 'hallwerk.db', 'stand.json'])
    assert.deepEqual(topicsIn(join(folder, 'hallwerk.db')), ['nur auf A'])
    assert.equal(JSON.parse(readFileSync(join(app, 'datenordner-wahl.json'), 'utf8')).einrichten, false)
  } finally {
    await endStarted()
    rmSync(root, { recursive: true, force: true })
  }
})

// The data folder on a file system too small for the database: the set-up fails, says why
// in the user's words, and takes back what it wrote.
test('a set-up on a folder too small says so and leaves nothing in the folder', needsMounts, async () => {
  const root = mkdtempSync(join(tmpdir(), 'hw-setup-small-'))
  const share = join(root, 'share')
  const folder = join(share, 'HallWerk')
  const app = join(root, 'app')
  mkdirSync(share)
  mkdirSync(app)
  const p = await startProcess('setup-small', { HALLWERK_APP_DIR: app, HALLWERK_DATA_DIR: folder, HW_SHARE: share, COMPUTERNAME: 'PC-A' }, {
    wrap: (cmd) => ['unshare', '-m', 'sh', '-c', 'mount -t tmpfs -o size=256k tmpfs "$HW_SHARE" && exec "$@"', 'sh', ...cmd],
  })
  dropOwn(p)
  const inside = (name) => `/proc/${p.proc.pid}/root${folder}/${name}`
  try {
    assert.equal((await p.call('datenordner_status')).lage, 'leer')
    await assert.rejects(p.call('datenordner_einrichten'), /Einrichten des Datenordners fehlgeschlagen: Im Datenordner ist nicht genug Platz/)
    const s = await p.call('datenordner_status')
    assert.equal(s.lage, 'leer')
    assert.match(s.fehler, /nicht genug Platz/)
    const left = readdirSync(inside('')).filter((n) => n !== 'media')
    assert.deepEqual(left, [], 'nothing of the set-up stays')
    await quit(p)
  } finally {
    await endStarted()
    rmSync(root, { recursive: true, force: true })
  }
})
