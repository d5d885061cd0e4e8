// Loading a hand-out or a wall attachment: one file at a time, its button reads
// "Wird geladen …" meanwhile, and a file that cannot be had says so.
import { onScopeDispose, ref } from 'vue'
import { t } from './i18n'
import type { SessionClient } from './session'
import { saveAs } from './upload'

export interface OfferedFile {
  path: string
  name?: string
  mime?: string
}

export function useFileOpen(client: SessionClient) {
  const loading = ref<string | null>(null)
  const failed = ref('')
  const failedPath = ref<string | null>(null)

  // An address that holds the file's bytes (made: an object address of our own),
  // or null after showing the failure.
  async function fetched(f: OfferedFile): Promise<{ address: string; made: boolean } | null> {
    failed.value = ''
    failedPath.value = null
    loading.value = f.path
    try {
      const address = await client.dateiUrl(f)
      if (address === 'failed') throw new Error('failed')
      if (address.startsWith('blob:')) return { address, made: false }
      // A server address is fetched first: a missing file would otherwise download
      // the error page under the file's name.
      const r = await fetch(address)
      if (!r.ok) throw new Error(String(r.status))
      return { address: URL.createObjectURL(await r.blob()), made: true }
    } catch {
      failed.value = t('fileUnavailable')
      failedPath.value = f.path
      return null
    } finally {
      loading.value = null
    }
  }

  // Addresses of our own handed out for showing: released with the component.
  const shown: string[] = []
  onScopeDispose(() => shown.forEach((a) => URL.revokeObjectURL(a)))
  async function load(f: OfferedFile): Promise<string | null> {
    const got = await fetched(f)
    if (got?.made) shown.push(got.address)
    return got?.address ?? null
  }

  async function download(f: OfferedFile): Promise<void> {
    const got = await fetched(f)
    if (!got) return
    saveAs(got.address, f.name ?? '')
    // The download has read the bytes long before.
    if (got.made) setTimeout(() => URL.revokeObjectURL(got.address), 60_000)
  }

  return { loading, failed, failedPath, load, download }
}
