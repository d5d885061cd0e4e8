// The live page in headless Chromium while 1,000 phones answer through the real server of
// the real headless process: 20 questions, the first ten at a steady rate, the last ten in
// one burst each. Figures: the page's main-thread busy share (Chrome's task duration over
// wall time) during the bursts beside the same page idle; the time from a phone's answer to
// its count in the page's DOM (p50/p99, one clock) beside the same answers' acknowledgement
// round trip; the page's JS heap after the 20th question against after the first.
// The hall server admits 500 devices at once: with more phones the session also runs through
// a relay (served by bench_live_page over TLS) and the rest join there, sealed as the
// participants' app does; the figures are taken over both routes on the one clock.
// usage: node --experimental-websocket live_page.mjs <hallwerk> <source folder> [hall phones]
//        [relay phones <relay base> <relay authority's PEM>]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { LAPTOP, SMOKE, chromiumPath, firstLine, laptopBusyMs, processMs, rendererMainMs, rendererMainWaitMs, startProgram } from './page_harness.mjs'

const [bin, root, phonesText, relayText, relayBase, relayCa] = process.argv.slice(2)
const N = Number(phonesText ?? 1000)
const R = Number(relayText ?? 0)
if (R > 0 && !(relayBase && relayCa)) throw new Error('live_page: relay phones need the relay and its authority')
const { chromium } = await import(pathToFileURL(resolve(root, 'e2e/node_modules/playwright-core/index.mjs')).href)
const { phone } = await import(pathToFileURL(resolve(root, 'e2e/phones.mjs')).href)
const { relayPhone } = await import(pathToFileURL(resolve(root, 'bench/relay_phones.mjs')).href)

const dir = mkdtempSync(join(tmpdir(), 'hw-bench-live-'))
const env = { ...process.env, HALLWERK_APP_DIR: dir, LANG: 'C.UTF-8' }
delete env.DISPLAY
// The program trusts the relay's authority through OpenSSL's own setting for its roots.
if (R > 0) env.SSL_CERT_FILE = relayCa
const proc = startProgram(bin, env)
// A failed run leaves neither the program nor its folder behind.
process.on('exit', () => {
  proc.kill('SIGTERM')
  rmSync(dir, { recursive: true, force: true })
})
const address = (await firstLine(proc)).replace(/^HallWerk cockpit: /, '')

// Twenty sample questions whose answers are a value, a choice, a text or a word; the first
// half at a steady rate, the rest in bursts (the smoke run: one of each).
const QUESTIONS = [1, 12, 2, 20, 21, 24, 26, 30, 10, 27, 9, 22, 23, 13, 36, 19, 31, 7, 25, 3].slice(0, SMOKE ? 2 : 20)
const STEADY = QUESTIONS.length / 2
const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox', '--disable-gpu'] })
const context = await browser.newContext({ viewport: { width: 1600, height: 900 }, locale: 'de-DE' })
// A lecturer who has seen the first start: no invitation to the trial over the page.
await context.addInitScript(() => {
  const seen = { 'onboarding.done': '1', 'ui.modusHinweisGesehen': '1', 'update.checkOnStart': '0', 'update.intervalHours': '0' }
  for (const [key, value] of Object.entries(seen)) if (localStorage.getItem(key) === null) localStorage.setItem(key, value)
})
const page = await context.newPage()
await page.goto(address)
await page.waitForSelector('[data-screen="start"]')
await page.evaluate(() => localStorage.setItem('live.feedOpen', '1'))
// A refusal is an object in the page: its text comes out whole.
const invoke = (name, args = {}) =>
  page.evaluate(([n, a]) => window.__hwShellBridge.invoke(n, a).catch((e) => Promise.reject(new Error(n + ': ' + JSON.stringify(e)))), [name, args])
const relayArgs = R > 0 ? { relayUrl: relayBase, saal: true } : {}
const join_ = await invoke('session_prepare', { joinMode: 'anonymous', questionIds: QUESTIONS, questionLang: 'de', ...relayArgs })
if (R > 0 && !(join_.join_url?.startsWith(relayBase + '/') && join_.saal_url)) throw new Error('live_page: the session did not start in the hall and through the relay: ' + JSON.stringify({ ...join_, qr_svg: undefined, saal_qr_svg: undefined }))
await page.evaluate(() => (location.hash = '/cockpit/live'))
await page.waitForSelector('[data-test="primary"]')
const cdp = await context.newCDPSession(page)
await cdp.send('Performance.enable')
const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]))
const heap = async () => {
  await cdp.send('HeapProfiler.collectGarbage')
  return (await metrics()).JSHeapUsedSize
}

