// The overlay's shared front-end state: the mode the shell reports and the four settings.
import { ref, type Ref } from 'vue'
import { hasShell, invoke, listen } from '@hallwerk/ui-common/shell'
import { usePref } from '../../prefs/usePrefs'

export type Modus = 'aus' | 'klein' | 'gross'

export const ECKEN = ['oben-links', 'oben-rechts', 'unten-links', 'unten-rechts'] as const
export const LAGEN = ['oben-links', 'oben-mitte', 'oben-rechts', 'unten-links', 'unten-mitte', 'unten-rechts'] as const
export const ANTEILE = [60, 80, 100] as const

const asModus = (v: unknown): Modus => (v === 'klein' || v === 'gross' ? v : 'aus')

export function shortcutText(platform: string, userAgent: string, locale: string): string {
  if (/mac/i.test(platform) || /mac/i.test(userAgent)) return '⌘⌥L'
  return locale.startsWith('de') ? 'Strg+Alt+L' : 'Ctrl+Alt+L'
}

const modus = ref<Modus>('aus')
let started = false

function start() {
  if (started || !hasShell()) return
  started = true
  try {
    listen('overlay://modus', (e) => (modus.value = asModus(e.payload)))
  } catch {
    /* no events here */
  }
  invoke('overlay_stand')
    .then((r) => (modus.value = asModus((r as { modus?: unknown } | null)?.modus)))
    .catch(() => {})
}

export function useOverlay() {
  start()
  const ecke = usePref('overlay.ecke') as Ref<string>
  const bildschirm = usePref('overlay.bildschirm') as Ref<string>
  const grossAnteil = usePref('overlay.grossAnteil') as Ref<number>
  const grossLage = usePref('overlay.grossLage') as Ref<string>
  const aktivieren = async () =>
    (await invoke('overlay_aktivieren', {
      ecke: ecke.value,
      bildschirm: bildschirm.value,
      grossAnteil: grossAnteil.value,
      grossLage: grossLage.value,
    })) as unknown as { modus: Modus; kuerzel: boolean; anzeige?: boolean }
  const setzen = (m: Modus) => invoke('overlay_setzen', { modus: m })
  async function nachfuehren() {
    type Stand = { aktiv?: boolean; modus?: string } | null
    let stand: Stand
    try {
      stand = (await invoke('overlay_stand')) as unknown as Stand
    } catch {
      stand = null
    }
    if (stand?.aktiv && stand.modus && stand.modus !== 'aus') await aktivieren().catch(() => {})
  }
  return { modus, ecke, bildschirm, grossAnteil, grossLage, aktivieren, setzen, nachfuehren }
}
