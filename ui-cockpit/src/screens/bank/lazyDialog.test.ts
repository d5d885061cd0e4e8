import { describe, expect, it } from 'vitest'
import { effectScope, ref, watch } from 'vue'
import { lazyDialog } from './lazyDialog'

// Lets the scheduler run every queued job and tick.
const settle = () => new Promise((res) => setTimeout(res, 0))

describe('lazyDialog', () => {
  it('makes the dialog closed on its first opening, so that a watcher made with it sees it open', async () => {
    const scope = effectScope()
    const open = ref(false)
    const seen: boolean[] = []
    let made = false
    scope.run(() => {
      const d = lazyDialog(open)
      // Stands in for the dialog's own setup: its watcher exists from when it is made.
      watch(
        () => d.made,
        (m) => {
          if (m && !made) {
            made = true
            expect(d.shown).toBe(false)
            watch(() => d.shown, (v) => seen.push(v))
          }
        },
        { flush: 'sync' },
      )
      expect(d.made).toBe(false)
      open.value = true
    })
    await settle()
    expect(made).toBe(true)
    expect(seen).toEqual([true])
    // Closed and opened again, it follows at once.
    open.value = false
    await settle()
    open.value = true
    await settle()
    expect(seen).toEqual([true, false, true])
    scope.stop()
  })
})
