// The remote control page's connection and login over the relay, with a fake relay
// socket and fake timers; every message the page sends is opened with the key.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { parseLink } from '../link'
import { eventually, FakeSocket, settle } from './fake-relay'
import { FernClient, fernDelay } from './fern'
import { importKey, openText, sealText } from './seal'

const KEY = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8'

const session = new Map<string, string>()
let key: CryptoKey

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  FakeSocket.all = []
  session.clear()
  Object.assign(globalThis, {
    sessionStorage: {
      getItem: (k: string) => session.get(k) ?? null,
      setItem: (k: string, v: string) => void session.set(k, v),
      removeItem: (k: string) => void session.delete(k),
    },
    navigator: { vibrate: () => true },
  })
  key = await importKey(KEY)
})
afterEach(() => vi.useRealTimers())


async function page(hash = '#k=' + KEY + '&fb=1') {
  const c = new FernClient(parseLink('/j/482915', hash), {
    socket: () => new FakeSocket() as any,
    url: () => 'wss://relay.example/relay',
  })
  await c.start()
  return c
}
const last = () => FakeSocket.all[FakeSocket.all.length - 1]
// The opened messages the page sent on socket `s`.
const sent = async (s: FakeSocket) =>
  Promise.all(s.frames.filter((f) => f.t === 'msg').map(async (f) => JSON.parse((await openText(key, f.d.payload)) as string)))
const toPage = async (s: FakeSocket, m: object) => {
  s.frame({ v: 2, t: 'msg', d: { payload: await sealText(key, JSON.stringify(m)) } })
  await settle()
}

describe('remote control page', () => {
  test('a link without the key shows only the incomplete-link card', async () => {
    const c = await page('#fb=1')
    expect(c.state.linkBroken).toBe(true)
    expect(FakeSocket.all).toHaveLength(0)
  })

  test('greets the room, logs in with the digits, then asks for the state every second', async () => {
    const c = await page()
    const s = last()
    s.open()
    expect(s.frames[0]).toMatchObject({ v: 2, t: 'hello', d: { role: 'participant', room: '482915' } })
    c.login('12 34 56') // before hello_ok nothing goes out
    expect(c.state.error).toBe('noConnection')
    s.frame({ v: 2, t: 'hello_ok', d: { files: true } })
    await settle()
    expect(c.state.conn).toBe('connected')
    c.login('12 34 56')
    await settle()
    expect(await sent(s)).toEqual([{ v: 2, t: 'fern_anmelden', d: { code: '123456' } }])
    expect(s.frames.some((f) => JSON.stringify(f).includes('123456'))).toBe(false)

    await toPage(s, { v: 2, t: 'fern_zugang', d: { ok: true, token: 'tok1' } })
    expect(c.state.loggedIn).toBe(true)
    expect(session.get('hw-fernbedienung-482915')).toBe('tok1')
    await vi.advanceTimersByTimeAsync(2000)
    await settle()
    const asks = (await sent(s)).filter((m) => m.t === 'fern_stand')
    expect(asks.length).toBe(3)
    expect(asks[0].d).toEqual({ t: 'tok1' })

    await toPage(s, { v: 2, t: 'fern_stand', d: { stand: { session: true, titel: 'Q', vor: true } } })
    expect(c.state.stand).toMatchObject({ titel: 'Q' })
    c.press('vor')
    const taste = await eventually(async () => (await sent(s)).find((m) => m.t === 'fern_taste'))
    expect(taste?.d).toEqual({ t: 'tok1', taste: 'vor' })

    await toPage(s, { v: 2, t: 'session_end' })
    expect(c.state.loggedIn).toBe(false)
    expect(c.state.stand).toBeNull()
    expect(c.state.error).toBe('sessionEnded')
    expect(session.has('hw-fernbedienung-482915')).toBe(false)
  })

  test('an answer after eight seconds still logs in; refusals name their reason', async () => {
    const c = await page()
    const s = last()
    s.open()
    s.frame({ v: 2, t: 'hello_ok', d: {} })
    await settle()
    c.login('654321')
    expect(c.state.sending).toBe(true)
    await vi.advanceTimersByTimeAsync(8000)
    expect(c.state.error).toBe('noAnswer')
    await toPage(s, { v: 2, t: 'fern_zugang', d: { ok: false, fehler: 'gesperrt' } })
    expect(c.state.error).toBe('fern_gesperrt')
    await toPage(s, { v: 2, t: 'fern_zugang', d: { ok: false } })
    expect(c.state.error).toBe('fern_falsch')
    await toPage(s, { v: 2, t: 'fern_zugang', d: { ok: true, token: 'late' } })
    expect(c.state.loggedIn).toBe(true)
    await toPage(s, { v: 2, t: 'fern_zugang', d: { ok: false, fehler: 'beendet' } })
    expect(c.state.loggedIn).toBe(false)
    expect(c.state.error).toBe('ended')
  })

  test('reconnects after 500, 1000, 2000, 5000 ms, and every 15 s while the session is away', async () => {
    expect([0, 1, 2, 3, 9].map((n) => fernDelay(false, '', n))).toEqual([500, 1000, 2000, 5000, 5000])
    expect(fernDelay(true, '', 0)).toBe(15_000)
    expect(fernDelay(false, 'room_full', 0)).toBe(15_000)

    // A stored login survives a reload and the state requests start after hello_ok.
    session.set('hw-fernbedienung-482915', 'kept')
    const c = await page()
    expect(c.state.loggedIn).toBe(true)
    let s = last()
    s.open()
    s.frame({ v: 2, t: 'host_gone' })
    await settle()
    expect(c.state.hostAway).toBe(true)
    await vi.advanceTimersByTimeAsync(14_999)
    expect(FakeSocket.all).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(FakeSocket.all).toHaveLength(2)
    s = last()
    s.open()
    s.frame({ v: 2, t: 'hello_ok', d: {} })
    await settle()
    expect(c.state.hostAway).toBe(false)
    expect((await sent(s))[0]).toEqual({ v: 2, t: 'fern_stand', d: { t: 'kept' } })
    s.close()
    await vi.advanceTimersByTimeAsync(500)
    expect(FakeSocket.all).toHaveLength(3)
  })
})
