// For the relay tests: the fake browser's socket, driven by hand as a relay WebSocket.
import { FakeSocket as BrowserSocket } from '../fake-browser'

export class FakeSocket extends BrowserSocket {
  static all: FakeSocket[] = []
  // What the page sent, parsed.
  get frames(): any[] {
    return this.sent
  }
  frame(f: object) {
    this.receive(f)
  }
}

// Sealing and opening run outside the page's (faked) timers: wait in real time.
const realTimeout = globalThis.setTimeout
export const settle = () => new Promise((r) => realTimeout(r, 150))
// Waits in real time until `probe` gives a value (a busy machine may seal slower than
// settle waits), at most `ms`; then gives the last result.
export async function eventually<T>(probe: () => Promise<T | undefined> | T | undefined, ms = 5000) {
  const end = performance.now() + ms
  for (;;) {
    const got = await probe()
    if (got !== undefined || performance.now() > end) return got
    await settle()
  }
}
