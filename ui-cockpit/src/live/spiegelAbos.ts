// Event subscriptions of mirror frames. A mirror (the beamer page in an iframe) listens
// through its top window's page interface; the top window keeps the subscriptions per frame
// here, so that a frame that goes away takes all of its subscriptions with it, also those
// the shell confirms only after the frame is gone.
import { listen as shellListen, type ShellEvent, type Unlisten } from '@hallwerk/ui-common/shell'

type Handler = (e: ShellEvent<any>) => void

export interface SpiegelAbos {
  listen(win: object, event: string, handler: Handler): Promise<Unlisten>
  raeume(win: object): void
  offen(): number
}

type WithRegistry = { __hwSpiegelAbos?: SpiegelAbos; parent?: unknown; addEventListener?: Window['addEventListener'] }

export function createSpiegelAbos(listen: (event: string, handler: Handler) => Unlisten | Promise<Unlisten> = shellListen): SpiegelAbos {
  const open = new Map<object, Set<Unlisten>>()
  // Frames already cleaned up: a confirmation arriving later is ended at once.
  const zu = new WeakSet<object>()
  return {
    async listen(win, event, handler) {
      const stop = await listen(event, handler)
      if (zu.has(win)) {
        stop()
        return () => {}
      }
      let abos = open.get(win)
      if (!abos) open.set(win, (abos = new Set()))
      const set = abos
      set.add(stop)
      return () => {
        if (set.delete(stop)) stop()
      }
    },
    raeume(win) {
      zu.add(win)
      const abos = open.get(win)
      open.delete(win)
      for (const stop of abos ?? []) {
        try {
          stop()
        } catch {
          /* the shell is gone with the frame */
        }
      }
    },
    offen() {
      let n = 0
      for (const abos of open.values()) n += abos.size
      return n
    },
  }
}

function ownWindow(): WithRegistry | undefined {
  return (globalThis as { window?: WithRegistry }).window
}

// The registry of the parent window when this page runs in a frame that can read it.
function parentRegistry(): SpiegelAbos | undefined {
  const w = ownWindow()
  try {
    const p = w?.parent as WithRegistry | undefined
    if (!p || p === w) return undefined
    return p.__hwSpiegelAbos
  } catch {
    return undefined
  }
}

let cleanupHooked = false

// Listens to a window event: in a mirror frame through the parent's registry, else directly.
// A top window creates its own registry for the frames it will embed.
export async function listenLive<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<Unlisten> {
  const w = ownWindow()
  const parent = parentRegistry()
  if (parent && w) {
    if (!cleanupHooked) {
      cleanupHooked = true
      w.addEventListener?.('pagehide', () => parent.raeume(w))
    }
    return parent.listen(w, event, handler as Handler)
  }
  if (w && !w.__hwSpiegelAbos) w.__hwSpiegelAbos = createSpiegelAbos()
  return shellListen(event, handler as Handler)
}

// Ends every subscription of one mirror frame (the embedding component calls it on unmount).
export function raeumeSpiegel(frame: object): void {
  ownWindow()?.__hwSpiegelAbos?.raeume(frame)
}
