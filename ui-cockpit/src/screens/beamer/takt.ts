// The 500 ms tick a page that embeds mirrors shares with them, so that every countdown on
// the screen moves in step and hidden frames run no timers of their own.

export interface SpiegelTakt {
  abonniere(cb: () => void): () => void
}

type TaktHost = { __hwSpiegelTakt?: SpiegelTakt }

export const TAKT_MS = 500

export function callAll(subs: Set<() => void>): void {
  for (const cb of [...subs]) {
    try {
      cb()
    } catch {
      subs.delete(cb)
    }
  }
}

// Runs only while someone listens.
export function createTakt(
  every: (f: () => void, ms: number) => unknown = setInterval,
  stop: (h: any) => void = clearInterval,
): SpiegelTakt & { size(): number } {
  const subs = new Set<() => void>()
  let handle: unknown = null
  const halt = () => {
    if (handle !== null && subs.size === 0) {
      stop(handle)
      handle = null
    }
  }
  return {
    abonniere(cb) {
      subs.add(cb)
      if (handle === null)
        handle = every(() => {
          callAll(subs)
          halt()
        }, TAKT_MS)
      return () => {
        subs.delete(cb)
        halt()
      }
    },
    size: () => subs.size,
  }
}

// The window's tick, created on first use.
export function windowTakt(host: TaktHost = globalThis as TaktHost): SpiegelTakt {
  if (!host.__hwSpiegelTakt) host.__hwSpiegelTakt = createTakt()
  return host.__hwSpiegelTakt
}

// The tick of the parent page, for a mirror frame; none when it cannot be read.
export function parentTakt(): SpiegelTakt | null {
  try {
    const w = globalThis.window
    if (!w || w.parent === w) return null
    return (w.parent as unknown as TaktHost).__hwSpiegelTakt ?? null
  } catch {
    return null
  }
}
