// The session client in relay mode with a fake relay socket: the greeting, the
// sealed meta request and join, the order of opened messages, blob references, and
// what is dropped or fatal.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { eventually, FakeSocket, settle } from './fake-relay'
import { importKey, openText, sealText } from './seal'

const KEY = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8'

const store = new Map<string, string>()
let key: CryptoKey

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  FakeSocket.all = []
  store.clear()
  Object.assign(globalThis, {
    WebSocket: FakeSocket,
    document: { addEventListener() {}, visibilityState: 'visible', querySelectorAll: () => [], createElement: () => ({}) },
    window: { addEventListener() {} },
    location: { protocol: 'https:', host: 'relay.example', pathname: '/j/482915', search: '', origin: 'https://relay.example', reload() {} },
    history: { replaceState() {} },
    localStorage: {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    },
  })
  key = await importKey(KEY)
})
afterEach(() => {
  vi.useRealTimers()
})

async function client(k = KEY) {
  const { SessionClient } = await import('../session')
  const { parseLink } = await import('../link')
  const c = new SessionClient(parseLink('/j/482915', '#k=' + k))
  await c.loadMeta()
  c.start()
  await settle()
  return c
}
const opened = (s: FakeSocket) =>
  Promise.all(s.frames.filter((f) => f.t === 'msg').map(async (f) => JSON.parse((await openText(key, f.d.payload)) as string)))
const sealed = async (m: object) => ({ v: 2, t: 'msg', d: { payload: await sealText(key, JSON.stringify(m)) } })

describe('relay mode', () => {
  test('greets the room, asks for the join mode sealed, then joins with the relay files', async () => {
    const c = await client()
    const s = FakeSocket.all[0]
    expect(s.url).toBe('wss://relay.example/relay')
    s.open()
    expect(s.frames[0]).toMatchObject({ v: 2, t: 'hello', d: { role: 'participant', room: '482915' } })
    s.frame({ v: 2, t: 'hello_ok', d: { files: true, up: 'up1' } })
    // Sealing takes real time, longer on a busy machine than one settle.
    expect(await eventually(async () => ((await opened(s)).length ? opened(s) : undefined))).toEqual([{ v: 2, t: 'meta_request' }])
    s.frame(await sealed({ v: 2, t: 'meta', d: { mode: 'anonymous', participants: [] } }))
    const join = await eventually(async () => (await opened(s))[1])
    expect(join.t).toBe('join')
    expect(join.d.caps).toEqual(['media_table', 'media_files', 'app_1_17'])
    // Nothing readable leaves the page.
    for (const f of s.frames) expect(JSON.stringify(f)).not.toContain('client_id')
    expect(c.isRelay).toBe(true)
  })

  test('opened messages keep their order; what does not open is dropped', async () => {
    const c = await client()
    const s = FakeSocket.all[0]
    s.open()
    s.frame({ v: 2, t: 'hello_ok', d: {} })
    s.frame(await sealed({ v: 2, t: 'meta', d: { mode: 'anonymous' } }))
    const frames = [
      await sealed({ v: 2, t: 'state', d: { label: 'Teilnehmer 1', phase: 'active', answered: [] } }),
      { v: 2, t: 'msg', d: { payload: 'not sealed' } },
      await sealed({ v: 2, t: 'question_open', d: { sq_id: 4, title: 'Vier', body_md: '', options: {} } }),
      await sealed({ v: 2, t: 'question_close', d: { sq_id: 4 } }),
    ]
    for (const f of frames) s.frame(f)
    await settle()
    expect(c.state.joined).toBe(true)
    expect(c.state.question?.sq_id).toBe(4)
    expect(c.state.question?.closed).toBe(true)
  })

  test('a handout named by its blob is fetched from the relay and opened', async () => {
    const c = await client()
    const s = FakeSocket.all[0]
    s.open()
    s.frame({ v: 2, t: 'hello_ok', d: { files: true, up: 'up1' } })
    const path = 'datei/' + 'a'.repeat(64) + '.pdf'
    s.frame(await sealed({ v: 2, t: 'files', d: { id: 1, text: '', files: [{ path }] }, mf: { [path]: { id: 'ab'.repeat(16), t: 'application/pdf' } } }))
    await settle()
    const { sealBytes } = await import('./seal')
    const body = await sealBytes(key, Uint8Array.from([1, 2, 3]))
    const asked: string[] = []
    vi.stubGlobal('fetch', async (url: string) => (asked.push(url), new Response(body, { status: 200 })))
    const url = await c.dateiUrl({ path, mime: 'application/pdf' })
    vi.unstubAllGlobals()
    expect(asked).toEqual(['/d/482915/' + 'ab'.repeat(16)])
    expect(url).toMatch(/^blob:/)
  })

  test('a key that is no key stops the page before it connects; a bad hello is fatal', async () => {
    const broken = await client('short')
    expect(broken.state.lastError?.code).toBe('key')
    expect(FakeSocket.all).toHaveLength(0)

    const c = await client()
    const s = FakeSocket.all[0]
    s.open()
    s.frame({ v: 2, t: 'error', d: { code: 'bad_hello' } })
    await settle()
    s.close()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(FakeSocket.all).toHaveLength(1)
    expect(c.state.lastError?.code).toBe('bad_hello')
  })
})
