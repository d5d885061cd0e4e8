// One tooltip for many elements, moved to the one pointed at: an element carries its text in
// `data-tip` (and `data-tip-wide` for a long one that wraps), so that nothing is set up per
// element. The owner listens with `over` and `out` on the elements' common box.
import { nextTick, ref } from 'vue'

export function useMovingTip(box: () => HTMLElement | null | undefined) {
  const tip = ref<{ open: boolean; el: HTMLElement | null; text: string; wide: boolean }>({ open: false, el: null, text: '', wide: false })
  function over(e: MouseEvent) {
    const el = (e.target as Element).closest?.<HTMLElement>('[data-tip]')
    if (!el || !box()?.contains(el) || (el === tip.value.el && tip.value.open)) return
    tip.value = { open: false, el, text: el.dataset.tip ?? '', wide: el.hasAttribute('data-tip-wide') }
    void nextTick(() => {
      if (tip.value.el === el && el.isConnected) tip.value.open = true
    })
  }
  function out(e: MouseEvent) {
    const el = tip.value.el
    if (!el || (e.target as Element).closest?.('[data-tip]') !== el) return
    const to = e.relatedTarget as Node | null
    if (to && el.contains(to)) return
    tip.value.open = false
  }
  return { tip, over, out }
}
