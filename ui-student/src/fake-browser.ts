// The browser around the session client in unit tests: a fake WebSocket, fake timers,
// storage in a map, and a client on a fixed join link.
import { afterEach, beforeEach, vi } from 'vitest'

export class FakeSocket {
  static CONNECTING = 0
  static OPEN = 1
  static CLOSING = 2
  static CLOSED = 3
  // Every socket made, per class: a subclass with its own `all` keeps its own list.
  static all: FakeSocket[] = []
  readyState = FakeSocket.CONNECTING
  sent: any[] = []
  onopen: ((e?: any) => void) | null = null
  onmessage: ((e: { data: string }) => void) | null = null
  onerror: ((e?: any) => void) | null = null
  onclose: ((e?: any) => void) | null = null
  constructor(public url = '') {
    ;(this.constructor as typeof FakeSocket).all.push(this)
  }
  send(text: string) {
    this.sent.push(JSON.parse(text))
  }
  close() {
    if (this.readyState === FakeSocket.CLOSED) return
    this.readyState = FakeSocket.CLOSED
    this.onclose?.()
  }
  open() {
    this.readyState = FakeSocket.OPEN
    this.onopen?.()
  }
  receive(msg: object) {
    this.onmessage?.({ data: JSON.stringify(msg) })
  }
}

export const store = new Map<string, string>()
// Installs the fake browser before each test of the calling file and takes it down after.
export function useFakeBrowser(): void {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(Math, 'random').mockReturnValue(0.5) // jitter factor exactly 1
    FakeSocket.all = []
    store.clear()
    Object.assign(globalThis, {
      WebSocket: FakeSocket,
      document: { addEventListener() {}, visibilityState: 'visible', createElement: () => ({}) },
      window: { addEventListener() {} },
      location: { protocol: 'http:', host: 'hall:8712', pathname: '/j/482915', search: '', origin: 'http://hall:8712', reload() {} },
      history: { replaceState() {} },
      localStorage: {
        getItem: (k: string) => store.get(k) ?? null,
        setItem: (k: string, v: string) => void store.set(k, v),
        removeItem: (k: string) => void store.delete(k),
      },
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })
}

export async function client() {
  const { SessionClient } = await import('./session')
  const { parseLink } = await import('./link')
  return new SessionClient(parseLink('/j/482915', ''))
}
export const flush = () => vi.advanceTimersByTimeAsync(0)
export const state = { t: 'state', d: { label: 'Teilnehmer 1', phase: 'active', answered: [], server_now_ms: 0 } }
