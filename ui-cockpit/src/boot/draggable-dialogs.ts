// Dialogs move by their header and always stay reachable: 60 px of the card stay inside
// the window on either side, and its header between the top and 60 px above the bottom.
export const KEEP = 60

const HEADER = '.q-dialog .q-card > .q-card__section:first-child, .q-dialog .q-card > .q-card__section.bg-primary'
const CONTROL =
  'button, a, input, textarea, select, label, .q-btn, .q-field, .q-toggle, .q-checkbox, .q-radio, [role="switch"], [role="checkbox"], [role="radio"]'

export interface Box {
  left: number
  top: number
  width: number
}

// The offset that keeps a card whose untranslated box is `base` within the window.
export function clampOffset(base: Box, dx: number, dy: number, winW: number, winH: number): [number, number] {
  const minX = KEEP - (base.left + base.width)
  const maxX = winW - KEEP - base.left
  const minY = -base.top
  const maxY = winH - KEEP - base.top
  const x = Math.min(Math.max(dx, minX), Math.max(minX, maxX))
  const y = Math.min(Math.max(dy, minY), Math.max(minY, maxY))
  return [x, y]
}

const offset = (card: HTMLElement): [number, number] => [Number(card.dataset.dragX ?? 0) || 0, Number(card.dataset.dragY ?? 0) || 0]

function place(card: HTMLElement, x: number, y: number): void {
  card.dataset.dragX = String(x)
  card.dataset.dragY = String(y)
  card.style.transform = `translate(${x}px, ${y}px)`
}

function baseBox(card: HTMLElement): Box {
  const r = card.getBoundingClientRect()
  const [x, y] = offset(card)
  return { left: r.left - x, top: r.top - y, width: r.width }
}

function reclamp(card: HTMLElement): void {
  if (card.dataset.dragX === undefined) return
  const [x, y] = offset(card)
  const [nx, ny] = clampOffset(baseBox(card), x, y, window.innerWidth, window.innerHeight)
  if (nx !== x || ny !== y) place(card, nx, ny)
}

export default function draggableDialogs(): void {
  const moved = new Set<HTMLElement>()
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver((es) => es.forEach((e) => reclamp(e.target as HTMLElement))) : null

  document.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return
    const target = e.target as Element | null
    const header = target?.closest?.(HEADER) as HTMLElement | null
    if (!header || target!.closest(CONTROL)) return
    const card = header.closest('.q-card') as HTMLElement | null
    if (!card || card.closest('.q-dialog__inner--maximized')) return
    e.preventDefault()
    const base = baseBox(card)
    const [sx, sy] = offset(card)
    const px = e.clientX
    const py = e.clientY
    try {
      header.setPointerCapture(e.pointerId)
    } catch {
      /* capture is a nicety */
    }
    const move = (m: PointerEvent) => {
      const [x, y] = clampOffset(base, sx + m.clientX - px, sy + m.clientY - py, window.innerWidth, window.innerHeight)
      place(card, x, y)
    }
    const end = () => {
      header.removeEventListener('pointermove', move)
      header.removeEventListener('pointerup', end)
      header.removeEventListener('pointercancel', end)
    }
    header.addEventListener('pointermove', move)
    header.addEventListener('pointerup', end)
    header.addEventListener('pointercancel', end)
    if (!moved.has(card)) {
      moved.add(card)
      observer?.observe(card)
    }
  })
  window.addEventListener('resize', () => {
    for (const card of [...moved]) {
      if (!card.isConnected) {
        moved.delete(card)
        observer?.unobserve(card)
      } else reclamp(card)
    }
  })
}
