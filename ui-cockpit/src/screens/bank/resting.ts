// Parts of the kept pool page that rest while it is hidden: the tree and the preview stay
// unrendered (`content-visibility: hidden`) until the page's list has had its first frame, as
// on a first visit, where they come after the list; painted in that frame, they cost it
// about a fifth more.
import { ref, type Ref } from 'vue'
import { whileShown } from '../../composables/whileShown'

// The frame after the one being drawn, once the tasks then waiting have run. A hidden window
// draws no frames, so a timer ends the wait at the latest.
export const afterFrame = () =>
  new Promise<void>((res) => {
    const late = setTimeout(res, 100)
    requestAnimationFrame(() => {
      clearTimeout(late)
      if (typeof requestIdleCallback === 'function') requestIdleCallback(() => res(), { timeout: 100 })
      else setTimeout(res, 0)
    })
  })

// True from the page's hiding until the first frame after it is shown again.
export function useResting(): Ref<boolean> {
  const resting = ref(false)
  let shows = 0
  whileShown((again) => {
    const my = ++shows
    if (again)
      void afterFrame().then(() => {
        if (my === shows) resting.value = false
      })
    return () => {
      resting.value = true
    }
  })
  return resting
}
