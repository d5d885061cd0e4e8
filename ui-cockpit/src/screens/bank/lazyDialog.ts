// A dialog of the pool page or its topic tree set up the first time it is asked for: made at
// once, their dialogs would be set up again on every visit, before the list. It is made closed and
// opened a tick later, so that its own watchers see the opening as they would have.
import { nextTick, reactive, watch, type Ref } from 'vue'

export function lazyDialog(open: Ref<boolean>): { readonly made: boolean; readonly shown: boolean } {
  const state = reactive({ made: open.value, shown: open.value })
  watch(open, (v) => {
    if (v && !state.made) {
      state.made = true
      void nextTick(() => (state.shown = open.value))
    } else state.shown = v
  })
  return state
}
