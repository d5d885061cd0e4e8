// Keyboard and scrolling helpers of the list pages.
import { nextTick } from 'vue'
import { whileShown } from '../composables/whileShown'

const SELECTED_ROW = '.hw-selected, tr.selected'

// Keys typed into a field belong to the field; with a dialog or menu open they belong to it.
function keysBusy(): boolean {
  const el = globalThis.document?.activeElement as HTMLElement | null | undefined
  if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable || el.closest?.('.q-field'))) return true
  return !!globalThis.document?.querySelector('.q-dialog, .q-menu')
}

export function rowNavKey<T extends { id: unknown }>(
  e: Pick<KeyboardEvent, 'key' | 'shiftKey' | 'preventDefault'>,
  rows: readonly T[],
  selectedId: unknown,
  select: (row: T) => void,
  move?: (delta: 1 | -1) => void,
): boolean {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return false
  if (keysBusy()) return false
  const delta = e.key === 'ArrowDown' ? 1 : -1
  if (e.shiftKey) {
    if (!move) return false
    e.preventDefault()
    move(delta)
    return true
  }
  if (!rows.length) return false
  e.preventDefault()
  const at = rows.findIndex((r) => r.id === selectedId)
  const target = at < 0 ? 0 : Math.min(rows.length - 1, Math.max(0, at + delta))
  if (target === at) return false
  select(rows[target])
  // The row of the page shown, not of a kept page out of sight.
  void nextTick(() =>
    Array.from(globalThis.document?.querySelectorAll(SELECTED_ROW) ?? [])
      .find((el) => !el.closest('.hw-kept--away'))
      ?.scrollIntoView({ block: 'nearest' }),
  )
  return true
}

// Arrow Up and Down move the selection of a list page while it is shown; Shift with them
// moves the selected row itself where the page offers that.
export function useRowNav<T extends { id: unknown }>(
  rows: () => readonly T[],
  selectedId: () => unknown,
  select: (row: T) => void,
  move?: (delta: 1 | -1) => void,
) {
  const onKey = (e: KeyboardEvent) => void rowNavKey(e, rows(), selectedId(), select, move)
  whileShown(() => {
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  })
  return {
    // After a choice in a select or tree picker the arrow keys go back to the list.
    blurPicker() {
      void nextTick(() => {
        const el = globalThis.document?.activeElement as HTMLElement | null
        if (el?.closest?.('.q-select, .hw-baum-auswahl')) el.blur()
      })
    },
  }
}

// Brings a section that starts near the window's bottom edge up to the top of the view.
export function zeigeBereich(element: Element | null | undefined, opts: { sanft?: boolean } = {}): void {
  if (!element) return
  const top = element.getBoundingClientRect().top
  if (top < window.innerHeight - 160) return
  element.scrollIntoView({ block: 'start', behavior: opts.sanft === false ? 'auto' : 'smooth' })
}
