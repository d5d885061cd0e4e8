import { beforeEach, describe, expect, test, vi } from 'vitest'
import { FakeSocket, flush, sessionStore, useFakeBrowser } from './fake-browser'

useFakeBrowser({
  protocol: 'http:',
  host: '127.0.0.1:4711',
  pathname: '/',
  search: '?window=beamer',
  hash: '#token=c0ffee',
  origin: 'http://127.0.0.1:4711',
  reload() {},
})

// A fresh module per test: the token and the socket are the page's own.
const shell = () => import('./shell')
beforeEach(() => vi.resetModules())

function answer(status: number, body: unknown) {
  return vi.fn(async () => new Response(JSON.stringify(body), { status }))
}

describe('commands over the bridge', () => {
  test('the token comes from the fragment once, is kept for the tab and leaves the address bar', async () => {
    const fetch = answer(200, { id: 7 })
    const replace = vi.fn()
    Object.assign(globalThis, { fetch, history: { replaceState: replace } })
    const { invoke } = await shell()
    expect(await invoke('topic_create', { name: 'Ä & B' })).toEqual({ id: 7 })
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('/ipc/topic_create')
    expect(init.method).toBe('POST')
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', 'X-HallWerk-Token': 'c0ffee', 'X-HallWerk-Window': 'beamer' })
    expect(JSON.parse(String(init.body))).toEqual({ name: 'Ä & B' })
    expect(replace).toHaveBeenCalledWith(null, '', '/?window=beamer')
    expect(sessionStore.get('hw.bridge.token')).toBe('c0ffee')

    // After a reload the address has no fragment any more.
    vi.resetModules()
    Object.assign(globalThis.location, { hash: '' })
    const again = await shell()
    await again.invoke('app_version')
    expect((fetch.mock.calls[1] as unknown as [string, RequestInit])[1].headers).toMatchObject({ 'X-HallWerk-Token': 'c0ffee' })
  })

  test.each([
    [422, { code: 'invalid', message: 'Name fehlt' }],
    [404, 'Command no_such not found'],
    [401, 'Missing or wrong token'],
  ])('an answer %i rejects with its value', async (status, body) => {
    Object.assign(globalThis, { fetch: answer(status, body) })
    const { invoke } = await shell()
    // @ts-expect-error a name the contract does not know fails the type check, and the process refuses it
    await expect(invoke('no_such')).rejects.toEqual(body)
  })
})

describe('events over the bridge', () => {
  test('one socket: the token first, then what was sent before it opened; events reach their listeners', async () => {
    const { emit, emitTo, listen } = await shell()
    const got: unknown[] = []
    const stop = listen('question_opened', (e) => got.push(e))
    emit('beamer_ready', { w: 1920 })
    expect(FakeSocket.all).toHaveLength(1)
    const ws = FakeSocket.all[0]
    expect(ws.url).toBe('ws://127.0.0.1:4711/ipc/events')
    ws.open()
    emitTo('cockpit', 'zoom', 2)
    expect(ws.sent).toEqual([
      { token: 'c0ffee', window: 'beamer', lists: true },
      { event: 'beamer_ready', payload: { w: 1920 } },
      { event: 'zoom', payload: 2, to: 'cockpit' },
    ])
    ws.receive({ event: 'question_opened', payload: { sq: 3 } })
    ws.receive({ event: 'other', payload: 1 })
    ws.onmessage?.({ data: 'not json' })
    // Events that queued up in the process come as one list, each to its listeners in order.
    ws.receive([{ event: 'question_opened', payload: { sq: 5 } }, { event: 'other', payload: 2 }, 7, { event: 'question_opened', payload: { sq: 6 } }])
    expect(got).toEqual([
      { event: 'question_opened', payload: { sq: 3 } },
      { event: 'question_opened', payload: { sq: 5 } },
      { event: 'question_opened', payload: { sq: 6 } },
    ])
    stop()
    ws.receive({ event: 'question_opened', payload: { sq: 4 } })
    expect(got).toHaveLength(3)
  })

  test('a dropped socket is opened again and says the token again', async () => {
    const { listen } = await shell()
    const got: unknown[] = []
    listen('tick', (e) => got.push(e.payload))
    FakeSocket.all[0].open()
    FakeSocket.all[0].close()
    await vi.advanceTimersByTimeAsync(999)
    expect(FakeSocket.all).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    const ws = FakeSocket.all[1]
    ws.open()
    expect(ws.sent).toEqual([{ token: 'c0ffee', window: 'beamer', lists: true }])
    ws.receive({ event: 'tick', payload: 5 })
    expect(got).toEqual([5])
  })
})

