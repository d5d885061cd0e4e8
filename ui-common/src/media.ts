// Images that arrive later (through the relay): a small cache of media names to
// addresses, the pinned ones the review needs, and the names still downloading.

export const MEDIA_NAME = /^media\/[0-9a-fA-F]{16,}\.[A-Za-z0-9]+$/
export const CACHE_SIZE = 40
const BLANK_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'

export class MediaCache {
  private cache = new Map<string, string>()
  private pinned = new Map<string, string>()
  private pinWanted = new Set<string>()
  readonly loading = new Set<string>()

  put(name: string, url: string): void {
    this.cache.delete(name)
    this.cache.set(name, url)
    while (this.cache.size > CACHE_SIZE) {
      const oldest = this.cache.keys().next().value as string
      this.cache.delete(oldest)
    }
    this.loading.delete(name)
    if (this.pinWanted.delete(name)) this.pinned.set(name, url)
  }

  pin(name: string): void {
    const url = this.cache.get(name)
    if (url) this.pinned.set(name, url)
    else if (this.loading.has(name)) this.pinWanted.add(name)
  }

  get(name: string): string | undefined {
    return this.cache.get(name) ?? this.pinned.get(name)
  }

  // The address of an image reference as written in a text; null for no image.
  address(ref: string): string | null {
    if (ref.startsWith('data:image/')) return ref
    if (ref.startsWith('media/')) {
      const known = this.get(ref)
      if (known) return known
      if (this.loading.has(ref)) return BLANK_GIF + '#' + ref
      return '/' + ref
    }
    return null
  }
}

export const media = new MediaCache()

// Every media name mentioned in a text.
export function mediaNames(text: string): string[] {
  return Array.from(text.matchAll(/media\/[0-9a-fA-F]{16,}\.[A-Za-z0-9]+/g), (m) => m[0])
}

// The address of an option's image (a media reference), empty when there is none.
export function imgSrc(ref: unknown): string {
  return typeof ref === 'string' ? (media.address(ref) ?? '') : ''
}
