// A text cut short (ellipsis or line clamp) shows its whole text as a tip after 350 ms.
import { projectionRoute } from '../frame/window'

export const DELAY_MS = 350

export function isCut(el: HTMLElement): boolean {
  const s = getComputedStyle(el)
  if (s.textOverflow === 'ellipsis' && el.scrollWidth - el.clientWidth > 1) return true
  const clamp = s.getPropertyValue('-webkit-line-clamp')
  return !!clamp && clamp !== 'none' && el.scrollHeight - el.clientHeight > 1
}

// The hovered element or one of its three nearest ancestors, stopping at the body.
export function cutElement(start: Element | null): HTMLElement | null {
  let el = start
  for (let i = 0; i < 4 && el && el !== document.body; i++, el = el.parentElement) {
    if (el instanceof HTMLElement && isCut(el)) return el
  }
  return null
}

export default function kuerzung(): void {
  if (projectionRoute()) return
  let current: HTMLElement | null = null
  let tip: HTMLElement | null = null
  let timer: ReturnType<typeof setTimeout> | null = null

  const hide = () => {
    if (timer) clearTimeout(timer)
    timer = null
    tip?.remove()
    tip = null
  }
  const reset = () => {
    hide()
    current = null
  }
  const show = (el: HTMLElement) => {
    const text = (el.innerText ?? el.textContent ?? '').replace(/\s+/g, ' ').trim()
    if (!text || !el.isConnected) return
    const t = document.createElement('div')
    t.className = 'hw-kurz-tip'
    t.setAttribute('role', 'tooltip')
    t.textContent = text
    t.style.maxWidth = `${Math.min(520, window.innerWidth - 8)}px`
    document.body.appendChild(t)
    const r = el.getBoundingClientRect()
    const h = t.getBoundingClientRect().height
    const w = t.getBoundingClientRect().width
    const otherTip = document.querySelector('.q-tooltip') !== null
    let top = r.bottom + 6
    if (otherTip || top + h > window.innerHeight - 4) top = Math.max(4, r.top - 6 - h)
    const left = Math.max(4, Math.min(r.left, window.innerWidth - 4 - w))
    t.style.top = `${top}px`
    t.style.left = `${left}px`
    tip = t
  }

  document.addEventListener('mouseover', (e) => {
    const el = cutElement(e.target as Element | null)
    if (el === current) return
    hide()
    current = el
    if (!el || el.closest('[data-kurz-aus]')) return
    timer = setTimeout(() => {
      timer = null
      if (current === el) show(el)
    }, DELAY_MS)
  })
  for (const ev of ['mousedown', 'keydown', 'wheel']) document.addEventListener(ev, reset, true)
  window.addEventListener('scroll', reset, true)
  document.documentElement.addEventListener('mouseleave', reset)
  window.addEventListener('blur', reset)
}
