// Before the cockpit boots: while the process still opens (migrates, lifts) an older
// database, a small view of its own shows how far it is; the boot waits until every
// command answers. A start without it answers `start_stand` ready at once (or not at all,
// when the shell has no such state), and nothing is shown.
import { createApp, reactive } from 'vue'
import { startStand } from '@hallwerk/client/app'
import { inFrame, queryHas } from '../frame/window'
import StartFortschritt from './StartFortschritt.vue'
import type { Stand } from './stand'

const POLL_MS = 250

async function ask(): Promise<Stand | null> {
  try {
    return await startStand()
  } catch {
    return null
  }
}

// Asks until the process is ready. Nothing is shown when the first answer is ready or
// missing (no state of that name: a start that did not wait for the store); otherwise
// `show` hears every answer from the first on (null: none came) until one is ready.
export async function untilReady(
  next: () => Promise<Stand | null>,
  show: (s: Stand | null) => void,
  pause: () => Promise<void>,
): Promise<void> {
  const first = await next()
  if (first === null || first.bereit) return
  show(first)
  for (;;) {
    await pause()
    const s = await next()
    show(s)
    if (s?.bereit) return
  }
}

export async function awaitStart(host: HTMLElement): Promise<void> {
  // The stub's pages have no process behind them; a mirror frame's top window waited, and
  // the frame has no page interface of its own before its boot borrows the top's.
  if (queryHas('stub') || inFrame()) return
  let state: { stand: Stand; lost: boolean } | null = null
  let done: () => void = () => undefined
  await untilReady(
    ask,
    (s) => {
      if (state === null && s !== null) {
        state = reactive({ stand: s, lost: false })
        const el = document.createElement('div')
        host.appendChild(el)
        const view = createApp(StartFortschritt, { state })
        view.mount(el)
        done = () => {
          view.unmount()
          el.remove()
        }
      } else if (state !== null) {
        state.lost = s === null
        if (s !== null) state.stand = s
      }
    },
    () => new Promise((r) => setTimeout(r, POLL_MS)),
  )
  done()
}
