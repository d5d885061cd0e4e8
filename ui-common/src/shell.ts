// The page interface to the process; pages reach it through this module only. In a native
// window the shell has injected `window.__hwShell` and every call goes through it. In a
// browser (the address the headless process prints, `/#token=<token>`) calls go over the
// loopback bridge: POST /ipc/<command> with the run's token in X-HallWerk-Token, and events
// both ways over the /ipc/events WebSocket, whose first message carries the token.
import type { CommandArgs, CommandName, CommandResult, EventName, Events } from '@hallwerk/bridge'
import { readRaw, writeRaw } from './storage'

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}
export type Handler = (e: ShellEvent) => void
export type Unlisten = () => void

// What a window's page interface offers: the native shell injects it, a mirror frame
// borrows its top window's, the development stub fakes it.
export interface NativeShell {
  label: string
  invoke(cmd: string, args: unknown): Promise<unknown>
  listen(event: string, handler: Handler): Unlisten
  emit(event: string, payload: unknown): void
  emitTo(label: string, event: string, payload: unknown): void
}

const TOKEN_KEY = 'hw.bridge.token'
export const RECONNECT_MS = 1_000

const native = (): NativeShell | undefined => (globalThis as { window?: { __hwShell?: NativeShell } }).window?.__hwShell

// The window this page stands for: the native window's label; in a browser `?window=`
// of the address, else the cockpit.
export function label(): string {
  const n = native()
  if (n) return n.label
  return new URLSearchParams(globalThis.location?.search ?? '').get('window') || 'cockpit'
}

// The token comes once in the address's fragment; it is kept for this tab (a reload keeps
// working) and taken out of the address bar, so that it is not copied or bookmarked.
let token: string | null = null
function fragmentToken(): boolean {
  const m = /(?:^#|[#&])token=([^&]*)/.exec(globalThis.location?.hash ?? '')
  if (!m) return false
  token = decodeURIComponent(m[1])
  writeRaw(TOKEN_KEY, token, 'session')
  const { pathname, search } = globalThis.location
  globalThis.history?.replaceState(null, '', pathname + search)
  return true
}
function bridgeToken(): string {
  if (token !== null) return token
  if (!fragmentToken()) token = readRaw(TOKEN_KEY, 'session') ?? ''
  return token as string
}

// Takes the token out of the address now: a page calls it before anything else reads or
// rewrites the fragment (a hash router would turn it into a route). The address opened
// again in the same tab changes only the fragment: taken the same way, before the router
// (which listens later) reads it, so that the page lands on its start.
export function takeAddressToken(): void {
  if (native()) return
  bridgeToken()
  globalThis.addEventListener?.('popstate', () => void fragmentToken())
}

// The arguments of a command: left out when it takes none or only optional ones.
export type InvokeArgs<K extends CommandName> = {} extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>]

// Calls a command of the process, typed by the bridge's generated contract (the command's
// arguments and result as the C++ of this build reads and writes them). Resolves to its
// result; rejects with the rejection value (the AppError record of the command, or the
// text of a refusal such as an unknown command or a wrong token), as the native shell does.
export async function invoke<K extends CommandName>(name: K, ...rest: InvokeArgs<K>): Promise<CommandResult<K>> {
  return (await call(name, rest[0] ?? {})) as CommandResult<K>
}

// Any command by name, also those of the shell's own facilities (dialogs) that the
// generated contract does not list.
async function call(name: string, args: object): Promise<unknown> {
  const n = native()
  if (n) return await n.invoke(name, args)
  const res = await fetch('/ipc/' + encodeURIComponent(name), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-HallWerk-Token': bridgeToken(), 'X-HallWerk-Window': label() },
    body: JSON.stringify(args),
  })
  const text = await res.text()
  if (res.ok && pending.size) for (const p of reservedIn(args)) await download(p)
  let value: unknown = text
  try {
    value = JSON.parse(text)
  } catch {
    /* a plain text answer */
  }
  if (res.ok) return value
  throw value
}

// True for a page in a browser (the printed address): what a native window would hand to this
// computer's desktop (a viewer, a folder) the page offers as a download instead.
export function inBrowser(): boolean {
  return native() === undefined
}

