// SessionClient: the page's one connection to the running session and the state
// every screen is drawn from. All sending and receiving of the app passes here.
import { reactive, watch } from 'vue'
import type { Protocol } from '@hallwerk/bridge'
import { lang, LANG_RE, sessionLanguage, t } from './i18n'
import { CLEARS_IDENTITY, FATAL, type ErrorRecord } from './errors'
import { newClientId, newNonce, newSubmitId } from './ids'
import { fragmentWithout, isPersonalCode, normaliseCode, type JoinLink } from './link'
import { media } from '@hallwerk/ui-common/media'
import * as rc from './reconnect'
import { RelayFiles, uploadSealed, type RelayFileRef } from './relay/files'
import { importKey, openMessage, SealedSender } from './relay/seal'
import { readJson, readRaw, remove, writeJson, writeRaw } from '@hallwerk/ui-common/storage'
import { uploadLocal, type UploadFailure, type UploadRef } from './upload'
import { firstOpenQuestion, questionIn, revealIn, unitIn } from './variants'
import { AnswerQueue } from './queue'
import * as rv from './review'

type Obj = Record<string, any>

const NULL_CONTENT: ReadonlySet<string> = new Set(['podium', 'podium_mine', 'tempo', 'group_info', 'qa', 'qa_mine'])
export type Conn = 'connecting' | 'reconnecting' | 'connected'

export interface LogEntry {
  at: string
  kind: 'ok' | 'warn'
  key: 'connected' | 'reconnected' | 'connectionLost' | 'answerRejectedLog'
}

export interface Recap {
  bis: number
  tage: number
  datum: number
  ended: boolean
}

export const PROTOCOL_V = 2
// The session's refusal of an answer it could not store (its disk full, say) by the
// time the question closed: the participant must not believe it counts.
export const ANSWER_NOT_STORED = 'Die Antwort konnte nicht gespeichert werden'
const LOG_SIZE = 50
const META_WAIT_MS = 5_000

function initialState(code: string) {
  return {
    conn: 'connecting' as Conn,
    joined: false,
    phase: 'lobby',
    mode: 'anonymous',
    allowGuests: true,
    participants: [] as { id: number; name: string }[],
    metaReady: false,
    codesSupported: false,
    label: '',
    // The messages as received; `question`, `unit` and `reveal` below are their language variants.
    raw: { question: null as Protocol.QuestionOpen | null, unit: null as Protocol.UnitOpen | null, reveal: null as Protocol.RevealMsg | null, reveals: {} as Record<string, Protocol.RevealMsg> },
    question: null as Obj | null,
    discussion: false,
    unit: null as Obj | null,
    group: null as Protocol.GroupInfoMsg | null,
    freeGroups: null as Protocol.FreeGroupsMsg | null,
    // The wall's view and the device's own part of it (qa_mine) merged.
    qa: null as (Partial<Protocol.QaView> & Partial<Protocol.QaMine>) | null,
    // The session's reply, or the page's own when the question could not leave (offline).
    qaReply: null as (Omit<Protocol.QaReplyMsg, 'pending'> & { pending?: boolean; offline?: boolean; at: number }) | null,
    tempo: null as Protocol.TempoView | null,
    review: false,
    score: null as { right: number; graded: number } | null,
    podium: null as Protocol.Podium | null,
    podiumMine: null as Protocol.PodiumMine | null,
    answered: {} as Record<string, boolean>,
    files: [] as Protocol.FilesMsg[],
    filesTick: 0,
    groupBy: {} as Record<string, string>,
    groupTick: null as number | null,
    sawQuestion: false,
    reveal: null as Obj | null,
    picked: false,
    serverOffsetMs: 0,
    drops: 0,
    log: [] as LogEntry[],
    lastError: null as ErrorRecord | null,
    hostAway: false,
    linkBroken: false,
    myCode: (readJson<string>('hw_code_' + code, '') || '') as string,
    codeHint: false,
    rejected: null as Obj | null,
    myAnswers: {} as Record<string, Obj>,
    pending: {} as Record<string, { submit_id: string; payload: Obj }>,
    groupNotice: null as { sq_id: number; before: boolean; n: number } | null,
    entries: [] as rv.Entry[],
    nachlauf: null as Recap | null,
    reviewTick: 0,
    sessionLang: null as string | null,
    startedJoin: false,
    lostAt: 0,
    backAt: 0,
  }
}
export type SessionState = ReturnType<typeof initialState>

function clock(d: Date = new Date()): string {
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':')
}

export class SessionClient {
  readonly state: SessionState
  readonly code: string
  readonly isRelay: boolean
  private link: JoinLink
  private ws: WebSocket | null = null
  private helloOk = false
  private relayFiles = false
  private relayUp: string | null = null
  private retries = 0
  private awaySince = 0
  private lastErrorCode: string | null = null
  private stopped = false
  private resume = false
  private lastFrame = 0
  private retryTimer: ReturnType<typeof setTimeout> | null = null
  private chain: Promise<void> = Promise.resolve()
  private nonce = newNonce()
  private key: CryptoKey | null = null
  private sealed = new SealedSender(() => this.key)
  private keyImport: Promise<void> | null = null
  private blobs: RelayFiles
  private codeTyped = false
  private shownAt = 0
  private shownSq: number | null = null
  private stateSeen = false
  private uploadReasons = new Map<number, string>()
  readonly queue: AnswerQueue
  private rec: rv.ReviewRecord
  private groupN = 0

