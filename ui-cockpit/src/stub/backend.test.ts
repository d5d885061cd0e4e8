import { describe, expect, test } from 'vitest'
import { installStub, type StubWindow } from './backend'
import type { NativeShell } from '@hallwerk/ui-common/shell'

Object.assign(globalThis, { location: { search: '?stub&relay=https://relay.example', hash: '' } })

function fakeWindow(extra: Partial<StubWindow> = {}): StubWindow & Window {
  return { setInterval, clearInterval, ...extra } as unknown as StubWindow & Window
}

describe('the stub page interface', () => {
  test('canned answers, null without an entry, every call recorded in order', async () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: null })
    const shell = w.__hwShell!
    expect(await shell.invoke('app_version', {})).toBe('1.0.0')
    expect(await shell.invoke('umgebung_vorgaben', {})).toEqual({ relay_url: 'https://relay.example' })
    expect(await shell.invoke('no_such_command', { x: 1 })).toBeNull()
    expect(await shell.invoke('scenario_list', { topicId: 21, includeArchived: false })).toHaveLength(1)
    expect(await shell.invoke('question_get_live', { id: 1 })).toEqual(await shell.invoke('question_get', { id: 1 }))
    expect(w.__stubCalls!.map((c) => c.cmd)).toEqual(['app_version', 'umgebung_vorgaben', 'no_such_command', 'scenario_list', 'question_get_live', 'question_get'])
    expect(w.__stubCalls![2].args).toEqual({ x: 1 })
  })

  test('stubData of the session replaces and adds entries; a text that does not parse is ignored', async () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: { session_current: null, mein_befehl: 7 } })
    expect(await w.__hwShell!.invoke('session_current', {})).toBeNull()
    expect(await w.__hwShell!.invoke('mein_befehl', {})).toBe(7)
    const v = fakeWindow()
    installStub(v, { frame: false, storedData: null })
    expect(await v.__hwShell!.invoke('session_current', {})).not.toBeNull()
  })

  test('events reach the subscribers with their subscription id; unsubscribing counts down; emitTo delivers nothing', () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: null })
    const got: unknown[] = []
    const stopA = w.__hwShell!.listen('session://state', (e) => got.push(['a', e]))
    w.__hwShell!.listen('session://state', (e) => got.push(['b', (e as { id?: number }).id]))
    expect(w.__stubAbos!()).toEqual({ abos: 2, rueckrufe: 2 })
    w.__stubEmit!('session://state', { n: 1 })
    w.__hwShell!.emitTo('beamer', 'session://state', { n: 2 })
    stopA()
    expect(w.__stubAbos!().abos).toBe(1)
    w.__hwShell!.emit('session://state', { n: 3 })
    expect(got).toEqual([
      ['a', { event: 'session://state', id: 1, payload: { n: 1 } }],
      ['b', 2],
      ['b', 2],
    ])
  })

  test('intervals are counted while they run', async () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: null })
    const id = w.setInterval(() => undefined, 5)
    expect(w.__stubTakt!.laufend).toBe(1)
    await new Promise((r) => setTimeout(r, 30))
    w.clearInterval(id)
    expect(w.__stubTakt!.laufend).toBe(0)
    expect(w.__stubTakt!.feuerungen).toBeGreaterThan(0)
  })

  test('with an interface present no fake is installed; a frame records its calls and passes them on', async () => {
    const passed: string[] = []
    const real: NativeShell = {
      label: 'cockpit',
      invoke: async (cmd) => (passed.push(cmd), 'real'),
      listen: () => () => undefined,
      emit: () => undefined,
      emitTo: () => undefined,
    }
    const top = fakeWindow({ __hwShell: real })
    installStub(top, { frame: false, storedData: null })
    expect(top.__hwShell).toBe(real)
    expect(top.__stubCalls).toBeUndefined()

    const frame = fakeWindow({ __hwShell: real })
    installStub(frame, { frame: true, storedData: null })
    expect(await frame.__hwShell!.invoke('app_version', {})).toBe('real')
    expect(frame.__stubCalls).toEqual([{ cmd: 'app_version', args: {} }])
    expect(passed).toEqual(['app_version'])
  })
})
