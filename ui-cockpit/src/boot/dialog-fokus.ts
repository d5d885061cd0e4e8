// Tab and Shift+Tab stay inside the topmost modal dialog.
const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]'

export function focusables(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled) return false
    if (el.getClientRects().length === 0) return false
    return getComputedStyle(el).visibility !== 'hidden'
  })
}

export function onTab(e: KeyboardEvent): void {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return
  const dialogs = Array.from(document.querySelectorAll('.q-dialog__inner--modal, .q-dialog [role="dialog"]'))
  const top = dialogs[dialogs.length - 1]
  const active = document.activeElement
  if (!top || !active || !top.contains(active)) return
  const list = focusables(top)
  if (!list.length) return
  const first = list[0]
  const last = list[list.length - 1]
  if (!e.shiftKey && active === last) {
    e.preventDefault()
    first.focus()
  } else if (e.shiftKey && active === first) {
    e.preventDefault()
    last.focus()
  }
}

export default function dialogFokus(): void {
  document.addEventListener('keydown', onTab, true)
}
