// The phone remote control over the relay: the page joins the session's relay room
// like a participant (but sends no join), logs in with the cockpit's six-digit code
// and then asks for the cockpit's state every second and sends the four keys. Every
// message is sealed with the session key from the link.
import { reactive } from 'vue'
import { newNonce } from '../ids'
import type { JoinLink } from '../link'
import { STEPS_MS } from '../reconnect'
import { readRaw, remove, writeRaw } from '@hallwerk/ui-common/storage'
import type { FernKey } from './fern-texts'
import { importKey, openMessage, SealedSender } from './seal'

export const AWAY_RETRY_MS = 15_000
export const STATE_EVERY_MS = 1_000
export const LOGIN_WAIT_MS = 8_000
export const STATE_AFTER_KEY_MS = 250
export const KEYS = ['haupt', 'vor', 'zurueck', 'aufloesen'] as const
export type FernTaste = (typeof KEYS)[number]

export interface Stand {
  session?: boolean
  titel?: string
  position?: string
  offen?: string
  antworten?: number
  teilnehmende?: number
  haupt?: string
  hauptAus?: boolean
  vor?: boolean
  zurueck?: boolean
  aufloesen?: boolean
}

// The wait before the next connection: long while the session is away or the
// relay refused, else the short steps, without spread.
export function fernDelay(hostAway: boolean, refused: string, retries: number): number {
  if (hostAway || refused) return AWAY_RETRY_MS
  return STEPS_MS[Math.min(retries, STEPS_MS.length - 1)]
}

export function digitsOf(text: string): string {
  return text.replace(/\D/g, '')
}

type Socket = Pick<WebSocket, 'send' | 'close' | 'readyState'> & {
  onopen: ((ev: any) => any) | null
  onmessage: ((ev: any) => any) | null
  onerror: ((ev: any) => any) | null
  onclose: ((ev: any) => any) | null
}

export interface FernDeps {
  socket: (url: string) => Socket
  url: () => string
}

const OPEN = 1

