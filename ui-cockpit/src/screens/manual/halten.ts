// Keeps a chapter heading in place while pictures above it load: every 120 ms for up to 4 s,
// until the user scrolls, clicks, types or touches, or the caller stops it.
export const HALTEN_MS = 120
export const HALTEN_BIS_MS = 4000
const EINGRIFFE = ['wheel', 'mousedown', 'keydown', 'touchstart'] as const

export function festhalten(ziel: () => HTMLElement | null, fenster: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
  const start = Date.now()
  let timer: ReturnType<typeof setInterval> | null = null
  const stop = () => {
    if (timer) clearInterval(timer)
    timer = null
    for (const e of EINGRIFFE) fenster.removeEventListener(e, stop, true)
  }
  const zeigen = () => {
    if (Date.now() - start > HALTEN_BIS_MS) return stop()
    ziel()?.scrollIntoView({ block: 'start' })
  }
  for (const e of EINGRIFFE) fenster.addEventListener(e, stop, true)
  zeigen()
  timer = setInterval(zeigen, HALTEN_MS)
  return stop
}
