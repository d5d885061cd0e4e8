import { inFrame, projectionRoute, queryGet, queryHas } from '../frame/window'
import { EXPERT_KEY, readRaw, remove } from '../frame/stored'
import { reloadExperte, setExperte } from '../frame/expert'

// Older builds kept the opposite flag for the live page only; it becomes expert mode.
export function migrateModeKeys(): void {
  if (readRaw('live.simpleView') === '0') setExperte(true)
  remove('live.simpleView')
  remove('live.viewHintSeen')
}

export default function modus(): void {
  if (inFrame() || projectionRoute()) return
  try {
    migrateModeKeys()
    if (queryHas('stub') && queryHas('experte')) setExperte(queryGet('experte') !== '0')
    reloadExperte()
    window.addEventListener('storage', (e) => {
      if (e.key === null || e.key === EXPERT_KEY) reloadExperte()
    })
  } catch {
    /* no storage: simple mode */
  }
}
