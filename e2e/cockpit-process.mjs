// The real headless process for the cockpit's browser tests: started on a fresh data folder,
// its printed address read, stopped at the end.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { mkdtempSync, readdirSync, rmSync, statSync, utimesSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname

// A fresh folder in the temporary folder, removed when the test process exits, whether its
// tests passed or not. The test process ends only after the programs it started have, so
// none writes there any more; one left running by a crash may, and what it holds stays.
const made = []
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix))
  if (made.push(dir) === 1)
    process.on('exit', () => {
      for (const d of made)
        try {
          rmSync(d, { recursive: true, force: true, maxRetries: 2 })
        } catch {}
    })
  return dir
}

// `env` adds to the process's environment (a test's answer to the save dialog, for one);
// `call` runs a command straight through the bridge. `wrap` gives the command line that
// runs the given one (inside a namespace of its own, say); `stderr: 'pipe'` hands the log to
// the test as `proc.stderr`.
export async function startProcess(name, env = {}, { wrap = (cmd) => cmd, stderr = 'inherit' } = {}) {
  const appDir = tempDir(`hw-${name}-`)
  const [file, ...args] = wrap([BIN, '--headless'])
  const proc = spawn(file, args, {
    stdio: ['ignore', 'pipe', stderr],
    env: { ...process.env, HALLWERK_APP_DIR: appDir, DISPLAY: '', ...env },
  })
  const lines = createInterface({ input: proc.stdout })
  const line = await new Promise((resolve, reject) => {
    lines.once('line', resolve)
    proc.once('exit', (c) => reject(new Error(`hallwerk ended with ${c}`)))
  })
  const address = line.replace(/^HallWerk cockpit: /, '')
  const url = new URL(address)
  const token = new URLSearchParams(url.hash.slice(1)).get('token')
  const call = async (cmd, args = {}) => {
    const r = await fetch(`${url.origin}/ipc/${cmd}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-HallWerk-Token': token }, body: JSON.stringify(args) })
    const body = await r.json()
    if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(body)}`)
    return body
  }
  return { proc, address, call, appDir, stop: () => proc.kill('SIGTERM') }
}

// A colleague's installation hands a new topic over into the exchange folder; the files are
// dated a minute back, since a file younger than five seconds may still be being copied and
// is left out of the listing.
export async function packageFromColleague(folder, topicName) {
  const colleague = await startProcess('colleague')
  try {
    const topic = await colleague.call('topic_create', { parentId: null, name: topicName, i18nJson: '{}' })
    await colleague.call('austausch_ordner_set', { pfad: folder })
    await colleague.call('staffelstab_weitergeben', { art: 'topic', id: topic, partner: 'Kollegin', stab: true, path: null, notes: false, ziel: null })
  } finally {
    colleague.proc.kill('SIGTERM')
  }
  const past = new Date(Date.now() - 60_000)
  for (const f of readdirSync(folder)) utimesSync(join(folder, f), past, past)
}

// The store's database file somewhere below an application folder.
export function findDb(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name)
    if (statSync(p).isDirectory()) {
      const found = findDb(p)
      if (found) return found
    } else if (name === 'hallwerk.db') return p
  }
  return null
}
