// Long tables of the statistics are drawn with their first rows at once and whole once the
// browser has painted those: a tab's first view waits only for the rows in sight, not for
// the hundreds below them.
import { ref, watch, type Ref, type WatchSource } from 'vue'

export const FIRST_ROWS = 30

// False from each change of `source` until the frame after it has been painted.
export function useWholeAfterPaint(source: WatchSource): Ref<boolean> {
  const whole = ref(false)
  let turn = 0
  watch(
    source,
    () => {
      const mine = ++turn
      whole.value = false
      requestAnimationFrame(() => setTimeout(() => mine === turn && (whole.value = true)))
    },
    { immediate: true },
  )
  return whole
}

export const firstRows = <T>(rows: readonly T[], whole: boolean): readonly T[] => (whole ? rows : rows.slice(0, FIRST_ROWS))
