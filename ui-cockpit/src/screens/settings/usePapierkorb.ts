// The trash: its entries, the retention period, and restoring or removing entries.
import { ref } from 'vue'
import type { Papierkorbeintrag } from '@hallwerk/bridge'
import { papierkorbDelete, papierkorbEmpty, papierkorbFrist, papierkorbFristSet, papierkorbList, papierkorbRestore } from '@hallwerk/client/papierkorb'

export const FRIST_MIN = 1
export const FRIST_MAX = 3650

export function usePapierkorb() {
  const eintraege = ref<Papierkorbeintrag[]>([])
  const frist = ref<number | null>(null)
  const geladen = ref(false)

  // A view that only fills itself: a failure leaves it as it was.
  async function laden(): Promise<void> {
    try {
      eintraege.value = (await papierkorbList()) ?? []
      frist.value = (await papierkorbFrist()) ?? null
    } catch {
      /* shown as it was */
    } finally {
      geladen.value = true
    }
  }

  async function wiederherstellen(e: Papierkorbeintrag): Promise<void> {
    // The pages that list restored rows load them whenever they are shown; none shows
    // beside this one in the window, so there is nobody to tell.
    await papierkorbRestore({ id: e.id })
    await laden()
  }

  async function loeschen(id: number): Promise<void> {
    await papierkorbDelete({ id })
    await laden()
  }

  async function leeren(): Promise<number> {
    const n = await papierkorbEmpty()
    await laden()
    return n ?? 0
  }

  async function fristSetzen(tage: number): Promise<void> {
    frist.value = await papierkorbFristSet({ tage })
    await laden()
  }

  return { eintraege, frist, geladen, laden, wiederherstellen, loeschen, leeren, fristSetzen }
}