  constructor(link: JoinLink) {
    this.link = link
    this.code = link.code
    this.isRelay = link.relay
    this.state = reactive(initialState(this.code)) as SessionState
    this.queue = new AnswerQueue(this.code)
    this.syncQueue()
    const now = Date.now()
    try {
      rv.purgeExpired(localStorage, now)
    } catch {
      /* no storage: no review */
    }
    this.rec = rv.loadRecord(this.code, now) ?? { t: now, e: [] }
    this.restoreReview()
    const keep = () => this.queue.save()
    window.addEventListener('pagehide', keep)
    document.addEventListener('visibilitychange', () => document.visibilityState === 'hidden' && keep())
    this.blobs = new RelayFiles(this.code)
    if (!readJson<string>(this.cidKey, '')) writeJson(this.cidKey, newClientId())
    if (link.rejoin !== null) {
      history.replaceState(null, '', location.pathname + location.search + fragmentWithout(link.params, 'r'))
      const c = normaliseCode(link.rejoin)
      if (isPersonalCode(c)) {
        writeJson('hw_code_' + this.code, c)
        this.state.myCode = c
        writeJson(this.cidKey, newClientId())
        this.codeTyped = true
      }
    }
    watch(lang, () => this.derive(), { flush: 'sync' })
    setInterval(() => this.checkSilence(), rc.SILENCE_CHECK_MS)
    const wake = () => this.wake()
    document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && wake())
    window.addEventListener('online', wake)
  }

  private get cidKey() {
    return 'hw_cid_' + this.code
  }
  private stored<T>(what: string, fallback: T): T {
    return readJson<T>(`hw_${what}_${this.code}`, fallback)
  }

  hasJoined(): boolean {
    return this.stored<number | null>('pid', null) !== null || !!this.stored('name', '') || !!this.stored('code', '')
  }

  // ---- meta and start --------------------------------------------------------

  async loadMeta(): Promise<void> {
    if (this.isRelay) {
      setTimeout(() => {
        if (!this.state.metaReady) {
          this.applyMeta({ mode: 'pseudonym', participants: [] })
          if (this.helloOk && this.mayJoinNow()) this.sendJoin()
        }
      }, META_WAIT_MS)
      this.connect()
      return
    }
    try {
      const r = await fetch('/meta?code=' + encodeURIComponent(this.code), { cache: 'no-store' })
      if (r.status === 404) {
        this.state.linkBroken = true
        return
      }
      this.applyMeta(await r.json())
    } catch {
      this.applyMeta({ mode: 'anonymous' })
    }
  }

  private applyMeta(m: Partial<Protocol.MetaMsg>): void {
    const s = this.state
    s.mode = typeof m.mode === 'string' ? m.mode : 'anonymous'
    s.participants = Array.isArray(m.participants) ? m.participants : []
    s.allowGuests = m.allow_guests !== false
    s.codesSupported = m.codes === true
    const late = s.metaReady
    s.metaReady = true
    // A late record (relay) that turns out anonymous joins a form still on show.
    if (late && s.mode === 'anonymous' && !s.startedJoin && !s.joined && !s.linkBroken) this.start()
  }

  mayJoinNow(): boolean {
    return this.state.mode === 'anonymous' || this.hasJoined()
  }

  // After the meta record: join at once when nothing needs to be asked.
  start(): void {
    if (this.state.linkBroken) return
    if (this.mayJoinNow()) {
      this.state.startedJoin = true
      this.connect()
    }
  }

  // ---- identity --------------------------------------------------------------

  setJoin(name: string | null, participantId: number | null, matrikel: string | null): void {
    writeJson('hw_name_' + this.code, name ?? '')
    writeJson('hw_pid_' + this.code, participantId)
    writeJson('hw_mat_' + this.code, matrikel ?? '')
    this.state.lastError = null
    this.state.startedJoin = true
    this.stopped = false
    this.retries = 0
    this.connect()
  }

  private clearIdentity(): void {
    for (const k of ['name', 'pid', 'mat']) remove(`hw_${k}_${this.code}`)
  }

  rejoinWithCode(text: string): void {
    const c = normaliseCode(text)
    if (!c) return
    const s = this.state
    if (s.joined && s.phase !== 'replaced' && c === s.myCode) return
    writeJson('hw_code_' + this.code, c)
    s.myCode = c
    this.codeTyped = true
    writeJson(this.cidKey, newClientId())
    s.lastError = null
    this.stopped = false
    s.joined = false
    s.startedJoin = true
    if (s.phase === 'replaced') s.phase = 'lobby'
    this.retries = 0
    if (this.isRelay && this.helloOk && this.ws?.readyState === WebSocket.OPEN) this.sendJoin()
    else if (this.ws && this.ws.readyState !== WebSocket.CLOSED) this.ws.close()
    else this.connect()
  }

  validCode(text: string): boolean {
    return isPersonalCode(text)
  }

  uebergabeLink(): string {
    if (!this.state.myCode) return ''
    const p = new URLSearchParams(this.link.params)
    p.delete('r')
    p.delete('fb')
    p.set('r', this.state.myCode)
    return location.origin + location.pathname + location.search + '#' + p.toString()
  }

  // ---- connection ------------------------------------------------------------

  connect(): void {
    if (this.stopped) return
    if (this.isRelay && this.ws && this.ws.readyState <= WebSocket.OPEN) {
      if (this.helloOk) this.sendJoin()
      return
    }
    this.state.conn = this.stateSeen ? 'reconnecting' : 'connecting'
    if (this.isRelay && !this.key) {
      // One import and one socket, however often connect is called meanwhile.
      this.keyImport ??= this.importKey().then((ok) => (ok ? this.open() : undefined))
      return
    }
    this.open()
  }

  private async importKey(): Promise<boolean> {
    try {
      this.key = await importKey(this.link.key)
      this.blobs.key = this.key
      return true
    } catch {
      this.state.lastError = { code: 'key', message: t('errKey') }
      this.stopped = true
      return false
    }
  }

  private open(): void {
    const proto = location.protocol === 'https:' ? 'wss://' : 'ws://'
    const old = this.ws
    if (old && old.readyState !== WebSocket.CLOSED) old.close()
    this.helloOk = false
    this.queue.newSocket()
    const ws = new WebSocket(proto + location.host + (this.isRelay ? '/relay' : '/ws'))
    this.ws = ws
    ws.onopen = () => {
      if (ws !== this.ws) return
      this.lastFrame = Date.now()
      if (this.isRelay) this.rawSend({ v: PROTOCOL_V, t: 'hello', d: { role: 'participant', room: this.code, c: this.nonce } })
      else this.sendJoin()
    }
    ws.onmessage = (ev) => {
      if (ws !== this.ws) return
      this.lastFrame = Date.now()
      const text = typeof ev.data === 'string' ? ev.data : ''
      this.chain = this.chain.then(() => this.onFrame(text)).catch(() => undefined)
    }
    ws.onerror = () => {
      if (ws === this.ws) ws.close()
    }
    ws.onclose = () => {
      if (ws === this.ws) this.onClose()
    }
  }

  private rawSend(env: Obj): boolean {
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN) return false
    this.ws.send(JSON.stringify(env))
    return true
  }

  // One envelope to the session, typed by the protocol of the same build; false when no
  // socket is open.
  send(env: Protocol.ClientMessage): boolean {
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN) return false
    if (!this.isRelay) return this.rawSend(env)
    const ws = this.ws
    this.sealed.send(
      env,
      (frame) => {
        if (ws === this.ws && ws.readyState === WebSocket.OPEN) ws.send(frame)
      },
      () => {
        if (env.t === 'answer_submit') this.refuse(env.d?.submit_id, env.d?.sq_id, 'too_large')
      },
    )
    return true
  }

  private sendJoin(): void {
    const s = this.state
    s.startedJoin = true
    const orNull = (v: string) => (v ? v : null)
    this.send({
      v: PROTOCOL_V,
      t: 'join',
      d: {
        client_id: this.stored('cid', ''),
        session_code: this.code,
        name: orNull(this.stored('name', '')),
        participant_id: this.stored<number | null>('pid', null),
        matrikel: orNull(this.stored('mat', '')),
        resume: this.resume,
        rejoin_code: orNull(this.stored('code', '')),
        caps: this.relayFiles ? ['media_table', 'media_files', 'app_1_17'] : ['media_table', 'app_1_17'],
      },
    })
  }

  private async onFrame(text: string): Promise<void> {
    let f: Obj
    try {
      f = JSON.parse(text)
    } catch {
      return
    }
    if (!f || typeof f !== 'object') return
    if (!this.isRelay) return this.handle(f as Protocol.ServerMessage)
    switch (f.t) {
      case 'hello_ok':
        this.helloOk = true
        this.relayFiles = f.d?.files === true
        this.relayUp = typeof f.d?.up === 'string' ? f.d.up : null
        this.awaySince = 0
        this.state.hostAway = false
        if (!this.state.metaReady) this.send({ v: PROTOCOL_V, t: 'meta_request' })
        else if (this.mayJoinNow()) this.sendJoin()
        return
      case 'msg': {
        if (!this.key) return
        const inner = await openMessage(this.key, String(f.d?.payload ?? ''))
        if (!inner) return
        if (inner.m && typeof inner.m === 'object') for (const [k, v] of Object.entries(inner.m)) media.put(k, String(v))
        this.blobs.register(inner.mf)
        if (inner.t === 'media') return
        return this.handle(inner as Protocol.ServerMessage)
      }
      case 'host_gone':
        if (!this.awaySince) this.awaySince = Date.now()
        this.ws?.close()
        return
      case 'error': {
        const code = String(f.d?.code ?? '')
        if (code === 'hello_timeout') return
        if (code === 'too_large') {
          const big = this.queue.oversize()
          if (big.length) for (const sq of big) this.refuse(this.queue.pending[sq]?.submit_id, sq, 'too_large')
          else if (this.queue.inFlight.length) this.refuse(this.queue.inFlight[this.queue.inFlight.length - 1], undefined, 'too_large')
          return
        }
        if (code === 'no_host' && !this.awaySince) this.awaySince = Date.now()
        const key = ({ no_host: 'errNoHost', room_full: 'errFull', room_taken: 'errRoomTaken', bad_hello: 'errBadHello' } as const)[
          code as 'no_host'
        ]
        this.joinError({ code, message: key ? t(key) : code })
        return
      }
    }
  }

  private onClose(): void {
    const s = this.state
    if (['ended', 'replaced', 'removed'].includes(s.phase) || this.stopped) return
    if (s.phase === 'suspended' && !this.awaySince) this.awaySince = Date.now() - (rc.HOST_AWAY_MS + 1)
    if (s.joined && s.conn === 'connected') {
      s.drops += 1
      s.lostAt = Date.now()
      this.addLog('warn', 'connectionLost')
    }
    if (s.joined) s.conn = 'reconnecting'
    const away = this.awaySince ? Date.now() - this.awaySince : 0
    s.hostAway = away > rc.HOST_AWAY_MS
    const delay = rc.baseDelay({ lastErrorCode: this.lastErrorCode, awayMs: away, retries: this.retries })
    this.schedule(rc.withJitter(delay, Math.random()))
  }

  private schedule(ms: number): void {
    if (this.retryTimer) clearTimeout(this.retryTimer)
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null
      this.retries += 1
      this.connect()
    }, ms)
  }

  private wake(): void {
    const s = this.state
    if (this.ws && this.ws.readyState <= WebSocket.OPEN) return
    if (['ended', 'replaced', 'removed'].includes(s.phase) || s.linkBroken || !s.startedJoin) return
    this.retries = 0
    if (this.retryTimer) clearTimeout(this.retryTimer)
    this.retryTimer = null
    this.connect()
  }

  private checkSilence(): void {
    if (this.ws && this.ws.readyState === WebSocket.OPEN && Date.now() - this.lastFrame > rc.SILENCE_MS) this.ws.close()
  }

  private addLog(kind: LogEntry['kind'], key: LogEntry['key']): void {
    this.state.log.unshift({ at: clock(), kind, key })
    if (this.state.log.length > LOG_SIZE) this.state.log.length = LOG_SIZE
  }

  // ---- join errors -----------------------------------------------------------

  private joinError(e: ErrorRecord): void {
    const s = this.state
    this.lastErrorCode = e.code
    if (s.joined) {
      if (!FATAL.has(e.code)) return
      if (e.code === 'version' && this.versionReload()) return
      s.joined = false
    }
    if (e.code === 'code_unknown') {
      const tried = this.stored('code', '')
      const own = s.myCode && s.myCode !== tried ? s.myCode : ''
      if (own) writeJson('hw_code_' + this.code, own)
      else remove('hw_code_' + this.code)
      s.myCode = own
      if (!this.codeTyped) {
        s.lastError = null
        if (this.isRelay && this.helloOk && this.ws?.readyState === WebSocket.OPEN) this.sendJoin()
        return
      }
    }
    if (FATAL.has(e.code)) {
      this.stopped = true
      if (this.retryTimer) clearTimeout(this.retryTimer)
      this.retryTimer = null
      if (CLEARS_IDENTITY.has(e.code)) this.clearIdentity()
    }
    if (e.code === 'takeover_wait' && this.isRelay) {
      setTimeout(() => this.sendJoin(), rc.STEPS_MS[Math.min(this.retries, 3)])
    }
    if (!s.joined) {
      s.lastError = e
      s.startedJoin = false
      if (e.code === 'name_required' && s.mode === 'anonymous') s.mode = 'pseudonym'
    }
  }

  private versionReload(): boolean {
    const last = Number(readRaw('hw_version_reload', 'session'))
    const now = Date.now()
    if (!rc.mayReload(readRaw('hw_version_reload', 'session') === null ? null : last, now)) return false
    writeRaw('hw_version_reload', String(now), 'session')
    location.reload()
    return true
  }

  // ---- server messages -------------------------------------------------------

  private serverClock(d: { server_now_ms?: unknown } | null): void {
    if (typeof d?.server_now_ms === 'number') this.state.serverOffsetMs = d.server_now_ms - Date.now()
  }

  private takeLang(l: unknown): void {
    if (typeof l === 'string' && LANG_RE.test(l)) {
      this.state.sessionLang = l
      sessionLanguage(l)
    }
  }

  private clearScreens(alsoGroups: boolean): void {
    const s = this.state
    s.raw.question = null
    s.raw.unit = null
    s.raw.reveal = null
    s.raw.reveals = {}
    s.podium = null
    s.podiumMine = null
    s.discussion = false
    if (alsoGroups) {
      s.freeGroups = null
      s.qa = null
      s.qaReply = null
      s.tempo = null
    }
  }

  private questionShown(sq: number | null): void {
    if (sq !== this.shownSq) this.shownAt = Date.now()
    this.shownSq = sq
  }

  // One message of the session. Frames come off the wire as parsed JSON, so every case
  // still checks what it reads; the union says what the session sends.
  handle(msg: Protocol.ServerMessage): void {
    const s = this.state
    // A frame that lacks its content reads as an empty one; these few carry null on purpose.
    if ((msg as { d?: unknown }).d == null && !NULL_CONTENT.has(msg.t)) msg = { ...msg, d: {} } as Protocol.ServerMessage
    switch (msg.t) {
      case 'meta':
        this.applyMeta(msg.d)
        if (this.isRelay && this.helloOk && this.mayJoinNow()) this.sendJoin()
        break
      case 'state':
        this.onState(msg.d)
        break
      case 'question_open':
        s.rejected = null
        s.raw.unit = null
        this.takeLang(msg.d.lang)
        s.raw.question = { ...msg.d }
        s.sawQuestion = true
        s.raw.reveals = {}
        s.raw.reveal = null
        s.discussion = false
        s.picked = false
        this.shownSq = null
        this.questionShown(msg.d.sq_id)
        this.serverClock(msg.d)
        this.derive()
        this.resendPending()
        break
      case 'deadline':
        for (const o of [s.raw.question, s.raw.unit]) if (o) Object.assign(o, { deadline_ms: msg.d.deadline_ms, deadline_lock: !!msg.d.deadline_lock })
        this.serverClock(msg.d)
        break
      case 'question_close':
        if (s.raw.question && s.raw.question.sq_id === msg.d.sq_id) {
          s.raw.question.closed = true
          if (msg.d.discussion) this.rememberRound1(s.raw.question)
        }
        s.discussion = !!msg.d.discussion
        break
      case 'unit_open': {
        s.rejected = null
        this.takeLang(msg.d.questions?.[0]?.lang)
        s.raw.unit = { ...msg.d }
        s.raw.question = firstOpenQuestion(msg.d, s.answered)
        s.sawQuestion = true
        s.raw.reveals = {}
        s.raw.reveal = null
        s.picked = false
        this.shownSq = null
        this.questionShown(s.raw.question?.sq_id ?? null)
        this.serverClock(msg.d)
        this.derive()
        this.resendPending()
        break
      }
      case 'unit_close':
        if (s.raw.unit && s.raw.unit.complex_id === msg.d.complex_id) {
          s.raw.unit.closed = true
          if (s.raw.question) s.raw.question.closed = true
        }
        break
      case 'reveal':
        s.discussion = false
        s.raw.reveals[msg.d.sq_id] = msg.d
        s.raw.reveal = msg.d
        this.reviewReveal(msg.d, null)
        this.saveReview()
        break
      case 'score': {
        s.score = { right: msg.d.right, graded: msg.d.graded }
        const e = this.rec.e.find((x) => x.sq_id === msg.d.sq_id)
        if (e) e.ok = typeof msg.d.correct === 'boolean' ? msg.d.correct : null
        this.saveReview()
        break
      }
      case 'review':
        s.review = !!msg.d.on
        this.saveReview()
        break
      case 'followup':
        this.followup(msg.d)
        break
      case 'group_answer':
        this.groupAnswer(msg.d)
        break
      case 'podium':
        s.podium = msg.d ?? null
        if (!s.podium) s.podiumMine = null
        break
      case 'podium_mine':
        s.podiumMine = msg.d ?? null
        break
      case 'question_lang':
        this.takeLang(msg.d.lang)
        break
      case 'files':
        if (typeof msg.d.id === 'number' && Array.isArray(msg.d.files) && !s.files.some((f) => f.id === msg.d.id)) {
          s.files.push(msg.d)
          s.filesTick += 1
        }
        break
      case 'answer_ack':
        for (const sq of this.queue.ack(String(msg.d.submit_id ?? ''))) {
          s.answered[sq] = true
          if (s.rejected?.sq_id === sq) s.rejected = null
        }
        this.syncQueue()
        break
      case 'upload_rejected':
        if (typeof msg.d.sq_id === 'number') this.uploadReasons.set(msg.d.sq_id, String(msg.d.reason ?? ''))
        break
      case 'picked':
        s.picked = true
        break
      case 'group_info':
        s.group = msg.d ?? null
        break
      case 'free_groups':
        s.freeGroups = msg.d.open ? msg.d : null
        break
      case 'qa':
        s.qa = { own: [], voted: [], ...(s.qa ?? {}), ...msg.d }
        break
      case 'qa_mine':
        s.qa = { enabled: false, items: [], ...(s.qa ?? {}), ...msg.d }
        break
      case 'tempo':
        s.tempo = msg.d ?? null
        break
      case 'qa_reply':
        s.qaReply = { ...msg.d, at: Date.now() }
        break
      case 'ping':
        this.send({ v: PROTOCOL_V, t: 'pong' })
        break
      case 'dismiss':
        s.raw.question = null
        s.raw.unit = null
        s.raw.reveals = {}
        s.raw.reveal = null
        s.picked = false
        break
      case 'session_suspended':
        this.awaySince = Date.now() - (rc.HOST_AWAY_MS + 1)
        s.phase = 'suspended'
        this.clearScreens(true)
        break
      case 'session_end':
        s.phase = 'ended'
        if (s.nachlauf) {
          s.nachlauf.ended = true
          this.saveReview()
        }
        this.clearScreens(true)
        break
      case 'error':
        if (msg.d.code === 'answer_rejected') {
          const reason = msg.d.message === ANSWER_NOT_STORED ? 'not_stored' : undefined
          this.refuse(typeof msg.d.submit_id === 'string' && msg.d.submit_id ? msg.d.submit_id : undefined, typeof msg.d.sq_id === 'number' ? msg.d.sq_id : undefined, reason)
        } else {
          this.joinError({ code: String(msg.d.code ?? ''), message: String(msg.d.message ?? '') })
        }
        break
      case 'replaced':
        s.phase = 'replaced'
        this.clearScreens(true)
        this.stopped = true
        this.ws?.close()
        break
      case 'removed':
        s.phase = 'removed'
        this.clearScreens(false)
        this.stopped = true
        break
      default:
        return
    }
    this.derive()
  }

  private onState(d: Protocol.StateMsg): void {
    const s = this.state
    const wasLost = s.conn !== 'connected' && this.stateSeen
    // Only the first state and the first one after a loss are news; the session sends many.
    if (wasLost) this.addLog('ok', 'reconnected')
    else if (!this.stateSeen) this.addLog('ok', 'connected')
    if (wasLost) s.backAt = Math.max(Date.now(), s.lostAt + 2500)
    this.stateSeen = true
    this.lastErrorCode = null
    s.lastError = null
    s.joined = true
    this.resume = true
    this.retries = 0
    this.awaySince = 0
    s.hostAway = false
    s.conn = 'connected'
    s.label = d.label ?? ''
    s.phase = d.phase ?? 'lobby'
    if (d.my_code) {
      if (!readJson<string>('hw_code_' + this.code, '')) s.codeHint = true
      writeJson('hw_code_' + this.code, d.my_code)
      s.myCode = d.my_code
      this.codeTyped = false
    }
    s.answered = Object.fromEntries((d.answered ?? []).map((n: number) => [n, true]))
    s.groupBy = {}
    for (const g of d.group_answers ?? []) this.groupAnswer(g)
    s.files = Array.isArray(d.files) ? d.files.filter((f: Protocol.FilesMsg) => typeof f?.id === 'number' && Array.isArray(f.files)) : []
    this.takeLang(d.lang)
    s.raw.unit = d.active_unit ?? null
    s.freeGroups = d.free_groups?.open ? d.free_groups : null
    s.qa = d.qa ?? null
    s.tempo = d.tempo ?? null
    if (typeof d.run === 'number' && d.run && d.run !== this.rec.run) {
      this.rec = { t: Date.now(), run: d.run, e: [], p: {}, f: {} }
      s.score = null
      s.nachlauf = null
      rv.saveRecord(this.code, null)
    }
    if (typeof d.run === 'number' && d.run) this.rec.run = d.run
    s.review = !!d.review
    if (d.score) {
      s.score = { right: d.score.right, graded: d.score.graded }
      for (const e of this.rec.e) if (d.score.verdicts && String(e.sq_id) in d.score.verdicts) e.ok = d.score.verdicts[e.sq_id]
    }
    s.podium = d.podium ?? null
    s.podiumMine = s.podium ? (d.podium_mine ?? null) : null
    if ('group' in d) s.group = d.group ?? null
    if (s.raw.unit) {
      const q = firstOpenQuestion(s.raw.unit, s.answered)
      s.raw.question = q && s.raw.unit.closed ? { ...q, closed: true } : q
    } else {
      s.raw.question = d.active ?? null
    }
    if (s.raw.question || (d.answered ?? []).length) s.sawQuestion = true
    this.serverClock(d)
    this.questionShown(s.raw.question?.sq_id ?? null)
    s.raw.reveals = {}
    s.raw.reveal = null
    for (const r of d.reveals ?? []) s.raw.reveals[r.sq_id] = r
    if (d.reveal) {
      s.raw.reveals[d.reveal.sq_id] = d.reveal
      s.raw.reveal = d.reveal
    }
    this.derive()
    for (const r of Object.values(s.raw.reveals)) this.reviewReveal(r, null)
    s.discussion = !!d.discussion
    if (s.discussion && s.raw.question) this.rememberRound1(s.raw.question)
    s.picked = false
    this.saveReview()
    this.resendPending()
  }

  // The visible question, unit and reveal in the display language.
  derive(): void {
    const s = this.state
    const variantLang = lang.value
    s.unit = unitIn(s.raw.unit, variantLang)
    s.question = questionIn(s.raw.question, variantLang)
    const sq = s.raw.question?.sq_id
    const r = (sq !== undefined && s.raw.reveals[sq]) || s.raw.reveal
    const match = r ? (s.raw.question?.sq_id === r.sq_id ? s.raw.question : s.raw.unit?.questions?.find((q: Obj) => q.sq_id === r.sq_id)) : null
    s.reveal = revealIn(r ?? null, match ?? null, variantLang)
  }

  selectUnitQuestion(sq: number): void {
    const u = this.state.raw.unit
    const q = u?.questions?.find((x: Obj) => x.sq_id === sq)
    if (!q) return
    this.state.raw.question = u?.closed ? { ...q, closed: true } : q
    this.questionShown(sq)
    this.derive()
  }

  remainingMs(): number | null {
    const q = this.state.question
    if (!q || typeof q.deadline_ms !== 'number') return null
    return q.deadline_ms - (Date.now() + this.state.serverOffsetMs)
  }

  // ---- answers ---------------------------------------------------------------

  private syncQueue(): void {
    this.state.myAnswers = { ...this.queue.mine }
    this.state.pending = { ...this.queue.pending }
  }

  unterwegs(sq: number): boolean {
    return this.queue.isPending(sq)
  }

  private sendSubmit(sq: number, submitId: string, payload: Obj): boolean {
    const taken = this.shownAt ? (Date.now() - this.shownAt) / 1000 : null
    const ok = this.send({ v: PROTOCOL_V, t: 'answer_submit', d: { sq_id: sq, submit_id: submitId, payload, client_time_taken_s: taken } })
    if (ok) this.queue.sent(submitId)
    return ok
  }

  // Submits for the visible question; true when it went to an open socket.
  sendAnswer(payload: Obj, submitId?: string): boolean {
    const s = this.state
    const q = s.raw.question
    if (!q) return false
    const sq = q.sq_id as number
    const id = submitId ?? newSubmitId()
    this.queue.submit(sq, id, payload)
    delete s.groupBy[sq]
    if (s.rejected?.sq_id === sq) s.rejected = null
    if (s.groupNotice?.sq_id === sq) s.groupNotice = null
    this.syncQueue()
    return this.sendSubmit(sq, id, payload)
  }

  // Pending entries of the visible question, or of every question of the open unit,
  // go out again with their own submit ids after every state and question. Also on a
  // socket that already carried them: the relay may have dropped a copy while the
  // socket stayed open, and the session answers a submit id it has stored with its
  // acknowledgement alone.
  private resendPending(): void {
    const s = this.state
    const sqs: number[] = s.raw.unit ? (s.raw.unit.questions ?? []).map((q: Obj) => q.sq_id) : s.raw.question ? [s.raw.question.sq_id] : []
    for (const sq of sqs) {
      const e = this.queue.pending[sq]
      if (e) this.sendSubmit(sq, e.submit_id, e.payload)
    }
  }

  private refuse(submitId: string | undefined, sq: number | undefined, reason?: string): void {
    const s = this.state
    const refused = this.queue.refuse(submitId, sq, (n) => !!s.answered[n])
    this.syncQueue()
    if (refused === null) return
    const upload = this.uploadReasons.get(refused)
    this.uploadReasons.delete(refused)
    s.rejected = { sq_id: refused, reason, upload }
    this.addLog('warn', 'answerRejectedLog')
  }

  private groupAnswer(g: Protocol.GroupAnswerMsg): void {
    const s = this.state
    const sq = g?.sq_id
    if (typeof sq !== 'number' || this.queue.isPending(sq)) return
    s.groupBy[sq] = typeof g.by === 'string' ? g.by : ''
    s.groupTick = Date.now()
    const before = !!s.answered[sq]
    const old = this.queue.mine[sq]
    if (before && old !== undefined && JSON.stringify(old) === JSON.stringify(g.payload)) return
    this.queue.mine[sq] = g.payload as Obj  // an answer in its type's own form
    this.queue.save()
    s.answered[sq] = true
    this.syncQueue()
    s.groupNotice = { sq_id: sq, before, n: ++this.groupN }
  }

  // ---- review and recap ------------------------------------------------------

  private restoreReview(): void {
    const s = this.state
    const r = this.rec
    s.entries = [...r.e]
    if (typeof r.bis === 'number') {
      s.nachlauf = { bis: r.bis, tage: r.tage ?? 1, datum: r.datum ?? r.t, ended: !!r.ende }
      s.score = r.s ?? null
      if (r.ende) s.phase = 'ended'
    }
    const img = readJson<Obj | null>(rv.reviewKey(this.code) + '_img', null)
    if (img && rv.isValidRecord(img, Date.now()) && img.b) for (const [k, v] of Object.entries(img.b)) media.put(k, String(v))
  }

  private rememberRound1(q: Obj): void {
    if (q.round === 2) return
    this.rec.p = { ...(this.rec.p ?? {}), [rv.questionKey(q)]: q.sq_id }
  }

  private questionFor(sq: number): Obj | null {
    const s = this.state
    if (s.question?.sq_id === sq) return s.question
    return (s.unit?.questions ?? []).find((q: Obj) => q.sq_id === sq) ?? null
  }

  private reviewReveal(r: Obj, given: Obj | null): void {
    if (!r || typeof r.sq_id !== 'number') return
    const sq = r.sq_id
    const by = sq in this.state.groupBy ? this.state.groupBy[sq] : null
    if (rv.applyReveal(this.rec, r, given ?? this.questionFor(sq), this.queue.mine[sq] ?? null, by)) this.state.reviewTick += 1
    for (const m of JSON.stringify([given, r]).matchAll(rv.MEDIA_REF)) media.pin(m[0])
  }

  private followup(d: Protocol.FollowupMsg): void {
    const s = this.state
    const days = rv.recapDays(d.days)
    const now = Date.now()
    s.nachlauf = { bis: now + days * rv.DAY_MS, tage: days, datum: s.nachlauf?.datum ?? now, ended: false }
    for (const it of Array.isArray(d.items) ? d.items : []) if (it?.r) this.reviewReveal(it.r, it.q ?? null)
    this.saveReview()
    void this.collectImages()
  }

  saveReview(): void {
    const s = this.state
    s.entries = [...this.rec.e]
    s.reviewTick += 1
    if (!s.review && !s.nachlauf) {
      rv.saveRecord(this.code, null)
      return
    }
    const r: rv.ReviewRecord = { ...this.rec, t: Date.now() }
    if (s.nachlauf) {
      let href = location.href
      if (s.nachlauf.ended) {
        const p = new URLSearchParams(this.link.params)
        p.delete('k')
        const f = p.toString()
        href = location.origin + location.pathname + location.search + (f ? '#' + f : '')
      }
      Object.assign(r, { s: s.score, bis: s.nachlauf.bis, tage: s.nachlauf.tage, datum: s.nachlauf.datum, ende: s.nachlauf.ended, href })
    }
    rv.saveRecord(this.code, r)
  }

  private async collectImages(): Promise<void> {
    const s = this.state
    if (!s.nachlauf) return
    const key = rv.reviewKey(this.code) + '_img'
    const old = readJson<Obj | null>(key, null)
    const have: Record<string, string> = old && rv.isValidRecord(old, Date.now()) ? old.b ?? {} : {}
    const got: [string, string][] = []
    for (const ref of rv.mediaRefs(this.rec.e)) {
      if (ref in have) continue
      const url = await shrinkImage(media.get(ref) ?? '/' + ref)
      if (url) got.push([ref, url])
    }
    if (!got.length) return
    const b = rv.fitBudget(have, got)
    writeJson(key, { t: Date.now(), bis: s.nachlauf.bis, b })
    for (const [k, v] of Object.entries(b)) media.put(k, v)
  }

  nachlaufAmEnde(): boolean {
    return !!this.state.nachlauf?.ended && this.rec.e.length > 0
  }

  // Leaves an ended recap to join the session that now uses this code.
  nachlaufVerlassen(): void {
    const s = this.state
    s.nachlauf = { ...(s.nachlauf as Recap), ended: false }
    s.phase = 'lobby'
    void this.loadMeta().then(() => this.start())
  }

  nachlaufListe(): { href: string; datum: number; title: string; n: number }[] {
    const out: { href: string; datum: number; title: string; n: number }[] = []
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i)
        if (!k || !/^hw_review_[^_]+$/.test(k) || k === rv.reviewKey(this.code)) continue
        const r = readJson<rv.ReviewRecord | null>(k, null)
        if (!r || !rv.isValidRecord(r, Date.now()) || typeof r.bis !== 'number' || !r.href || !r.e?.length) continue
        out.push({ href: r.href, datum: r.datum ?? r.t, title: r.e[0]?.q?.title ?? '', n: r.e.length })
      }
    } catch {
      /* no storage */
    }
    return out.sort((a, b) => b.datum - a.datum)
  }

  // ---- wall, pace and groups -------------------------------------------------

  askQuestion(text: string, reach: NonNullable<Protocol.QaAsk['reach']>, file: UploadRef | RelayFileRef | null): boolean {
    const d: Protocol.QaAsk = { text: text.trim(), reach }
    if (file) d.file = file
    return this.send({ v: PROTOCOL_V, t: 'qa_ask', d })
  }
  voteQuestion(id: number, up: boolean): boolean {
    return this.send({ v: PROTOCOL_V, t: 'qa_vote', d: { id, up } })
  }
  downQuestion(id: number, down: boolean): boolean {
    return this.send({ v: PROTOCOL_V, t: 'qa_down', d: { id, down } })
  }
  sendTempo(value: string): boolean {
    return this.send({ v: PROTOCOL_V, t: 'tempo', d: { value } })
  }
  createGroup(): boolean {
    return this.send({ v: PROTOCOL_V, t: 'group_create' })
  }
  joinGroup(letter: string): boolean {
    return this.send({ v: PROTOCOL_V, t: 'group_join', d: { letter } })
  }
  leaveGroup(): boolean {
    return this.send({ v: PROTOCOL_V, t: 'group_leave' })
  }

  // ---- files -----------------------------------------------------------------

  async uploadFile(file: Blob & { name: string }): Promise<UploadRef | RelayFileRef | UploadFailure> {
    if (this.isRelay) return uploadSealed(this.code, this.relayUp, this.key, file)
    return uploadLocal(this.code, file, this.stored('cid', ''))
  }

  async dateiUrl(file: { path: string; mime?: string }): Promise<string | 'failed'> {
    if (this.isRelay) return this.blobs.address(file)
    return '/media/' + file.path.slice(6)
  }
}

// An image for offline reading: longer edge at most 1,200 px, JPEG 0.82 on white;
// SVG and GIF stay as they are when small, else they are left out.
async function shrinkImage(address: string): Promise<string | null> {
  try {
    const blob = await (await fetch(address)).blob()
    if (/svg|gif/.test(blob.type)) {
      if (blob.size >= rv.SMALL_VECTOR) return null
      return await new Promise<string>((res, rej) => {
        const fr = new FileReader()
        fr.onload = () => res(String(fr.result))
        fr.onerror = rej
        fr.readAsDataURL(blob)
      })
    }
    const img = await createImageBitmap(blob)
    const f = Math.min(1, rv.IMAGE_EDGE / Math.max(img.width, img.height))
    const c = document.createElement('canvas')
    c.width = Math.max(1, Math.round(img.width * f))
    c.height = Math.max(1, Math.round(img.height * f))
    const g = c.getContext('2d') as CanvasRenderingContext2D
    g.fillStyle = '#fff'
    g.fillRect(0, 0, c.width, c.height)
    g.drawImage(img, 0, 0, c.width, c.height)
    return c.toDataURL('image/jpeg', 0.82)
  } catch {
    return null
  }
}
