// Keeps the keyboard inside an open dialog and gives the focus back when it closes.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

export function useFocusTrap(root: Ref<HTMLElement | null>): void {
  let before: Element | null = null
  const visible = () =>
    Array.from(root.value?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? []).filter((el) => el.offsetParent !== null || el === document.activeElement)
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Tab') return
    const list = visible()
    if (!list.length) return
    const i = list.indexOf(document.activeElement as HTMLElement)
    const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : i === list.length - 1 ? 0 : i + 1
    e.preventDefault()
    list[next].focus()
  }
  onMounted(() => {
    before = document.activeElement
    visible()[0]?.focus()
    root.value?.addEventListener('keydown', onKey)
  })
  onBeforeUnmount(() => {
    root.value?.removeEventListener('keydown', onKey)
    if (before instanceof HTMLElement) before.focus()
  })
}
