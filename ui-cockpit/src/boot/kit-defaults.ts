// Uniform dialog buttons and dense select lists across the cockpit, named for assistive technology.
import { getCurrentInstance, nextTick, onBeforeUnmount, onMounted, watchEffect, type SetupContext, type VNode } from 'vue'
import { Dialog, QMenu, QScrollArea, QSelect, QTooltip, type QDialogOptions } from 'quasar'
import { nameByTip, tipAnchor, visibleText, vnodeText } from './tipName'
import { i18n } from '../i18n'
import type { BootContext } from './run'

type BtnOpts = Record<string, unknown>

// OK: primary unless the caller names a colour, always raised and filled; cancel: flat in
// the dark colour. Both in capitals, whatever the caller asked for.
export function uniformButtons(opts: QDialogOptions): QDialogOptions {
  if ((opts as { component?: unknown }).component) return opts
  const out: QDialogOptions = { ...opts }
  // The dialog's name for assistive technology is its title: the kit gives it none.
  const named = out as Record<string, unknown>
  if (typeof opts.title === 'string' && opts.title && named['aria-label'] === undefined) named['aria-label'] = opts.title
  // The prompt's field takes the focus and shows no label: it is named by the question asked.
  const prompt = opts.prompt as Record<string, unknown> | undefined
  if (prompt && prompt.label === undefined && prompt['aria-label'] === undefined) {
    const said = [opts.message, opts.title].find((v): v is string => typeof v === 'string' && v.trim() !== '')
    const name = said && opts.html ? (new DOMParser().parseFromString(said, 'text/html').body.textContent ?? '') : said
    if (name?.trim()) out.prompt = { ...prompt, 'aria-label': name.trim() } as QDialogOptions['prompt']
  }
  const asObj = (v: unknown): BtnOpts => (typeof v === 'string' ? { label: v } : typeof v === 'object' && v ? (v as BtnOpts) : {})
  if (opts.ok !== false) {
    const caller = asObj(opts.ok)
    out.ok = { color: 'primary', ...caller, flat: false, outline: false, unelevated: false, push: false, noCaps: false }
  }
  if (opts.cancel) {
    const caller = asObj(opts.cancel)
    out.cancel = { ...caller, flat: true, color: 'dark', noCaps: false }
  }
  return out
}

type Setup = (props: Record<string, unknown>, ctx: SetupContext) => unknown

// Puts a wrapper around a kit component's setup, once per window.
function aroundSetup(component: unknown, wrap: (setup: Setup) => Setup): void {
  const c = component as { setup: Setup; __hwWrapped?: boolean }
  if (c.__hwWrapped) return
  c.__hwWrapped = true
  c.setup = wrap(c.setup)
}

// Every tooltip names the icon-only control it belongs to (see tipName.ts).
function tooltipsName(): void {
  aroundSetup(QTooltip, (setup) => (props, ctx) => {
    const render = setup(props, ctx)
    const vm = getCurrentInstance()
    if (props.target === true || props.target === undefined)
      watchEffect(() => nameByTip(tipAnchor(vm?.proxy?.$el as Node | undefined), vnodeText(ctx.slots.default?.())), { flush: 'post' })
    return render
  })
}

// A scroll area is reached by the keyboard, so that its content can be scrolled without a mouse.
function scrollAreasFocusable(): void {
  aroundSetup(QScrollArea, (setup) => (props, ctx) => {
    const render = setup(props, ctx)
    const vm = getCurrentInstance()
    onMounted(() => {
      const el = vm?.proxy?.$el as HTMLElement | undefined
      el?.querySelector?.(':scope > .q-scrollarea__container')?.setAttribute('tabindex', '0')
    })
    return render
  })
}

