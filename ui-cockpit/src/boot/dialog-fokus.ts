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
  // The kit marks a modal dialog on its outer element, not on the frame inside.
  const dialogs = Array.from(document.querySelectorAll('.q-dialog--modal > .q-dialog__inner, .q-dialog [role="dialog"]'))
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

// A dialog that its author did not name is named by its title, the first heading-like line
// of its card.
const TITLE = '.q-card__section.text-h6, .q-card__section .text-h6, .q-dialog__title, .q-bar .text-subtitle1, h1, h2, h3, [data-dialog-title]'
let titles = 0
export function nameDialog(dialog: Element): void {
  if (dialog.hasAttribute('aria-label') || dialog.hasAttribute('aria-labelledby')) return
  const title = dialog.querySelector<HTMLElement>(TITLE)
  if (!title || !title.textContent?.trim()) return
  if (!title.id) title.id = `hw-dialog-title-${++titles}`
  dialog.setAttribute('aria-labelledby', title.id)
}

// A dialog that names no control to start on takes the focus on its frame, where the keys do
// nothing: it goes on to the first field or choice, else to the first control.
const FIELD = 'input:not([type="hidden"]), textarea, select, [role="combobox"], [role="treeitem"], [role="checkbox"], [role="radio"], [role="option"], [role="tab"]'
export function startControl(frame: Element): HTMLElement | null {
  const list = focusables(frame)
  return list.find((el) => el.matches(FIELD)) ?? list[0] ?? null
}
export function onFrameFocus(e: FocusEvent): void {
  const el = e.target
  if (!(el instanceof HTMLElement) || !el.classList.contains('q-dialog__inner')) return
  // Only a dialog being opened: a click on the frame's empty part later leaves the focus there.
  if (el.dataset.hwStarted) return
  el.dataset.hwStarted = '1'
  startControl(el)?.focus({ preventScroll: true })
}

export default function dialogFokus(): void {
  document.addEventListener('keydown', onTab, true)
  document.addEventListener('focusin', onFrameFocus, true)
  if (typeof MutationObserver === 'undefined') return
  // Dialogs live in portals, children of the body: only those are watched, not the pages.
  new MutationObserver((records) => {
    for (const r of records)
      r.addedNodes.forEach((n) => {
        if (!(n instanceof HTMLElement) || !n.id.startsWith('q-portal--dialog')) return
        const name = () => n.querySelectorAll('.q-dialog[role="dialog"]').forEach(nameDialog)
        name()
        new MutationObserver(name).observe(n, { childList: true, subtree: true })
      })
  }).observe(document.body, { childList: true })
}
