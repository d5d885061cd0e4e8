// The overlay's shared front-end state: the mode the shell reports and the four settings.
import { getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'
import type { CommandResult, OverlayStand } from '@hallwerk/bridge'
import { hasShell, listen, type Unlisten } from '@hallwerk/ui-common/shell'
import { usePref } from '../../prefs/usePrefs'
import { listenLive } from '../../live/spiegelAbos'
import { overlayAktivieren, overlaySetzen, overlayStand } from '@hallwerk/client/window'
import { sessionCurrent } from '@hallwerk/client/sessions'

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
  overlayStand()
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
    overlayAktivieren({
      ecke: ecke.value,
      bildschirm: bildschirm.value,
      grossAnteil: grossAnteil.value,
      grossLage: grossLage.value,
    })
  const setzen = (m: Modus) => overlaySetzen({ modus: m })
  async function nachfuehren() {
    let stand: OverlayStand | null
    try {
      stand = await overlayStand()
    } catch {
      stand = null
    }
    if (stand?.aktiv && stand.modus && stand.modus !== 'aus') await aktivieren().catch(() => {})
  }
  return { modus, ecke, bildschirm, grossAnteil, grossLage, aktivieren, setzen, nachfuehren }
}

export type Armed = CommandResult<'overlay_aktivieren'>
type ArmSettings = Pick<ReturnType<typeof useOverlay>, 'ecke' | 'bildschirm' | 'grossAnteil' | 'grossLage' | 'aktivieren'>

// Arms the overlay while a session runs, again at each change of its settings. The live feed
// reports a session a moment before the process holds it as running (its first state leaves
// while the hall server still starts), and its flag can outlast the end: the process is asked
// first, and the start's "show live", sent once the session runs, tries again. Only the
// newest of overlapping attempts arms, with the settings as they stand then.
export function armWhileRunning(running: Ref<boolean>, o: ArmSettings, armed: (r: Armed) => void): void {
  const shown = ref(0)
  let unlisten: Unlisten | null = null
  let gone = false
  if (hasShell())
    listenLive('cockpit://show-live', () => shown.value++)
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch(() => {})
  if (getCurrentScope())
    onScopeDispose(() => {
      gone = true
      unlisten?.()
    })
  let attempt = 0
  watch(
    [running, shown, o.ecke, o.bildschirm, o.grossAnteil, o.grossLage],
    async () => {
      if (!running.value) return
      const mine = ++attempt
      const current = await sessionCurrent().catch(() => null)
      if (!current || mine !== attempt || !running.value || gone) return
      try {
        armed(await o.aktivieren())
      } catch {
        /* the session ended in between */
      }
    },
    { immediate: true },
  )
}
