// The participants' uploaded files by session: the overview, saving one session's files
// into a folder, deleting them.
import { ref } from 'vue'
import type { SessionDateien, UploadsSaved } from '@hallwerk/bridge'
import { uploadsDelete, uploadsOverview, uploadsSave } from '@hallwerk/client/uploads'
import { ordnerWaehlen } from './ordnerDialog'

export function useUploads() {
  const sessions = ref<SessionDateien[]>([])
  const geladen = ref(false)

  async function laden(): Promise<void> {
    try {
      sessions.value = (await uploadsOverview()) ?? []
    } catch {
      /* shown as it was */
    } finally {
      geladen.value = true
    }
  }

  // Null when the folder dialog was cancelled.
  async function sichern(sessionId: number, anonym: boolean, lang: string): Promise<UploadsSaved | null> {
    const ziel = await ordnerWaehlen()
    if (!ziel) return null
    return uploadsSave({ sessionId, ziel, anonym, lang })
  }

  // Files deleted and bytes freed.
  async function loeschen(sessionId: number): Promise<[number, number]> {
    const r = await uploadsDelete({ sessionId })
    await laden()
    return r ?? [0, 0]
  }

  return { sessions, geladen, laden, sichern, loeschen }
}
