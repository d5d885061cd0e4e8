// Before the cockpit boots: while the process still opens (migrates, lifts) an older
// database, a small view of its own shows how far it is; the boot waits until every
// command answers. A start without it answers `start_stand` ready at once (or not at all,
// when the shell has no such state), and nothing is shown.
import { createApp, reactive } from 'vue'
import type { CommandResult } from '@hallwerk/bridge'
import { startStand } from '@hallwerk/client/app'
import { queryHas } from '../frame/window'
import StartFortschritt from './StartFortschritt.vue'

export type Stand = CommandResult<'start_stand'>

const POLL_MS = 250

// The figure the view shows: a share of the phase in whole percent, or null.
export function percent(s: Stand): number | null {
  if (s.total <= 0) return null
  return Math.min(100, Math.floor((s.done * 100) / s.total))
}

async function ask(): Promise<Stand | null> {
  try {
    return await startStand()
  } catch {
    return null
  }
}

export async function awaitStart(host: HTMLElement): Promise<void> {
  if (queryHas('stub')) return // the stub's pages have no process behind them
  const first = await ask()
  if (first === null || first.bereit) return
  const state = reactive({ stand: first as Stand, lost: false })
  const el = document.createElement('div')
  host.appendChild(el)
  const view = createApp(StartFortschritt, { state })
  view.mount(el)
  try {
    for (;;) {
      await new Promise((r) => setTimeout(r, POLL_MS))
      const s = await ask()
      state.lost = s === null
      if (s === null) continue
      state.stand = s
      if (s.bereit) return
    }
  } finally {
    view.unmount()
    el.remove()
  }
}