// Polls a function in the page (the page's policy forbids evaluated text).
async function until(fn, arg, timeout = 60_000) {
  const end = Date.now() + timeout
  for (;;) {
    if (await page.evaluate(fn, arg)) return
    if (Date.now() > end) throw new Error('timed out: ' + fn)
    await new Promise((r) => setTimeout(r, 25))
  }
}
const joined = async (count, make) => {
  const out = []
  for (let i = 0; i < count; i += 50) out.push(...(await Promise.all(Array.from({ length: Math.min(50, count - i) }, make))))
  return out
}
const hallPhones = await joined(N, () => phone(join_.port, join_.code))
const relayPhones = await joined(R, () => relayPhone(join_.join_url))
// A phone is admitted once it got the session's state.
await new Promise((r) => setTimeout(r, SMOKE ? 1000 : 3000))
const admittedOf = (list) => list.filter((ph) => ph.seen.some((m) => m.t === 'state'))
const hallIn = admittedOf(hallPhones)
const relayIn = admittedOf(relayPhones)
if (hallIn.length < N || relayIn.length < R) {
  const refused = relayPhones.filter((ph) => ph.refused).map((ph) => ph.refused)
  console.error(`live_page: FAILED: the hall admitted ${hallIn.length} of ${N} phones, the relay ${relayIn.length} of ${R}` + (refused.length ? ` (relay refusals: ${[...new Set(refused)].join(', ')})` : ''))
  for (const ph of [...hallPhones, ...relayPhones]) ph.close()
  await browser.close()
  proc.kill('SIGTERM')
  await new Promise((res) => proc.once('exit', res))
  rmSync(dir, { recursive: true, force: true })
  process.exit(1)
}
// Both routes take turns in the sending order, so that every burst mixes them.
const phones = []
for (let i = 0; i < Math.max(N, R); i++) phones.push(...[hallIn[i], relayIn[i]].filter(Boolean))
const thousands = (n) => n.toLocaleString('en-US')
console.log(R > 0 ? `  ${thousands(N + R)} phones: ${thousands(N)} in the hall, ${thousands(R)} through the relay` : `  ${thousands(N)} phones, all in the hall`)
await until((n) => document.querySelector('[data-test="connected"]')?.textContent?.trim() === String(n), phones.length)

// The page records, on the wall clock, each change of the submitted count in the status line,
// and says itself when the count has come to what the bench waits for: polled from here, the
// bench's own calls into the page were a good part of a burst's main-thread work.
await page.evaluate(() => {
  window.__counts = []
  window.__want = null
  window.__records = 0
  new MutationObserver((rs) => {
    window.__records += rs.length
    const m = /^(\d+)/.exec(document.querySelector('[data-test="submitted"]')?.textContent ?? '')
    if (m) window.__counts.push([Date.now(), Number(m[1])])
    if (m && window.__want && Number(m[1]) >= window.__want.n) window.__want.done()
  }).observe(document.body, { subtree: true, childList: true, characterData: true })
})
const counted = (n) =>
  page.evaluate(
    (n) =>
      (window.__counts.at(-1)?.[1] ?? 0) >= n ||
      new Promise((done, fail) => {
        const timer = setTimeout(() => fail(new Error('timed out waiting for the count ' + n)), 60_000)
        window.__want = { n, done: () => (clearTimeout(timer), (window.__want = null), done(true)) }
      }),
    n,
  )

const choiceOf = (q, i) => {
  const c = q.options?.choices ?? []
  switch (q.qtype) {
    case 'mc_single':
    case 'poll':
      return { choice: c[i % c.length].id }
    case 'mc_multi':
    case 'poll_multi':
      return { choices: [c[i % c.length].id] }
    case 'open':
    case 'formula':
      return { text: 'Antwort ' + i }
    case 'wordcloud':
      return { words: ['W' + (i % 40)] }
    case 'scale':
      return { value: 1 + (i % 5) }
    default:
      return { value: i % 100 }
  }
}

