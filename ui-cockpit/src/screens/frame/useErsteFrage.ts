// The first-question trial's and the session assistant's open flags, one set per window page.
import { ref } from 'vue'

const offen = ref(false)
const sofort = ref(false)
const laeuft = ref(false)
const assistentOffen = ref(false)

// The four areas a lesson is made of, in the order they are explained.
export interface Bereich {
  key: 'begriffPlaylists' | 'begriffKurse' | 'begriffFragen' | 'begriffAuswertungen'
  label: string
  icon: string
  route: string
}
export const BEREICHE: readonly Bereich[] = [
  { key: 'begriffPlaylists', label: 'nav.playlists', icon: 'queue_music', route: '/cockpit/playlists' },
  { key: 'begriffKurse', label: 'ersteFrage.kurseOptional', icon: 'groups', route: '/cockpit/courses' },
  { key: 'begriffFragen', label: 'nav.pool', icon: 'topic', route: '/cockpit/pool' },
  { key: 'begriffAuswertungen', label: 'nav.archive', icon: 'history', route: '/cockpit/archive' },
]

export function useErsteFrage() {
  return {
    offen,
    sofort,
    laeuft,
    assistentOffen,
    // With `einladen` the dialog shows its invitation first; without, the trial starts at once.
    zeigen({ einladen = false }: { einladen?: boolean } = {}) {
      sofort.value = !einladen
      offen.value = true
    },
  }
}
