// Files through the relay's blob store: a participant's file is sealed in the
// browser and stored under a random id; the session's images and handouts arrive
// as blob references (`mf`) and are fetched and opened here. The relay only ever
// holds sealed bytes.
import { newBlobId } from '../ids'
import { media } from '@hallwerk/ui-common/media'
import type { UploadFailure } from '../upload'
import { openBytes, sealBytes } from './seal'

export interface RelayFileRef {
  up: string
  name: string
  mime: string
  size: number
}

export interface BlobRef {
  id: string
  t?: string
}

type Fetcher = typeof fetch
type Sleep = (ms: number) => Promise<void>
const sleep: Sleep = (ms) => new Promise((res) => setTimeout(res, ms))

export const DOWNLOAD_ATTEMPTS = 40

// The wait before attempt `n + 1` after attempt `n` (from 0) failed.
export function retryDelay(n: number): number {
  return Math.min(300 + 150 * n, 2000)
}

function blobPath(room: string, id: string): string {
  return '/d/' + encodeURIComponent(room) + '/' + id
}

// Seals and stores one file; its descriptor for the answer or the wall post.
export async function uploadSealed(
  room: string,
  up: string | null,
  key: CryptoKey | null,
  file: Blob & { name: string },
  fetcher: Fetcher = fetch,
): Promise<RelayFileRef | UploadFailure> {
  if (!up || !key) return 'failed'
  try {
    const sealed = await sealBytes(key, new Uint8Array(await file.arrayBuffer()))
    const id = newBlobId()
    const r = await fetcher(blobPath(room, id), {
      method: 'PUT',
      headers: { Authorization: 'Bearer ' + up, 'Content-Type': 'application/octet-stream' },
      body: sealed,
    })
    if (r.status === 413 || r.status === 507) return 'big'
    if (!r.ok) return 'failed'
    return { up: id, name: file.name, mime: file.type || 'application/octet-stream', size: file.size }
  } catch {
    return 'failed'
  }
}

// Fetches and opens one blob: an object address of `mime`, or '' once the attempts
// are spent or the relay answers a status that will not change (403, 400, …).
export async function downloadBlob(
  room: string,
  id: string,
  mime: string | undefined,
  key: CryptoKey,
  fetcher: Fetcher = fetch,
  wait: Sleep = sleep,
): Promise<string> {
  for (let n = 0; n < DOWNLOAD_ATTEMPTS; n++) {
    let again = true
    try {
      const r = await fetcher(blobPath(room, id), { cache: 'no-store' })
      if (r.ok) {
        const plain = await openBytes(key, new Uint8Array(await r.arrayBuffer()))
        if (plain) return URL.createObjectURL(new Blob([plain], { type: mime || 'application/octet-stream' }))
      } else {
        again = r.status === 404 || r.status === 429 || r.status >= 500
      }
    } catch {
      /* network: try again */
    }
    if (!again) return ''
    if (n + 1 < DOWNLOAD_ATTEMPTS) await wait(retryDelay(n))
  }
  return ''
}

// What a relay session knows of its blobs: the references that came with the
// messages and the addresses already fetched.
export class RelayFiles {
  key: CryptoKey | null = null
  private refs = new Map<string, BlobRef>()
  private urls = new Map<string, string>()

  constructor(
    private room: string,
    private fetcher: Fetcher = (input, init) => fetch(input, init),
    private wait: Sleep = sleep,
  ) {}

  // The `mf` of one message: images are fetched at once (their placeholders on the
  // page get the real address on arrival); handouts wait until they are opened.
  register(mf: unknown): void {
    if (!mf || typeof mf !== 'object') return
    for (const [name, ref] of Object.entries(mf as Record<string, any>)) {
      if (!ref || typeof ref.id !== 'string' || !/^[0-9a-f]{32}$/.test(ref.id)) continue
      const entry: BlobRef = { id: ref.id, t: typeof ref.t === 'string' ? ref.t : undefined }
      this.refs.set(name, entry)
      if (name.startsWith('media/') && !media.get(name) && !media.loading.has(name) && this.key) {
        media.loading.add(name)
        const placeholder = media.address(name)
        void downloadBlob(this.room, entry.id, entry.t, this.key, this.fetcher, this.wait).then((url) => {
          if (!url) {
            media.loading.delete(name)
            return
          }
          media.put(name, url)
          if (typeof document === 'undefined') return
          for (const img of Array.from(document.querySelectorAll('img'))) if (img.getAttribute('src') === placeholder) img.src = url
        })
      }
    }
  }

  // The address of a handout or wall file {path, mime}, or 'failed'.
  async address(file: { path: string; mime?: string }): Promise<string | 'failed'> {
    const known = this.urls.get(file.path) ?? media.get(file.path)
    if (known) return known
    const ref = this.refs.get(file.path)
    if (!ref || !this.key) return 'failed'
    const url = await downloadBlob(this.room, ref.id, file.mime || ref.t, this.key, this.fetcher, this.wait)
    if (!url) return 'failed'
    this.urls.set(file.path, url)
    return url
  }
}