const pct = (v, p) => {
  const s = [...v].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor(p * s.length))]
}
const toDom = []
const acks = { hall: [], relay: [] }
const busy = []
const idle = []
const program = []
const shared = []
const ran = []
const burstOf = []
let heapFirst = 0
// HW_LIVE_GC=<file>: per question the page's DOM counters, V8's and Blink's heaps and its clock
// at each phase (reveal, open, idle, burst, close), and the burst windows on the page's clock.
const gcLog = process.env.HW_LIVE_GC ? [] : null
let laidOut = new Set()
const phase = async (qi, name) => {
  if (!gcLog) return
  const [clock, dom, use, mx] = await Promise.all([
    page.evaluate(() => [performance.now(), Date.now()]),
    metrics(),
    cdp.send('Memory.getDOMCounters'),
    cdp.send('Runtime.getHeapUsage'),
  ]).then(([c, m, d, u]) => [c, d, u, m])
  const made = process.env.HW_LIVE_DIFF
    ? await page.evaluate(() => {
        // What this phase made: elements and component instances not marked by the last phase.
        const gen = (window.__gen = (window.__gen ?? 0) + 1)
        const els = {}
        for (const el of document.querySelectorAll('*')) {
          if (el.__g === undefined && gen > 1) {
            const up = el.closest('[data-test],[class*="hw-"]')
            const where = up ? (up.getAttribute('data-test') ?? [...up.classList].find((c) => c.startsWith('hw-'))) : '-'
            const k = where + ' > ' + el.tagName.toLowerCase() + '.' + [...el.classList].slice(0, 2).join('.')
            els[k] = (els[k] ?? 0) + 1
          }
          el.__g = gen
        }
        const comps = {}
        const vnode = (v) => {
          if (!v || typeof v !== 'object') return
          if (v.component) return instance(v.component)
          if (v.suspense) return vnode(v.suspense.activeBranch)
          if (Array.isArray(v.children)) for (const c of v.children) vnode(c)
        }
        const instance = (i) => {
          if (i.__g === undefined && gen > 1) {
            const name = i.type.name || i.type.__name || '?'
            comps[name] = (comps[name] ?? 0) + 1
          }
          i.__g = gen
          vnode(i.subTree)
        }
        vnode(document.querySelector('#q-app')._vnode)
        const top = (o) => Object.entries(o).sort((a, b) => b[1] - a[1]).slice(0, 25)
        return { els: top(els), comps: top(comps) }
      })
    : null
  if (made) {
    // Nodes that got a layout object in this phase, by the region around them.
    const snap = await cdp.send('DOMSnapshot.captureSnapshot', { computedStyles: [] })
    const d = snap.documents[0]
    const str = (i) => (i >= 0 ? snap.strings[i] : '')
    const nodes = d.nodes
    const region = (i) => {
      for (let j = i; j >= 0; j = nodes.parentIndex[j]) {
        const a = nodes.attributes[j] ?? []
        for (let k = 0; k < a.length; k += 2) {
          const an = str(a[k]), av = str(a[k + 1])
          if (an === 'data-test') return av
          if (an === 'class') { const c = av.split(' ').find((x) => x.startsWith('hw-')); if (c) return c }
        }
      }
      return '-'
    }
    const withLayout = new Set(d.layout.nodeIndex.map((i) => nodes.backendNodeId[i]))
    const fresh = {}
    let kept = 0
    for (const i of d.layout.nodeIndex) {
      const id = nodes.backendNodeId[i]
      if (laidOut.has(id)) { kept++; continue }
      const k = region(i)
      fresh[k] = (fresh[k] ?? 0) + 1
    }
    laidOut = withLayout
    made.layout = { kept, fresh: Object.entries(fresh).sort((a, b) => b[1] - a[1]).slice(0, 20) }
    gcLog.push({ q: qi + 1, phase: name + ':made', made })
  }
  const records = await page.evaluate(() => window.__records ?? 0)
  gcLog.push({ q: qi + 1, phase: name, records, perf: clock[0], wall: clock[1], nodes: dom.nodes, listeners: dom.jsEventListeners, v8: use.usedSize, blink: use.embedderHeapUsedSize ?? null, layoutObjects: mx.LayoutObjects, styles: mx.RecalcStyleCount, layouts: mx.LayoutCount, styleMs: mx.RecalcStyleDuration * 1000, layoutMs: mx.LayoutDuration * 1000 })
}
const words = () => page.locator('[data-test="primary"] .hw-takt__words').innerText()
const space = async () => {
  await page.evaluate(() => document.activeElement?.blur?.())
  await page.keyboard.press('Space')
  await new Promise((r) => setTimeout(r, 750))
}
for (let qi = 0; qi < QUESTIONS.length; qi++) {
  const burst = qi >= STEADY
  const froms = phones.map((ph) => ph.seen.length)
  await page.evaluate(() => (window.__counts = []))
  // The page reveals what it offers to reveal and opens the next question, with its own key.
  await phase(qi, 'start')
  while (/^Auflösen/.test(await words())) await space()
  if (qi === 13 && process.env.HW_LIVE_CYCLE) await browser.stopTracing()
  await phase(qi, 'revealed')
  // HW_LIVE_CYCLE=<file>: Chrome's trace, with what invalidated styles and layout, from the 13th
  // question's opening to the 14th's reveal (what a question's cycle restyles and lays out).
  const openTraced = qi === 12 && process.env.HW_LIVE_CYCLE
  if (openTraced) await browser.startTracing(page, { path: process.env.HW_LIVE_CYCLE, screenshots: false, categories: ['devtools.timeline', 'blink', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.invalidationTracking'] })
  await space()
  const opened = (await phones[0].next('question_open', froms[0], 20_000)).d
  for (let i = 0; i < phones.length; i++) await phones[i].next('question_open', froms[i], 20_000)
  await phase(qi, 'opened')
  // An idle window of the same length as a burst, for the busy share's reference.
  if (burst) {
    const a = await metrics()
    const t0 = Date.now()
    await new Promise((r) => setTimeout(r, SMOKE ? 300 : 1500))
    const b = await metrics()
    idle.push((b.TaskDuration - a.TaskDuration) / ((Date.now() - t0) / 1000))
    await phase(qi, 'idled')
  }
  // HW_LIVE_TRACE=<folder>: Chrome's trace of each burst's window, one file per question (for
  // finding what the page spends a burst on). The categories leave out the sampling profiler:
  // its interrupts cost a window 40-60 ms and made traced shares incomparable with untraced.
  const traced = burst && process.env.HW_LIVE_TRACE
  if (traced)
    await browser.startTracing(page, {
      path: join(process.env.HW_LIVE_TRACE, `q${qi + 1}-${opened.qtype}.json`),
      screenshots: false,
      categories: ['devtools.timeline', 'v8', 'blink', 'toplevel', 'disabled-by-default-devtools.timeline', ...(process.env.HW_LIVE_TRACE_MORE ?? '').split(',').filter(Boolean)],
    })
  // HW_LIVE_PROFILE=<folder>: the JS profile of each burst's window, and the bridge's frames
  // and bytes (by event) that reached the page in it. HW_LIVE_TRACE_MORE adds categories to
  // the trace (e.g. disabled-by-default-devtools.timeline.invalidationTracking).
  const profiled = burst && process.env.HW_LIVE_PROFILE
  const frames = { n: 0, bytes: 0 }
  const byEvent = new Map()
  const onFrame = (f) => {
    frames.n += 1
    frames.bytes += f.response.payloadData.length
    let data = null
    try { data = JSON.parse(f.response.payloadData) } catch { return }
    for (const m of Array.isArray(data) ? data : [data]) {
      const v = byEvent.get(m.event) ?? [0, 0]
      v[0] += 1
      v[1] += JSON.stringify(m).length
      byEvent.set(m.event, v)
    }
  }
  // HW_LIVE_HEAP=<folder>: the sampled allocations of each burst's window that outlived the
  // young heap (what fills the old heap, whose full collection a burst cannot afford), by
  // function, and the heap in use before and after the window (garbage included).
  const heaped = burst && process.env.HW_LIVE_HEAP
  if (heaped) await cdp.send('HeapProfiler.startSampling', { samplingInterval: 4096, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: false })
  if (profiled) {
    await cdp.send('Network.enable')
    cdp.on('Network.webSocketFrameReceived', onFrame)
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
    await cdp.send('Profiler.start')
  }
  const m0 = await metrics()
  const p0 = processMs(proc.pid)
  const l0 = laptopBusyMs()
  const r0 = rendererMainMs()
  const rw0 = rendererMainWaitMs()
  const w0 = Date.now()
  const sentAt = []
  const jobs = []
  for (let i = 0; i < phones.length; i++) {
    if (!burst && i % 50 === 0 && i) await new Promise((r) => setTimeout(r, 100)) // 500 answers a second
    const t = Date.now()
    sentAt.push(t)
    const route = phones[i].relay ? acks.relay : acks.hall
    jobs.push(phones[i].answer(opened.sq_id, choiceOf(opened, i), { timeoutMs: 60_000 }).then(() => route.push(Date.now() - t)))
  }
  await Promise.all(jobs)
  await counted(phones.length)
  const m1 = await metrics()
  if (gcLog) gcLog.push({ q: qi + 1, phase: 'window', from: w0, to: Date.now(), burst })
  if (burst) {
    const ms = Date.now() - w0
    busy.push((m1.TaskDuration - m0.TaskDuration) / (ms / 1000))
    program.push((processMs(proc.pid) - p0) / ms)
    shared.push((laptopBusyMs() - l0) / ms)
    // The page's renderer is the one whose main thread ran most in the window.
    const runs = [...rendererMainMs()].map(([pid, v]) => [pid, v - (r0.get(pid) ?? v)])
    const [mainPid, mainRan] = runs.reduce((a, b) => (b[1] > a[1] ? b : a))
    ran.push(mainRan)
    const waited = (rendererMainWaitMs().get(mainPid) ?? 0) - (rw0.get(mainPid) ?? 0)
    burstOf.push(`${qi + 1} ${opened.qtype} ${(100 * busy.at(-1)).toFixed(1)} (${(1000 * (m1.TaskDuration - m0.TaskDuration)).toFixed(0)}/${ms} ms, ran ${ran.at(-1).toFixed(0)} ms, waited ${waited.toFixed(0)} ms)`)
  }
  if (traced) await browser.stopTracing()
  await phase(qi, 'answered')
  if (heaped) {
    const { profile } = await cdp.send('HeapProfiler.stopSampling')
    writeFileSync(join(process.env.HW_LIVE_HEAP, `q${qi + 1}-${opened.qtype}.heapprofile`), JSON.stringify(profile))
    const mib = (b) => (b / 1048576).toFixed(1)
    burstOf[burstOf.length - 1] += ` [heap ${mib(m0.JSHeapUsedSize)} → ${mib(m1.JSHeapUsedSize)} MiB]`
  }
  if (profiled) {
    const { profile } = await cdp.send('Profiler.stop')
    cdp.off('Network.webSocketFrameReceived', onFrame)
    await cdp.send('Network.disable')
    writeFileSync(join(process.env.HW_LIVE_PROFILE, `q${qi + 1}-${opened.qtype}.cpuprofile`), JSON.stringify(profile))
    burstOf[burstOf.length - 1] += ` [${frames.n} frames, ${(frames.bytes / 1024).toFixed(0)} KiB: ${[...byEvent].map(([e, [n, b]]) => `${e} ${n}x ${(b / 1024).toFixed(0)} KiB`).join(', ')}]`
  }
  // The k-th answer sent is counted once the page shows k.
  const counts = await page.evaluate(() => window.__counts)
  sentAt.sort((a, b) => a - b)
  for (let k = 1; k <= sentAt.length; k++) {
    const shown = counts.find(([, n]) => n >= k)
    if (shown) toDom.push(shown[0] - sentAt[k - 1])
  }
  await space() // close
  await phase(qi, 'closed')
  // The page's clock just before the collection after question 1 (V8 marks it `low memory
  // notification`): ties the renderer's own clock in V8's GC lines to the page's.
  if (qi === 0 && gcLog) gcLog.push({ q: 1, phase: 'tie', perf: await page.evaluate(() => performance.now()) })
  if (qi === 0) heapFirst = await heap()
  // HW_LIVE_SNAPSHOT=<file>: a heap snapshot after question 13, before the burst that most
  // often holds a major collection (what its marking has to walk).
  if (qi === 12 && process.env.HW_LIVE_SNAPSHOT) {
    const chunks = []
    const onChunk = (c) => chunks.push(c.chunk)
    cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk)
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false })
    cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk)
    writeFileSync(process.env.HW_LIVE_SNAPSHOT, chunks.join(''))
  }
  // HW_LIVE_COMPONENTS=1: the page's component instances by kind after question 13 (what
  // makes its many small reactive objects).
  if (qi === 12 && process.env.HW_LIVE_COMPONENTS) {
    const kinds = await page.evaluate(() => {
      const n = {}
      const vnode = (v) => {
        if (!v || typeof v !== 'object') return
        if (v.component) return instance(v.component)
        if (v.suspense) return vnode(v.suspense.activeBranch)
        if (Array.isArray(v.children)) for (const c of v.children) vnode(c)
      }
      const instance = (i) => {
        const name = i.type.name || i.type.__name || '?'
        n[name] = (n[name] ?? 0) + 1
        vnode(i.subTree)
      }
      vnode(document.querySelector('#q-app')._vnode)
      return Object.entries(n).sort((a, b) => b[1] - a[1])
    })
    console.log(`\n  components after question 13 (${kinds.reduce((s, [, v]) => s + v, 0)}): ${kinds.map(([k, v]) => `${k} ${v}`).join(', ')}`)
  }
  // HW_LIVE_SHOT=<file>: the page after question 13 at a laptop's 1280×800, for comparing its look.
  if (qi === 12 && process.env.HW_LIVE_SHOT) {
    await page.setViewportSize({ width: 1280, height: 800 })
    await new Promise((r) => setTimeout(r, 500))
    await page.screenshot({ path: process.env.HW_LIVE_SHOT })
    await page.setViewportSize({ width: 1600, height: 900 })
  }
  process.stdout.write(`\r  question ${qi + 1}/${QUESTIONS.length} (${burst ? 'burst' : 'steady'})   `)
}
const heapLast = await heap()
process.stdout.write('\n')
const f = (x) => x.toFixed(0)
const avg = (v) => v.reduce((s, x) => s + x, 0) / Math.max(1, v.length)
console.log(`  ${phones.length} phones${R > 0 ? ` (${N} hall, ${R} relay)` : ''}, ${QUESTIONS.length} questions (${STEADY} steady at 500/s, ${QUESTIONS.length - STEADY} bursts)`)
console.log(`  main-thread busy share during bursts: ${(100 * avg(busy)).toFixed(1)} % (max ${(100 * Math.max(...busy)).toFixed(1)} %); same page idle: ${(100 * avg(idle)).toFixed(1)} %`)
console.log(`  per burst (question, type, %, busy/window, processor time of the page's main thread, its wait for a processor): ${burstOf.join('; ')}`)
const share = (v) => `${(100 * avg(v)).toFixed(0)} % (max ${(100 * Math.max(...v)).toFixed(0)} %) of one processor`
console.log(`  during the bursts the program used ${share(program)}` + (LAPTOP ? `; the laptop's processors ${LAPTOP} were busy ${share(shared)} (page, browser, program and whatever else runs there)` : ' (not pinned)'))
const ackText = (v) => `p50 ${f(pct(v, 0.5))} ms, p99 ${f(pct(v, 0.99))} ms`
const ackRef = R > 0 ? `in the hall ${ackText(acks.hall)}; through the relay ${ackText(acks.relay)}` : ackText(acks.hall)
console.log(`  answer to DOM: p50 ${f(pct(toDom, 0.5))} ms, p99 ${f(pct(toDom, 0.99))} ms; reference, answer to acknowledgement: ${ackRef}`)
console.log(`  JS heap after question ${QUESTIONS.length} / after question 1: ${(heapLast / 1048576).toFixed(1)} / ${(heapFirst / 1048576).toFixed(1)} MiB = ${(heapLast / heapFirst).toFixed(2)}x`)
const met = Math.max(...busy) < 0.25 && pct(toDom, 0.99) < 400 && heapLast / heapFirst < 1.5
console.log(`  goals (busy < 25 % in every burst, p99 < 400 ms, heap < 1.5x): ${met ? 'met' : 'missed'}`)
// Every acknowledged answer of both routes is in the session's store, one per phone.
if (R > 0) {
  const { session_id } = await invoke('session_current')
  const asked = (await invoke('analysis_items', { sessionId: session_id })).map((q) => q.session_question_id)
  if (asked.length !== QUESTIONS.length) throw new Error(`live_page: the store lists ${asked.length} asked questions`)
  const stored = async () => {
    const per = []
    for (const sq of asked) per.push(new Set((await invoke('analysis_answers', { sessionQuestionId: sq })).map((a) => a.session_participant_id)).size)
    return per
  }
  let per = await stored()
  for (let i = 0; i < 40 && per.some((n) => n < phones.length); i++) {
    await new Promise((r) => setTimeout(r, 250))
    per = await stored()
  }
  const total = per.reduce((s, n) => s + n, 0)
  console.log(`  stored: ${thousands(total)} answers of ${thousands(phones.length * asked.length)}, from ${Math.min(...per)}–${Math.max(...per)} phones per question`)
  if (per.some((n) => n < phones.length)) {
    console.error(`live_page: FAILED: answers missing from the store: ${JSON.stringify(per)}`)
    process.exitCode = 1
  }
}
if (gcLog) writeFileSync(process.env.HW_LIVE_GC, JSON.stringify(gcLog))
for (const ph of phones) ph.close()
await browser.close()
proc.kill('SIGTERM')
await new Promise((res) => proc.once('exit', res))
rmSync(dir, { recursive: true, force: true })
