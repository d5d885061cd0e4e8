// Expert mode of this window: the preference's shared value, so that the frame's switch and
// every page's `useModus` see the same value.
import { reloadPref, usePref } from '../prefs/usePrefs'

export const experte = usePref('ui.experte')

export function setExperte(on: boolean): void {
  experte.value = on
}

// Another window changed it: take the stored value without writing it back.
export function reloadExperte(): void {
  reloadPref('ui.experte')
}