test('in a native window every call goes through the injected shell', async () => {
  const calls: unknown[][] = []
  const native = {
    label: 'overlay',
    invoke: async (...a: unknown[]) => (calls.push(['invoke', ...a]), 'ok'),
    listen: (...a: unknown[]) => (calls.push(['listen', a[0]]), () => {}),
    emit: (...a: unknown[]) => void calls.push(['emit', ...a]),
    emitTo: (...a: unknown[]) => void calls.push(['emitTo', ...a]),
  }
  const fetch = vi.fn()
  Object.assign(globalThis, { fetch, window: { __hwShell: native } })
  const { emit, emitTo, invoke, label, listen } = await shell()
  expect(label()).toBe('overlay')
  expect(await invoke('app_version')).toBe('ok')
  listen('x', () => {})
  emit('y', 1)
  emitTo('beamer', 'z')
  await flush()
  expect(calls).toEqual([
    ['invoke', 'app_version', {}],
    ['listen', 'x'],
    ['emit', 'y', 1],
    ['emitTo', 'beamer', 'z', null],
  ])
  expect(fetch).not.toHaveBeenCalled()
  expect(FakeSocket.all).toHaveLength(0)
})

describe('dialogs, printing and presence', () => {
  test('dialogs and printing are commands of the shell; the chosen path or null comes back', async () => {
    const bodies: [string, unknown][] = []
    const answers = ['/home/l/fragen.hwx', null, null, null]
    const fetch = vi.fn(async (url: string, init: RequestInit) => {
      bodies.push([url, JSON.parse(String(init.body))])
      return new Response(JSON.stringify(answers.shift()), { status: 200 })
    })
    Object.assign(globalThis, { fetch })
    const { openDialog, saveDialog, printWindow, printWindowPdf } = await shell()
    const filters = [{ name: 'HallWerk', extensions: ['hwx'] }]
    expect(await openDialog({ filters })).toBe('/home/l/fragen.hwx')
    expect(await saveDialog({ defaultPath: 'liste.csv' })).toBeNull()
    await printWindow()
    await printWindowPdf('/tmp/out.pdf')
    expect(bodies).toEqual([
      ['/ipc/plugin%3Adialog%7Copen', { options: { filters } }],
      ['/ipc/plugin%3Adialog%7Csave', { options: { defaultPath: 'liste.csv' } }],
      ['/ipc/print_window', {}],
      ['/ipc/print_window_pdf', { path: '/tmp/out.pdf' }],
    ])
  })

  test('a page can reach the process with the token of its address or its tab, not without', async () => {
    Object.assign(globalThis, { history: { replaceState: vi.fn() } })
    const withToken = await shell()
    expect(withToken.hasShell()).toBe(true)
    vi.resetModules()
    sessionStore.clear()
    Object.assign(globalThis.location, { hash: '#/cockpit' })
    const without = await shell()
    expect(without.hasShell()).toBe(false)
  })

  test('the token is taken before a router turns the fragment into a route', async () => {
    const replace = vi.fn()
    Object.assign(globalThis, { history: { replaceState: replace } })
    const { takeAddressToken } = await shell()
    takeAddressToken()
    expect(replace).toHaveBeenCalledWith(null, '', '/?window=beamer')
    expect(sessionStore.get('hw.bridge.token')).toBe('c0ffee')
  })

  test('mirror frames borrow the bridge as an interface object', async () => {
    const fetch = answer(200, '1.2.3')
    Object.assign(globalThis, { fetch })
    const { shareWithFrames, bridgeShell } = await shell()
    shareWithFrames()
    const w = globalThis.window as unknown as { __hwShellBridge?: typeof bridgeShell }
    expect(w.__hwShellBridge).toBe(bridgeShell)
    expect(bridgeShell.label).toBe('beamer')
    expect(await bridgeShell.invoke('app_version', {})).toBe('1.2.3')
  })
})
