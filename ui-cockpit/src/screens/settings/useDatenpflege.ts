// The smaller stores of the settings page: the relay's reserve days, the privacy notice
// template, and a backup of the whole store into a folder.
import { ref } from 'vue'
import { bestandSichern as sichern } from '@hallwerk/client/datenordner'
import { relayReserveDays, relayReserveDaysSet } from '@hallwerk/client/suspend'
import { dsgvoInfoText } from '@hallwerk/client/window'
import { ordnerWaehlen } from './ordnerDialog'

export const RESERVE_MIN = 1
export const RESERVE_MAX = 366

export function useReserveTage() {
  const tage = ref<number | null>(null)
  async function laden(): Promise<void> {
    try {
      tage.value = (await relayReserveDays()) ?? null
    } catch {
      /* shown as it was */
    }
  }
  async function setzen(n: number): Promise<void> {
    await relayReserveDaysSet({ tage: n })
    await laden()
  }
  return { tage, laden, setzen }
}

export const dsgvoVorlage = (): Promise<string> => dsgvoInfoText()

// The path of the backup folder written; null when the folder dialog was cancelled.
export async function bestandSichern(): Promise<string | null> {
  const ziel = await ordnerWaehlen()
  if (!ziel) return null
  return sichern({ ziel })
}