// True when this page can reach the process: inside a native window (or the stub that
// stands in for it), or in a browser that was given the run's token.
export function hasShell(): boolean {
  return native() !== undefined || bridgeToken() !== ''
}

// ---- dialogs and printing ------------------------------------------------------

export interface DialogFilter {
  name: string
  extensions: string[]
}
export interface OpenDialogOptions {
  title?: string
  filters?: DialogFilter[]
  multiple?: boolean
  directory?: boolean
  defaultPath?: string
}
export interface SaveDialogOptions {
  title?: string
  filters?: DialogFilter[]
  defaultPath?: string
}

// The process's answer when it has no dialog to show (run without a display): a page in
// a browser then picks with the browser's file input and saves as a download.
const noDialog = (v: unknown): boolean => typeof v === 'object' && v !== null && (v as { noDialog?: unknown }).noDialog === true

// A folder choice a browser cannot make: the page says so instead of choosing.
export class NoFolderInBrowser extends Error {
  constructor() {
    super('no folder choice in a browser')
  }
}

// The chosen path, or null when the user cancelled. In a browser the picked files go to
// the process, which keeps them in a private folder; the paths are those copies.
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const answer = await call('plugin:dialog|open', { options })
  if (!noDialog(answer)) return answer as string | string[] | null
  if (options.directory) throw new NoFolderInBrowser()
  const files = await pickFiles(options)
  if (!files.length) return null
  const paths = await Promise.all(files.map(sendFile))
  return options.multiple ? paths : paths[0]
}

// In a browser the path is one the process reserved; the download follows once the
// command given that path has written it.
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const answer = await call('plugin:dialog|save', { options })
  if (!noDialog(answer)) return answer as string | null
  let name = (options.defaultPath ?? '').split(/[\\/]/).pop() || 'HallWerk'
  const ext = options.filters?.[0]?.extensions[0]
  if (ext && !/\.[A-Za-z0-9]+$/.test(name)) name += '.' + ext
  const r = (await fileRoute('POST', 'reserve?name=' + encodeURIComponent(name))) as { id: string; path: string }
  pending.set(r.path, { id: r.id, name })
  return r.path
}

const pending = new Map<string, { id: string; name: string }>()
const offered = new Map<string, string>()

// How a page names a saved or picked file to the lecturer: in a browser the download's
// or the picked file's name, not the process's private copy.
export function savedName(path: string): string {
  return offered.get(path) ?? pending.get(path)?.name ?? path
}

async function fileRoute(method: string, route: string, body?: Blob): Promise<unknown> {
  const res = await fetch('/ipc/files/' + route, {
    method,
    headers: { 'Content-Type': 'application/octet-stream', 'X-HallWerk-Token': bridgeToken() },
    body,
  })
  if (!res.ok) throw await res.text()
  return method === 'GET' ? await res.blob() : await res.json()
}

function pickFiles(options: OpenDialogOptions): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.multiple = !!options.multiple
    input.accept = (options.filters ?? []).flatMap((f) => f.extensions.map((x) => '.' + x)).join(',')
    input.style.display = 'none'
    document.body.appendChild(input)
    const done = (files: File[]) => {
      input.remove()
      resolve(files)
    }
    input.addEventListener('change', () => done([...(input.files ?? [])]))
    input.addEventListener('cancel', () => done([]))
    input.click()
  })
}

async function sendFile(f: File): Promise<string> {
  const path = (await fileRoute('POST', 'upload?name=' + encodeURIComponent(f.name), f)) as string
  offered.set(path, f.name)
  return path
}

// The reserved paths among a command's arguments.
function reservedIn(v: unknown, out: string[] = []): string[] {
  if (typeof v === 'string') {
    if (pending.has(v)) out.push(v)
  } else if (v && typeof v === 'object') for (const x of Object.values(v)) reservedIn(x, out)
  return out
}

async function download(path: string): Promise<void> {
  const p = pending.get(path)
  if (!p) return
  pending.delete(path)
  offered.set(path, p.name)
  const blob = (await fileRoute('GET', encodeURIComponent(p.id))) as Blob
  const url = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = url
  a.download = p.name
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(url), 60_000)
}

