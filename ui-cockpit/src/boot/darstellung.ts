import { Dark } from 'quasar'
import { inFrame, projectionRoute } from '../frame/window'
import { readPref } from '../prefs/usePrefs'
import { THEME_KEY } from '../frame/stored'

// Light, dark or as the operating system; other windows' changes arrive as storage events.
export function applyTheme(): void {
  const theme = readPref('hallwerk.theme')
  Dark.set(theme === 'auto' ? 'auto' : theme === 'dark')
}

export default function darstellung(): void {
  if (inFrame() || projectionRoute()) return
  try {
    applyTheme()
    window.addEventListener('storage', (e) => {
      if (e.key === null || e.key === THEME_KEY) applyTheme()
    })
  } catch {
    /* no storage: the kit's light look stays */
  }
}
