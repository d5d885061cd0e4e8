// The pool's rows are plain elements dressed in the kit's classes: a row of buttons, badges,
// a checkbox and tooltips as components cost more than the rest of the page together. The
// page listens once on the table and finds the row and the action from data attributes; these
// helpers give the buttons and the checkbox the kit's looks and keys.

// 'sym_r_edit' → the rounded symbol font and its ligature, as the kit's icon set maps it.
export const iconName = (name: string) => name.replace(/^sym_r_/, '')

export function btnClass(color?: string, disabled = false): string {
  return (
    'q-btn q-btn-item non-selectable no-outline q-btn--flat q-btn--round' +
    (color ? ` text-${color}` : '') +
    (disabled ? ' disabled' : ' q-btn--actionable q-focusable q-hoverable') +
    ' q-btn--dense'
  )
}

export const isPressKey = (e: KeyboardEvent) => e.keyCode === 13 || e.keyCode === 32

// The kit's ripple of a round button, from its centre.
export function ripple(el: HTMLElement) {
  const node = document.createElement('span')
  const inner = document.createElement('span')
  const { width, height } = el.getBoundingClientRect()
  const d = Math.sqrt(width * width + height * height)
  const x = `${(width - d) / 2}px`
  const y = `${(height - d) / 2}px`
  inner.className = 'q-ripple__inner'
  Object.assign(inner.style, { height: `${d}px`, width: `${d}px`, transform: `translate3d(${x},${y},0) scale3d(.2,.2,1)`, opacity: '0' })
  node.className = 'q-ripple'
  node.setAttribute('dir', 'ltr')
  node.appendChild(inner)
  el.appendChild(node)
  setTimeout(() => {
    inner.classList.add('q-ripple__inner--enter')
    inner.style.transform = `translate3d(${x},${y},0) scale3d(1,1,1)`
    inner.style.opacity = '0.2'
    setTimeout(() => {
      inner.classList.remove('q-ripple__inner--enter')
      inner.classList.add('q-ripple__inner--leave')
      inner.style.opacity = '0'
      setTimeout(() => node.remove(), 275)
    }, 250)
  }, 50)
}

// A button pressed with the mouse hands its focus to its inner helper, so that it shows no
// focus tint afterwards; Enter and Space act on release, as the kit's buttons do.
export function pressButtons(root: () => HTMLElement | null | undefined) {
  let keyTarget: HTMLElement | null = null
  const button = (e: Event) => (e.target as Element | null)?.closest?.<HTMLElement>('button[data-act]:not([disabled])') ?? null
  function mousedown(e: MouseEvent) {
    const b = button(e)
    if (!b || e.button !== 0) return
    b.classList.add('q-btn--active')
    const up = () => {
      document.removeEventListener('mouseup', up, true)
      b.classList.remove('q-btn--active')
      const helper = b.querySelector<HTMLElement>('.q-focus-helper')
      if (helper && document.activeElement !== helper) {
        helper.setAttribute('tabindex', '-1')
        helper.focus()
      }
    }
    document.addEventListener('mouseup', up, true)
  }
  function keydown(e: KeyboardEvent) {
    const b = button(e)
    if (!b || !isPressKey(e)) return
    e.preventDefault()
    e.stopPropagation()
    if (keyTarget === b) return
    keyTarget = b
    b.classList.add('q-btn--active')
    const done = (k: Event) => {
      document.removeEventListener('keyup', done, true)
      b.removeEventListener('blur', done, true)
      b.classList.remove('q-btn--active')
      keyTarget = null
      if (k.type === 'keyup' && isPressKey(k as KeyboardEvent) && root()?.contains(b)) {
        k.preventDefault()
        k.stopPropagation()
        b.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
      }
    }
    document.addEventListener('keyup', done, true)
    b.addEventListener('blur', done, true)
  }
  return { mousedown, keydown }
}
