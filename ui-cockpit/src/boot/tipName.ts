// An icon-only control's name for a screen reader is the text its tooltip shows: the
// tooltip's text becomes the control's `aria-label`, in whatever language it is drawn.
import { type VNode, type VNodeArrayChildren } from 'vue'

const NAMED_BY_TIP = 'data-tip-name'
const CONTROL = 'button, a, input, [role="button"], [role="link"], [role="checkbox"], [role="switch"], [role="menuitem"], [role="tab"], [role="radio"]'

// The text a slot's vnodes would draw; components are skipped (their text is not known here).
export function vnodeText(nodes: VNodeArrayChildren | VNode | string | undefined | null | boolean | number): string {
  if (nodes == null || typeof nodes === 'boolean') return ''
  if (typeof nodes === 'string' || typeof nodes === 'number') return String(nodes)
  if (Array.isArray(nodes)) return nodes.map((n) => vnodeText(n as VNode)).join('')
  const c = nodes.children
  if (typeof c === 'string') return c
  if (Array.isArray(c)) return vnodeText(c)
  return ''
}

// Text of the control a user sees, leaving out icons (their ligature is no text).
export function visibleText(el: Element): string {
  let out = ''
  const walk = (n: Node) => {
    if (n.nodeType === Node.TEXT_NODE) out += n.textContent ?? ''
    else if (n instanceof Element && n.getAttribute('aria-hidden') !== 'true' && !n.classList.contains('q-icon')) n.childNodes.forEach(walk)
  }
  el.childNodes.forEach(walk)
  return out.trim()
}

// The element a tooltip anchors to: the marker's parent, past a button's inner content.
export function tipAnchor(marker: Node | null | undefined): HTMLElement | null {
  let el = marker?.parentElement ?? null
  while (el?.classList.contains('q-anchor--skip')) el = el.parentElement
  return el
}

// Names the control by its tip unless its author named it or it shows a text of its own.
export function nameByTip(anchor: HTMLElement | null, tip: string): void {
  if (!anchor || !anchor.matches(CONTROL)) return
  const text = tip.replace(/\s+/g, ' ').trim()
  const ours = anchor.hasAttribute(NAMED_BY_TIP)
  if (!ours && (anchor.hasAttribute('aria-label') || anchor.hasAttribute('aria-labelledby'))) return
  if (!text || visibleText(anchor)) {
    if (ours) {
      anchor.removeAttribute('aria-label')
      anchor.removeAttribute(NAMED_BY_TIP)
    }
    return
  }
  anchor.setAttribute('aria-label', text)
  anchor.setAttribute(NAMED_BY_TIP, '')
}
