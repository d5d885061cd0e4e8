// The development stub: a fake page interface for a plain browser without the process.
// Commands are answered from a table of canned answers, events stay within the window.
import type { NativeShell, ShellEvent } from '@hallwerk/ui-common/shell'
import { readJson } from '@hallwerk/ui-common/storage'
import { inFrame, queryGet } from '../frame/window'
import { cannedData, cannedScenarios, type Canned, type ScenarioRow } from './data'

export interface StubCall {
  cmd: string
  args: unknown
}

export interface StubWindow {
  __hwShell?: NativeShell
  __stubTakt?: { laufend: number; feuerungen: number }
  __stubCalls?: StubCall[]
  __stubData?: Record<string, Canned>
  __stubScenarios?: ScenarioRow[]
  __stubEmit?: (event: string, payload: unknown) => void
  __stubAbos?: () => { abos: number; rueckrufe: number }
  setInterval: typeof setInterval
  clearInterval: typeof clearInterval
}

// Running intervals and their firings, so that a test can see that a page stops its timers.
function countIntervals(w: StubWindow): void {
  const takt = { laufend: 0, feuerungen: 0 }
  w.__stubTakt = takt
  const running = new Set<unknown>()
  const set = w.setInterval.bind(w)
  const clear = w.clearInterval.bind(w)
  w.setInterval = ((fn: TimerHandler, ms?: number, ...args: unknown[]) => {
    const id = set(
      (...a: unknown[]) => {
        takt.feuerungen++
        if (typeof fn === 'function') (fn as (...x: unknown[]) => void)(...a)
      },
      ms,
      ...args,
    )
    running.add(id)
    takt.laufend = running.size
    return id
  }) as typeof setInterval
  w.clearInterval = ((id?: Parameters<typeof clearInterval>[0]) => {
    running.delete(id)
    takt.laufend = running.size
    clear(id)
  }) as typeof clearInterval
}

export function installStub(w: StubWindow & Window, opts: { frame?: boolean; storedData?: unknown } = {}): void {
  countIntervals(w)
  const frame = opts.frame ?? inFrame()
  const present = w.__hwShell
  if (present) {
    // A mirror frame with its top window's interface: record its calls here too.
    if (frame) {
      const calls: StubCall[] = (w.__stubCalls = [])
      const inner = present
      w.__hwShell = {
        ...inner,
        label: inner.label,
        invoke(cmd, args) {
          calls.push({ cmd, args })
          return inner.invoke(cmd, args)
        },
      }
    }
    return
  }

  const calls: StubCall[] = []
  const scenarios = cannedScenarios()
  const data: Record<string, Canned> = cannedData(scenarios, { relay: queryGet('relay') })
  const stored = opts.storedData !== undefined ? opts.storedData : readJson<unknown>('stubData', null, 'session')
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) Object.assign(data, stored)

  // Subscriptions by event: subscription id → handler.
  const subs = new Map<string, Map<number, (e: ShellEvent) => void>>()
  let nextId = 1
  const emitLocal = (event: string, payload: unknown) => {
    for (const [id, h] of [...(subs.get(event) ?? [])]) {
      try {
        h({ event, id, payload } as ShellEvent)
      } catch (e) {
        console.error(e)
      }
    }
  }

  w.__stubCalls = calls
  w.__stubData = data
  w.__stubScenarios = scenarios
  w.__stubEmit = emitLocal
  w.__stubAbos = () => {
    let abos = 0
    for (const m of subs.values()) abos += m.size
    return { abos, rueckrufe: abos }
  }
  const label = queryGet('window') || 'cockpit'
  w.__hwShell = {
    label,
    async invoke(cmd, args) {
      calls.push({ cmd, args })
      const entry = data[cmd] ?? (cmd === 'question_get_live' ? data.question_get : undefined)
      if (entry === undefined) return null
      return typeof entry === 'function' ? entry(args ?? {}) : entry
    },
    listen(event, handler) {
      const id = nextId++
      if (!subs.has(event)) subs.set(event, new Map())
      subs.get(event)!.set(id, handler)
      return () => void subs.get(event)?.delete(id)
    },
    emit: (event, payload) => emitLocal(event, payload ?? null),
    // Other windows do not exist here.
    emitTo: () => undefined,
  }
}
