// A dialog's action runs once at a time: a double-click, or Enter and a click, on a dialog
// whose command is still under way must not send it again (a second course, a second
// section). A failed run frees the action, so the dialog stays usable.
import { ref, type Ref } from 'vue'

export interface Einmal {
  laeuft: Ref<boolean>
  einmal<A extends unknown[]>(fn: (...args: A) => unknown): (...args: A) => Promise<void>
}

export function useEinmal(): Einmal {
  const laeuft = ref(false)
  const einmal =
    <A extends unknown[]>(fn: (...args: A) => unknown) =>
    async (...args: A): Promise<void> => {
      if (laeuft.value) return
      laeuft.value = true
      try {
        await fn(...args)
      } finally {
        laeuft.value = false
      }
    }
  return { laeuft, einmal }
}
