// The feed card's buttons and badges as plain elements with the markup and classes Quasar's
// own give them. A burst of answers mounts dozens of cards a second, and a component per
// button (with its tooltip) cost more than the rest of the card.
import { h, type ComponentPublicInstance, type DirectiveBinding, type FunctionalComponent, type ObjectDirective } from 'vue'
import { Ripple } from 'quasar'

// A flat, dense, round button, as QBtn draws it; its glyph is a rounded symbol, as QIcon
// draws "sym_r_…" names.
export const btnClass = (color?: string) =>
  'q-btn q-btn-item non-selectable no-outline q-btn--flat q-btn--round' + (color ? ' text-' + color : '') + ' q-btn--actionable q-focusable q-hoverable q-btn--dense'
export const BTN_CONTENT = 'q-btn__content text-center col items-center q-anchor--skip justify-center row'
export const ICON = 'q-icon notranslate material-symbols-rounded'
// QBtn's ripple: from the centre of a round button, Enter as the key that starts it.
export const RIPPLE = { keyCodes: [13] }

// The ripple is put on a button when the pointer or the focus first comes to it (it starts on
// click or Enter, which come later): as a directive on every button it added four listeners
// per button to each card a burst draws, and ran again with every patch.
export function armRipple(el: Element, instance: ComponentPublicInstance | null) {
  if (!instance || '__qripple' in el) return
  const binding = { instance, value: RIPPLE, oldValue: null, arg: undefined, modifiers: { center: true }, dir: Ripple } as DirectiveBinding
  ;(Ripple as ObjectDirective).beforeMount?.(el as HTMLElement, binding, null as never, null)
}

export const Badge: FunctionalComponent<{ label: string; color: string; textColor?: string; test?: string }> = (props) =>
  h(
    'div',
    {
      class: `q-badge flex inline items-center no-wrap q-badge--single-line bg-${props.color}` + (props.textColor ? ` text-${props.textColor}` : ''),
      role: 'status',
      'aria-label': props.label,
      'data-test': props.test,
    },
    props.label,
  )
Badge.props = ['label', 'color', 'textColor', 'test']
