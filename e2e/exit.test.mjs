// The real process asked to quit while another program holds the database's write lock:
// the exit is bounded, says what it could not write, and every acknowledged answer is in
// the file afterwards.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { startProcess } from './cockpit-process.mjs'
import { phone } from './phones.mjs'

const ended = (proc) => new Promise((resolve) => (proc.exitCode !== null || proc.signalCode !== null ? resolve() : proc.once('exit', resolve)))

// A sqlite3 shell that holds `BEGIN IMMEDIATE` on the file until it is let go.
async function holdWriteLock(db) {
  const shell = spawn('sqlite3', [db], { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = createInterface({ input: shell.stdout })
  const held = new Promise((resolve) => lines.on('line', (l) => l === 'held' && resolve()))
  shell.stdin.write(".timeout 10000\nBEGIN IMMEDIATE;\nSELECT 'held';\n")
  await held
  return async () => {
    shell.stdin.end('ROLLBACK;\n.quit\n')
    await ended(shell)
  }
}

test('quitting under a foreign write lock ends within its bound and keeps every acknowledged answer', async () => {
  const p = await startProcess('exit-lock', {}, { stderr: 'pipe' })
  let log = ''
  p.proc.stderr.on('data', (b) => (log += b))
  const db = join(p.appDir, 'hallwerk.db')
  const sql = (q) => JSON.parse(execFileSync('sqlite3', ['-json', db, q], { encoding: 'utf8' }) || '[]')
  let release = null
  try {
    const [mc] = sql("SELECT id FROM questions WHERE qtype = 'mc_single' AND archived = 0 ORDER BY id LIMIT 1")
    // The participant server's four ports are the machine's: another test may hold them a while.
    let joined = null
    for (let i = 0; !joined; i++) {
      joined = await p.call('session_prepare', { joinMode: 'anonymous', questionIds: [mc.id], questionLang: 'de' }).catch((e) => {
        if (i >= 60 || !/Kein Port/.test(e.message)) throw e
        return new Promise((r) => setTimeout(() => r(null), 1000))
      })
    }
    const phones = []
    for (let i = 0; i < 8; i++) phones.push(await phone(joined.port, joined.code))
    const before = phones.map((ph) => ph.seen.length)
    await p.call('session_open_question', { sqId: 1 })
    const q = (await phones[0].next('question_open', before[0])).d
    await Promise.all(phones.slice(1).map((ph, i) => ph.next('question_open', before[i + 1])))
    const choice = { choice: q.options.choices[0].id }
    await Promise.all(phones.slice(0, 5).map((ph) => ph.answer(1, choice)))

    release = await holdWriteLock(db)
    // Answers the writer cannot store now: never acknowledged, and named in the log.
    const late = phones.slice(5).map((ph) => ph.answer(1, choice, { timeoutMs: 9000 }).then(() => true, () => false))
    await new Promise((r) => setTimeout(r, 1000))
    const t0 = Date.now()
    p.proc.kill('SIGTERM')
    await ended(p.proc)
    const took = Date.now() - t0
    assert.ok(took < 7500, `the exit took ${took} ms under the lock`)
    console.log(`# exit under a foreign write lock: ${took} ms`)
    assert.deepEqual(await Promise.all(late), [false, false, false], 'nothing unstored was acknowledged')
    assert.match(log, /StoreWriter: answer of device ph-\w+ to question 1 not stored: database is locked/)
    assert.match(log, /Sitzungsende nicht gespeichert/)
    for (const ph of phones) ph.close()
    await release()
    release = null

    const stored = sql(
      'SELECT sp.client_id FROM answers a JOIN session_participants sp ON sp.id = a.session_participant_id ' +
        'WHERE sp.session_id = (SELECT max(id) FROM sessions) ORDER BY 1',
    ).map((r) => r.client_id)
    assert.deepEqual(stored, phones.slice(0, 5).map((ph) => ph.clientId).sort())
  } finally {
    if (release) await release()
    if (p.proc.exitCode === null) p.proc.kill('SIGKILL')
    rmSync(p.appDir, { recursive: true, force: true })
  }
})
