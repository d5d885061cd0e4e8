// Expert mode of this window: the preference's shared value, so that the frame's switch and
// every page's `useModus` see the same value.
import { reloadPref, usePref } from '../prefs/usePrefs'
import { writeExpert } from './stored'

export const experte = usePref('ui.experte')

// An explicit choice is stored even when it equals the current value (the shared value
// writes only on a change).
export function setExperte(on: boolean): void {
  if (experte.value === on) writeExpert(on)
  else experte.value = on
}

// Another window changed it: take the stored value without writing it back.
export function reloadExperte(): void {
  reloadPref('ui.experte')
}
