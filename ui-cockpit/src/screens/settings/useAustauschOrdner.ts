// The exchange folder for baton packages: read, chosen, cleared.
import { ref } from 'vue'
import { austauschOrdner, austauschOrdnerSet } from '@hallwerk/client/staffelstab'
import { ordnerWaehlen } from './ordnerDialog'

export function useAustauschOrdner() {
  const ordner = ref<string | null>(null)

  async function laden(): Promise<void> {
    try {
      ordner.value = (await austauschOrdner()) ?? null
    } catch {
      /* shown as it was */
    }
  }

  // The folder the lecturer picks; false when the dialog was cancelled.
  async function waehlen(): Promise<boolean> {
    const pfad = await ordnerWaehlen()
    if (!pfad) return false
    await austauschOrdnerSet({ pfad })
    await laden()
    return true
  }

  async function leeren(): Promise<void> {
    await austauschOrdnerSet({ pfad: null })
    await laden()
  }

  return { ordner, laden, waehlen, leeren }
}
