// The real headless process for the cockpit's browser tests: started on a fresh data folder,
// its printed address read, stopped at the end.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const BIN = process.env.HW_COCKPIT_BIN ?? new URL('../build/hallwerk', import.meta.url).pathname

export async function startProcess(name) {
  const proc = spawn(BIN, ['--headless'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, HALLWERK_APP_DIR: mkdtempSync(join(tmpdir(), `hw-${name}-`)), DISPLAY: '' },
  })
  const lines = createInterface({ input: proc.stdout })
  const line = await new Promise((resolve, reject) => {
    lines.once('line', resolve)
    proc.once('exit', (c) => reject(new Error(`hallwerk ended with ${c}`)))
  })
  return { address: line.replace(/^HallWerk cockpit: /, ''), stop: () => proc.kill('SIGTERM') }
}
