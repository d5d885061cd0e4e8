// The smaller stores of the settings page: the relay's reserve days, the privacy notice
// template, and a backup of the whole store into a folder.
import { ref } from 'vue'
import { invoke } from '@hallwerk/ui-common/shell'
import { ordnerWaehlen } from './ordnerDialog'

export const RESERVE_MIN = 1
export const RESERVE_MAX = 366

export function useReserveTage() {
  const tage = ref<number | null>(null)
  async function laden(): Promise<void> {
    try {
      tage.value = (await invoke('relay_reserve_days')) ?? null
    } catch {
      /* shown as it was */
    }
  }
  async function setzen(n: number): Promise<void> {
    await invoke('relay_reserve_days_set', { tage: n })
    await laden()
  }
  return { tage, laden, setzen }
}

export const dsgvoVorlage = (): Promise<string> => invoke('dsgvo_info_text')

// The path of the backup folder written; null when the folder dialog was cancelled.
export async function bestandSichern(): Promise<string | null> {
  const ziel = await ordnerWaehlen()
  if (!ziel) return null
  return invoke('bestand_sichern', { ziel })
}
