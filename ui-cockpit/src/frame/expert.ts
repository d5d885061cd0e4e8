// Expert mode of this window: the registry's one shared value of `ui.experte`.
import { reloadPref, usePref } from '../prefs/usePrefs'

export const experte = usePref('ui.experte')

export function setExperte(on: boolean): void {
  experte.value = on
}

// Another window changed it: take the stored value without writing it back.
export function reloadExperte(): void {
  reloadPref('ui.experte')
}
