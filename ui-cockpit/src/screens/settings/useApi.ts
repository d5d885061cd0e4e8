// The local read API as the settings page drives it: its state, the lecturer's choices,
// the access key, the example request and the one-time view in the browser.
import { ref } from 'vue'
import type { ApiStatus, Wahl } from '@hallwerk/bridge'
import { apiBeispiel, apiProbeOeffnen, apiSchluesselNeu, apiSchluesselWiderrufen, apiSet, apiStatus } from '@hallwerk/client/api'

export type Rundung = 'keine' | 'stunde' | 'tag'
export const RUNDUNGEN: Rundung[] = ['keine', 'stunde', 'tag']

// The record's choices from a status, with one of them changed.
export function wahlAus(s: Partial<ApiStatus> | null, change: Partial<Wahl> = {}): Wahl {
  return {
    aktiv: !!s?.aktiv,
    im_netz: !!s?.im_netz,
    anonym: s?.anonym ?? true,
    nutzer_anonym: !!s?.nutzer_anonym,
    beispiele: !!s?.beispiele,
    mindestgroesse: !!s?.mindestgroesse,
    rundung: s?.rundung ?? 'keine',
    ...change,
  }
}

export function useApi() {
  const status = ref<ApiStatus | null>(null)
  const beispiel = ref('')

  async function beispielLaden(): Promise<void> {
    beispiel.value = status.value?.laeuft ? ((await apiBeispiel().catch(() => '')) ?? '') : ''
  }

  async function laden(): Promise<void> {
    try {
      status.value = await apiStatus()
    } catch {
      /* shown as it was */
    }
    await beispielLaden()
  }

  async function setzen(change: Partial<Wahl>): Promise<void> {
    status.value = await apiSet({ wahl: wahlAus(status.value, change) })
    await beispielLaden()
  }

  // The new key in plain text: the only copy there is.
  async function schluesselNeu(tage: number): Promise<string> {
    const r = await apiSchluesselNeu({ tage })
    status.value = r.status
    await beispielLaden()
    return r.schluessel
  }

  async function widerrufen(): Promise<void> {
    status.value = await apiSchluesselWiderrufen()
    await beispielLaden()
  }

  const imBrowser = (): Promise<null> => apiProbeOeffnen()

  return { status, beispiel, laden, setzen, schluesselNeu, widerrufen, imBrowser }
}
