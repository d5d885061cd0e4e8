// Simple and expert mode. Simple mode (the default) shows what questions, playlist and
// session need; pages hide the rest while `einfach` is true.
import { computed } from 'vue'
import { reloadPref, usePref } from '../prefs/usePrefs'

let following = false

// Another window switched the mode: take it over without writing it back.
function followOtherWindows(): void {
  if (following) return
  following = true
  try {
    globalThis.window?.addEventListener?.('storage', (e: StorageEvent) => {
      if (e.key === null || e.key === 'ui.experte') reloadPref('ui.experte')
    })
  } catch {
    /* no window: nothing to follow */
  }
}

export function useModus() {
  const experte = usePref('ui.experte')
  followOtherWindows()
  const einfach = computed(() => !experte.value)
  return {
    experte,
    einfach,
    umschalten() {
      experte.value = !experte.value
    },
  }
}
