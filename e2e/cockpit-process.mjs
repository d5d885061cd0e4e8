// The real headless process for the cockpit's browser tests: started on a fresh data folder,
// its printed address read, stopped at the end.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { mkdtempSync, readdirSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname

// `env` adds to the process's environment (a test's answer to the save dialog, for one).
export async function startProcess(name, { env = {} } = {}) {
  const appDir = mkdtempSync(join(tmpdir(), `hw-${name}-`))
  const proc = spawn(BIN, ['--headless'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, HALLWERK_APP_DIR: appDir, DISPLAY: '', ...env },
  })
  const lines = createInterface({ input: proc.stdout })
  const line = await new Promise((resolve, reject) => {
    lines.once('line', resolve)
    proc.once('exit', (c) => reject(new Error(`hallwerk ended with ${c}`)))
  })
  return { address: line.replace(/^HallWerk cockpit: /, ''), appDir, stop: () => proc.kill('SIGTERM') }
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