function browserDeps(): FernDeps {
  return {
    socket: (url) => new WebSocket(url) as Socket,
    url: () => (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/relay',
  }
}

export class FernClient {
  readonly state = reactive({
    linkBroken: false,
    conn: 'connecting' as 'connecting' | 'reconnecting' | 'connected',
    hostAway: false,
    refused: '',
    loggedIn: false,
    error: null as FernKey | null,
    keyError: null as FernKey | null,
    stand: null as Stand | null,
    sending: false,
  })
  private key: CryptoKey | null = null
  private ws: Socket | null = null
  private helloOk = false
  private retries = 0
  private retryTimer: ReturnType<typeof setTimeout> | null = null
  private pollTimer: ReturnType<typeof setInterval> | null = null
  private loginTimer: ReturnType<typeof setTimeout> | null = null
  private chain: Promise<void> = Promise.resolve()
  private sender = new SealedSender(() => this.key)
  private nonce = newNonce()

  constructor(
    private link: JoinLink,
    private deps: FernDeps = browserDeps(),
  ) {
    this.state.loggedIn = this.token() !== null
  }

  private get tokenKey(): string {
    return 'hw-fernbedienung-' + this.link.code
  }
  private token(): string | null {
    return readRaw(this.tokenKey, 'session')
  }

  async start(): Promise<void> {
    if (!this.link.key) {
      this.state.linkBroken = true
      return
    }
    try {
      this.key = await importKey(this.link.key)
    } catch {
      this.state.linkBroken = true
      return
    }
    this.connect()
  }

  // The page came back into view, or the browser is online again.
  wake(): void {
    if (this.state.linkBroken || !this.key) return
    if (this.ws && this.ws.readyState <= OPEN) return
    this.retries = 0
    this.connect()
  }

  private connect(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer)
    this.retryTimer = null
    const old = this.ws
    if (old && old.readyState <= OPEN) old.close()
    this.helloOk = false
    const ws = this.deps.socket(this.deps.url())
    this.ws = ws
    ws.onopen = () => {
      if (ws !== this.ws) return
      ws.send(JSON.stringify({ v: 2, t: 'hello', d: { role: 'participant', room: this.link.code, c: this.nonce } }))
    }
    ws.onmessage = (ev) => {
      if (ws !== this.ws) return
      const text = typeof ev.data === 'string' ? ev.data : ''
      this.chain = this.chain.then(() => this.onFrame(ws, text)).catch(() => undefined)
    }
    ws.onerror = () => {
      if (ws === this.ws) ws.close()
    }
    ws.onclose = () => {
      if (ws === this.ws) this.onClose()
    }
  }

  private onClose(): void {
    const s = this.state
    this.helloOk = false
    this.stopPolling()
    s.conn = 'reconnecting'
    const delay = fernDelay(s.hostAway, s.refused, this.retries)
    this.retries += 1
    if (this.retryTimer) clearTimeout(this.retryTimer)
    this.retryTimer = setTimeout(() => this.connect(), delay)
  }

  private async onFrame(ws: Socket, text: string): Promise<void> {
    let f: any
    try {
      f = JSON.parse(text)
    } catch {
      return
    }
    if (!f || typeof f !== 'object') return
    const s = this.state
    switch (f.t) {
      case 'hello_ok':
        this.helloOk = true
        this.retries = 0
        s.conn = 'connected'
        s.hostAway = false
        s.refused = ''
        if (this.token()) this.startPolling()
        return
      case 'msg': {
        if (!this.key || typeof f.d?.payload !== 'string') return
        const inner = await openMessage(this.key, f.d.payload)
        if (inner) this.onMessage(inner)
        return
      }
      case 'host_gone':
        if (ws !== this.ws) return
        s.hostAway = true
        ws.close()
        return
      case 'error': {
        const code = String(f.d?.code ?? '')
        if (code === 'no_host') s.hostAway = true
        else if (code === 'room_full' || code === 'rate_limited') s.refused = code
        return
      }
    }
  }

  // Sealed to the session; false when the connection is not ready for it.
  private send(t: string, d: Record<string, unknown>): boolean {
    const ws = this.ws
    if (!ws || ws.readyState !== OPEN || !this.helloOk || !this.key) return false
    this.sender.send({ v: 2, t, d }, (frame) => {
      if (ws === this.ws && ws.readyState === OPEN) ws.send(frame)
    })
    return true
  }

  login(typed: string): void {
    const s = this.state
    const code = digitsOf(typed)
    s.error = null
    if (!this.send('fern_anmelden', { code })) {
      s.error = 'noConnection'
      return
    }
    s.sending = true
    if (this.loginTimer) clearTimeout(this.loginTimer)
    this.loginTimer = setTimeout(() => {
      this.loginTimer = null
      if (!s.sending) return
      s.sending = false
      s.error = 'noAnswer'
    }, LOGIN_WAIT_MS)
  }

  press(taste: FernTaste): void {
    const token = this.token()
    if (!KEYS.includes(taste) || !token) return
    try {
      navigator.vibrate?.(15)
    } catch {
      /* no vibration here */
    }
    if (!this.send('fern_taste', { t: token, taste })) {
      this.state.keyError = 'noConnection'
      return
    }
    setTimeout(() => this.requestState(), STATE_AFTER_KEY_MS)
  }

  private requestState(): void {
    const token = this.token()
    if (token) this.send('fern_stand', { t: token })
  }

  private startPolling(): void {
    this.stopPolling()
    this.requestState()
    this.pollTimer = setInterval(() => this.requestState(), STATE_EVERY_MS)
  }

  private stopPolling(): void {
    if (this.pollTimer) clearInterval(this.pollTimer)
    this.pollTimer = null
  }

  private signOut(error: FernKey): void {
    const s = this.state
    remove(this.tokenKey, 'session')
    s.loggedIn = false
    s.stand = null
    s.keyError = null
    s.sending = false
    s.error = error
    this.stopPolling()
  }

  private onMessage(m: Record<string, any>): void {
    const s = this.state
    const d = m.d ?? {}
    switch (m.t) {
      case 'fern_zugang':
        if (d.ok === true && typeof d.token === 'string' && d.token) {
          writeRaw(this.tokenKey, d.token, 'session')
          s.loggedIn = true
          s.error = null
          s.sending = false
          this.startPolling()
        } else if (d.fehler === 'beendet') {
          this.signOut('ended')
        } else {
          s.sending = false
          const reason = typeof d.fehler === 'string' ? d.fehler : 'falsch'
          s.error = (['falsch', 'gesperrt', 'abgelaufen', 'kein_code'].includes(reason) ? 'fern_' + reason : 'fern_falsch') as FernKey
        }
        return
      case 'fern_stand':
        s.stand = d.stand && typeof d.stand === 'object' ? d.stand : null
        s.keyError = null
        return
      case 'session_end':
        this.signOut('sessionEnded')
        return
      case 'session_suspended':
        this.signOut('sessionSuspended')
        return
    }
  }
}