// Prints this window (the page shows only its print area while printing).
export async function printWindow(): Promise<void> {
  await invoke('print_window')
}
export async function printWindowPdf(path: string): Promise<void> {
  await invoke('print_window_pdf', { path })
}

// ---- events over the bridge --------------------------------------------------

const handlers = new Map<string, Set<Handler>>()
let socket: WebSocket | null = null
let ready = false
const outbox: string[] = []

function deliver(h: Handler, event: string, payload: unknown): void {
  try {
    h({ event, payload })
  } catch (e) {
    console.error(e)
  }
}

// Handlers added or removed while an event is delivered take effect from the next event.
function dispatch(event: string, payload: unknown): void {
  const set = handlers.get(event)
  if (!set?.size) return
  // A burst brings a thousand answers a second, mostly to one listener: no copy for that one.
  if (set.size === 1) {
    const [h] = set
    deliver(h, event, payload)
  } else for (const h of [...set]) deliver(h, event, payload)
}

// One socket for the page, opened at the first use and opened again after a drop (the
// process keeps no events for a page that was away).
function connect(): void {
  if (socket) return
  const scheme = globalThis.location.protocol === 'https:' ? 'wss:' : 'ws:'
  const ws = new WebSocket(`${scheme}//${globalThis.location.host}/ipc/events`)
  socket = ws
  ws.onopen = () => {
    ws.send(JSON.stringify({ token: bridgeToken(), window: label(), lists: true }))
    ready = true
    for (const m of outbox.splice(0)) ws.send(m)
  }
  // One event per frame, or a list of events that queued up in the process, in order.
  ws.onmessage = (e: MessageEvent) => {
    let data: unknown
    try {
      data = JSON.parse(String(e.data))
    } catch {
      return
    }
    for (const msg of (Array.isArray(data) ? data : [data]) as { event?: unknown; payload?: unknown }[])
      if (typeof msg?.event === 'string') dispatch(msg.event, msg.payload ?? null)
  }
  ws.onclose = () => {
    if (socket !== ws) return
    socket = null
    ready = false
    setTimeout(connect, RECONNECT_MS)
  }
}

function send(msg: object): void {
  const text = JSON.stringify(msg)
  connect()
  if (ready && socket) socket.send(text)
  else outbox.push(text)
}

// Calls `handler` with every `event` the process or another window sends; answers the
// function that stops it. The process's events carry the payloads of the contract; the
// pages' own events between windows are theirs to type.
export function listen<E extends EventName>(event: E, handler: (e: ShellEvent<Events[E]>) => void): Unlisten
export function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Unlisten
export function listen(event: string, handler: (e: ShellEvent<never>) => void): Unlisten {
  const n = native()
  if (n) return n.listen(event, handler as Handler)
  if (!handlers.has(event)) handlers.set(event, new Set())
  handlers.get(event)!.add(handler as Handler)
  connect()
  return () => void handlers.get(event)?.delete(handler as Handler)
}

// Sends an event to every window and to the process.
export function emit(event: string, payload: unknown = null): void {
  const n = native()
  if (n) return n.emit(event, payload)
  send({ event, payload })
}

// Sends an event to the window with the label `to` (and to the process).
export function emitTo(to: string, event: string, payload: unknown = null): void {
  const n = native()
  if (n) return n.emitTo(to, event, payload)
  send({ event, payload, to })
}

// The bridge as a page interface object, for the mirror frames of a page in a browser:
// they borrow it, so that their listeners live in this window's registry.
export const bridgeShell: NativeShell = {
  get label() {
    return label()
  },
  invoke: (cmd, args) => call(cmd, (args ?? {}) as object),
  listen: (event, handler) => listen(event, handler),
  emit: (event, payload) => emit(event, payload),
  emitTo: (to, event, payload) => emitTo(to, event, payload),
}

export function shareWithFrames(): void {
  const w = (globalThis as { window?: { __hwShellBridge?: NativeShell } }).window
  if (w && !native()) w.__hwShellBridge = bridgeShell
}
