// Starts the test host (real engine and participant server for a fixture session)
// and Chromium at phone size; sends the lecturer's actions to the host.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { chromium } from 'playwright-core'

export const HOST_BIN = process.env.HW_E2E_HOST
export const OUT_DIR = process.env.HW_E2E_OUT ?? 'e2e-output'
mkdirSync(OUT_DIR, { recursive: true })

// A host program that speaks one line per command on its standard input and output; its
// first line is a JSON record (or what `first` makes of it). `line` sends a command and
// waits for the answer's line; `kill` ends a program that reads no commands.
export async function spawnHost(bin, args = [], { env, first: parseFirst = JSON.parse } = {}) {
  const proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'], env: env ?? process.env })
  const lines = createInterface({ input: proc.stdout })
  const queue = []
  const waiting = []
  lines.on('line', (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)))
  const next = () => new Promise((res) => (queue.length ? res(queue.shift()) : waiting.push(res)))
  const exited = new Promise((_, reject) => proc.once('exit', (code) => reject(new Error(`host ended with ${code}`))))
  exited.catch(() => {})
  const first = parseFirst(await Promise.race([next(), exited]))
  return {
    first,
    kill: (signal = 'SIGTERM') => proc.kill(signal),
    line(cmd) {
      proc.stdin.write(cmd + '\n')
      return next()
    },
    async stop() {
      proc.stdin.end('quit\n')
      await new Promise((res) => proc.once('exit', res))
    },
  }
}

export async function startHost(mode, { network = false } = {}) {
  const host = await spawnHost(HOST_BIN, network ? [mode, '--network'] : [mode])
  return {
    port: host.first.port,
    code: host.first.code,
    async send(cmd) {
      const answer = await host.line(cmd)
      if (answer !== 'ok') throw new Error(`host: ${cmd}: ${answer}`)
    },
    // A command that answers "ok <json>".
    async ask(cmd) {
      const answer = await host.line(cmd)
      if (!answer.startsWith('ok ')) throw new Error(`host: ${cmd}: ${answer}`)
      return JSON.parse(answer.slice(3))
    },
    stop: () => host.stop(),
  }
}

// One Debian Chromium for the whole test file.
let browser = null
export async function chromiumOnce() {
  browser ??= await chromium.launch({
    executablePath: process.env.HW_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  })
  return browser
}

// A new page of the context whose script errors and console errors are collected.
export async function pageWithErrors(context) {
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  // A refused request names its address, so a failure says which command it was.
  page.on('console', (m) => {
    if (m.type() !== 'error') return
    const url = m.location()?.url
    errors.push(url && /Failed to load resource/.test(m.text()) ? `${m.text()} (${url})` : m.text())
  })
  return { context, page, errors }
}

export async function phone({ dark = false, locale = 'de-DE' } = {}) {
  const context = await (await chromiumOnce()).newContext({
    acceptDownloads: true,
    viewport: { width: 390, height: 780 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    locale,
    colorScheme: dark ? 'dark' : 'light',
  })
  return pageWithErrors(context)
}

export async function closeBrowser() {
  await browser?.close()
  browser = null
}

export async function shot(page, name) {
  await page.screenshot({ path: join(OUT_DIR, name + '.png'), fullPage: true })
}
