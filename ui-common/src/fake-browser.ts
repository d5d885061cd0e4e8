// The browser around a page's modules in unit tests: a fake WebSocket, fake timers,
// storage in a map, and the page's address.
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
export const sessionStore = new Map<string, string>()
// A Storage over a map, for tests that need no more of the browser.
export const mapStorage = (m: Map<string, string>) => ({
  getItem: (k: string) => m.get(k) ?? null,
  setItem: (k: string, v: string) => void m.set(k, String(v)),
  removeItem: (k: string) => void m.delete(k),
})

export interface FakeLocation {
  protocol: string
  host: string
  pathname: string
  search: string
  hash?: string
  origin: string
  reload(): void
}

// Installs the fake browser before each test of the calling file and takes it down after;
// the page stands at `location`.
export function useFakeBrowser(location: FakeLocation): void {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(Math, 'random').mockReturnValue(0.5) // jitter factor exactly 1
    FakeSocket.all = []
    store.clear()
    sessionStore.clear()
    Object.assign(globalThis, {
      WebSocket: FakeSocket,
      document: { addEventListener() {}, visibilityState: 'visible', createElement: () => ({}) },
      window: { addEventListener() {} },
      location: { hash: '', ...location },
      history: { replaceState() {} },
      localStorage: mapStorage(store),
      sessionStorage: mapStorage(sessionStore),
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })
}

export const flush = () => vi.advanceTimersByTimeAsync(0)
