// For the relay tests: a relay WebSocket the test drives by hand.
export class FakeSocket {
  static CONNECTING = 0
  static OPEN = 1
  static CLOSING = 2
  static CLOSED = 3
  static all: FakeSocket[] = []
  readyState = FakeSocket.CONNECTING
  frames: any[] = [] // what the page sent, parsed
  onopen: ((e?: any) => void) | null = null
  onmessage: ((e: { data: string }) => void) | null = null
  onerror: ((e?: any) => void) | null = null
  onclose: ((e?: any) => void) | null = null
  constructor(public url = '') {
    FakeSocket.all.push(this)
  }
  send(text: string) {
    this.frames.push(JSON.parse(text))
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
  frame(f: object) {
    this.onmessage?.({ data: JSON.stringify(f) })
  }
}

// Sealing and opening run outside the page's (faked) timers: wait in real time.
const realTimeout = globalThis.setTimeout
export const settle = () => new Promise((r) => realTimeout(r, 150))
