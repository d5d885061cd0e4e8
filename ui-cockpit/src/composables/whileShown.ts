// Work a page does only while it is on screen: started when it is mounted or shown again
// from the layout's kept pages, stopped when it is hidden there or unmounted, so that nothing
// of it runs behind another page. `again` is true from the second showing on.
import { inject, onBeforeUnmount, onMounted, watch, type InjectionKey, type Ref } from 'vue'

// Whether the kept page around a component is the one shown (see layouts/KeptPage.vue).
export const keptShown: InjectionKey<Readonly<Ref<boolean>>> = Symbol('keptShown')

export function whileShown(start: (again: boolean) => (() => void) | void): void {
  let stop: (() => void) | null = null
  let on = false
  let shows = 0
  // Mounted while shown and then shown again: it starts once.
  const up = () => {
    if (on) return
    on = true
    stop = start(shows++ > 0) || null
  }
  const down = () => {
    if (!on) return
    on = false
    const s = stop
    stop = null
    s?.()
  }
  const kept = inject(keptShown, null)
  onMounted(() => {
    if (!kept || kept.value) up()
  })
  if (kept) watch(kept, (shown) => (shown ? up() : down()))
  onBeforeUnmount(down)
}
