// The release switch for newer features, fixed at build time, and the workflow help's state.
import { ref } from 'vue'
import type { QuestionType } from '@hallwerk/bridge'
import freigabe from './freigabe.json'
import { usePref } from '../prefs/usePrefs'

export const neueFunktionen: boolean = freigabe.neueFunktionen

const GATED = new Set<string>(['scale', 'wordcloud', 'hotspot'] satisfies QuestionType[])

export function isTypeReleased(type: string, on: boolean = neueFunktionen): boolean {
  return on || !GATED.has(type)
}

const BLOCK_OPEN = /^[ \t]*<!-- neu -->[ \t]*$/
const BLOCK_CLOSE = /^[ \t]*<!-- \/neu -->[ \t]*$/
const INLINE = /<!-- neu -->([\s\S]*?)(?:<!-- sonst -->([\s\S]*?))?<!-- \/neu -->/g

// Markdown with its sections marked as new: kept without the markers while the switch is on,
// dropped (or replaced by their "sonst" text) while it is off.
export function filterReleased(markdown: string, on: boolean = neueFunktionen): string {
  const out: string[] = []
  let inBlock = false
  for (const line of markdown.split('\n')) {
    if (!inBlock && BLOCK_OPEN.test(line)) {
      inBlock = true
      continue
    }
    if (inBlock && BLOCK_CLOSE.test(line)) {
      inBlock = false
      continue
    }
    if (inBlock && !on) continue
    out.push(line.replace(INLINE, (_m, a: string, b: string | undefined) => (on ? a : (b ?? ''))))
  }
  return out.join('\n')
}

// The workflow help of this window: closed at start, at the topic "start".
const open = ref(false)
const topic = ref('start')

export function useWorkflowHelp() {
  const done = usePref('onboarding.done')
  return {
    open,
    topic,
    zeigen(t = 'start') {
      topic.value = t
      open.value = true
    },
    beenden() {
      done.value = true
      open.value = false
    },
    // Called once by the frame at start; `einladen` opens the first-question assistant with
    // its invitation. Not in stub mode and not once the user has seen it.
    beimStart(einladen: () => void) {
      if (new URLSearchParams(globalThis.location?.search ?? '').has('stub')) return
      if (done.value) return
      einladen()
    },
  }
}
