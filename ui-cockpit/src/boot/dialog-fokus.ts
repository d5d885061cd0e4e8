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

export default function dialogFokus(): void {
  document.addEventListener('keydown', onTab, true)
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
