// Where the keyboard's focus goes when the control that held it leaves or stops taking it:
// to the screen shown, so that the next Tab starts inside it, not at the window's top.
export function screenFocusable(root: ParentNode = document, except?: string): HTMLElement | null {
  const all = Array.from(root.querySelectorAll<HTMLElement>('[data-screen]'))
  // A page kept between visits stays in the document, hidden.
  return all.find((el) => el.dataset.screen !== except && el.getClientRects().length > 0) ?? null
}

export function focusScreen(el: HTMLElement | null): boolean {
  if (!el) return false
  if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1')
  el.focus({ preventScroll: true })
  return document.activeElement === el
}

// After a navigation away from `leaving`: focuses the next screen once it is drawn, unless
// something else took the focus meanwhile. Gives up after `ms`.
export function focusNextScreen(leaving: string, ms = 3000): void {
  const end = Date.now() + ms
  const step = () => {
    const active = document.activeElement
    if (active && active !== document.body && active.isConnected && !active.closest(`[data-screen="${leaving}"]`)) return
    if (focusScreen(screenFocusable(document, leaving)) || Date.now() > end) return
    requestAnimationFrame(step)
  }
  requestAnimationFrame(step)
}