// An opened popup of the kit as assistive technology reads it. A select's option list holds
// its options in a focusable wrapper, which a listbox may not own: the wrapper loses its tab
// stop (the keyboard stays on the field, which moves the active option). Any other popup is
// called a menu, whatever it holds: unless its author made its entries menu items, it becomes
// a region named like the control that opens it, and its lists' separators and expandable
// entries become parts a list may hold (a separator nothing, an expandable entry a list item
// around its header and nested list). Outside a dialog the kit puts popups at the end of the
// page, beyond every landmark: one that is no region itself sits in a region named the same.
export function tidyPopup(popup: HTMLElement, name: () => string, ownRole: boolean): void {
  const role = popup.getAttribute('role')
  if (role === 'listbox') {
    for (const child of popup.children) if (child.classList.contains('q-virtual-scroll__content') && child.hasAttribute('tabindex')) child.removeAttribute('tabindex')
  } else {
    if (role === 'menu' && !ownRole && !popup.querySelector('[role^="menuitem"]')) {
      popup.setAttribute('role', 'region')
      if (!popup.hasAttribute('aria-label')) popup.setAttribute('aria-label', name())
    }
    for (const list of popup.querySelectorAll('.q-list[role="list"]'))
      for (const part of list.children) {
        if (part.matches('hr.q-separator')) {
          if (part.getAttribute('role') !== 'none') part.setAttribute('role', 'none')
          part.removeAttribute('aria-orientation')
        } else if (part.classList.contains('q-expansion-item') && part.getAttribute('role') !== 'listitem') part.setAttribute('role', 'listitem')
      }
  }
  const holder = popup.parentElement
  if (popup.getAttribute('role') !== 'region' && holder && holder.parentElement === popup.ownerDocument.body && holder.getAttribute('role') !== 'region') {
    holder.setAttribute('role', 'region')
    holder.setAttribute('aria-label', name())
  }
}

// The popup's element among what the component drew (through its teleport and transition).
function drawnPopup(node: VNode | null | undefined, depth = 0): HTMLElement | null {
  if (!node || depth > 12) return null
  const el = node.el as Node | null
  if (el instanceof HTMLElement && el.classList.contains('q-menu')) return el
  if (node.component) return drawnPopup(node.component.subTree, depth + 1)
  if (Array.isArray(node.children))
    for (const child of node.children) {
      const found = drawnPopup(child as VNode, depth + 1)
      if (found) return found
    }
  return null
}

function popupsNamed(): void {
  aroundSetup(QMenu, (setup) => (props, ctx) => {
    const vm = getCurrentInstance()
    let watched: HTMLElement | null = null
    let watching: MutationObserver | null = null
    const stop = () => {
      watching?.disconnect()
      watching = watched = null
    }
    const ownRole = typeof ctx.attrs.role === 'string'
    const name = () => {
      // A select's field shows its value, which names no list.
      const field = watched?.id ? watched.ownerDocument.querySelector(`[aria-controls="${watched.id}"]`) : null
      const opener = field ?? tipAnchor(vm?.proxy?.$el as Node | undefined)
      const own = opener?.getAttribute('aria-label') || (opener && !field ? visibleText(opener) : '')
      return (own || i18n.global.t('common.choices')).replace(/\s+/g, ' ').trim()
    }
    // Drawn anew as options are filtered or scrolled (and with them the wrapper), or as an
    // entry is expanded.
    const tidy = () => {
      const popup = vm ? drawnPopup(vm.subTree) : null
      if (!popup) return stop()
      if (popup !== watched) {
        stop()
        watched = popup
        watching = new MutationObserver(() => watched && tidyPopup(watched, name, ownRole))
        watching.observe(popup, { childList: true, subtree: true, attributes: true, attributeFilter: ['role'] })
      }
      tidyPopup(popup, name, ownRole)
    }
    const emit = ((event: string, ...args: unknown[]) => {
      if (event === 'hide') stop()
      return (ctx.emit as (e: string, ...a: unknown[]) => void)(event, ...args)
    }) as SetupContext['emit']
    onBeforeUnmount(stop)
    const render = setup(props, Object.create(ctx, { emit: { value: emit } }) as SetupContext) as () => unknown
    return () => {
      const drawn = render()
      void nextTick(tidy)
      return drawn
    }
  })
}

export default function kitDefaults({ app }: BootContext): void {
  const props = QSelect.props as Record<string, unknown>
  props.optionsDense = { type: Boolean, default: true }
  tooltipsName()
  scrollAreasFocusable()
  popupsNamed()
  const create = Dialog.create
  const wrapped = (opts: QDialogOptions) => create(uniformButtons(opts))
  Dialog.create = wrapped
  const $q = app.config.globalProperties.$q as { dialog?: unknown } | undefined
  if ($q) $q.dialog = wrapped
}
