// The join link: the session code is the last non-empty path segment; the
// fragment holds the relay key `k`, a personal code `r` and `fb` for the remote
// control. The mode is fixed here, once: relay exactly when `k` is present.

export interface JoinLink {
  code: string
  key: string
  relay: boolean
  rejoin: string | null
  remote: boolean
  params: URLSearchParams
}

export function parseLink(pathname: string, hash: string): JoinLink {
  const segments = pathname.split('/').filter((s) => s !== '')
  const params = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash)
  const key = params.get('k') ?? ''
  return {
    code: segments.length ? decodeURIComponent(segments[segments.length - 1]) : '',
    key,
    relay: key !== '',
    rejoin: params.get('r'),
    remote: params.get('fb') === '1',
    params,
  }
}

// The fragment without `r`, for replacing the address once the code is taken.
export function fragmentWithout(params: URLSearchParams, name: string): string {
  const p = new URLSearchParams(params)
  p.delete(name)
  const s = p.toString()
  return s ? '#' + s : ''
}

// A typed personal code once white space is gone: three letters and four digits,
// or one letter and three digits as older courses' codes are.
export function normaliseCode(text: string): string {
  return text.replace(/\s+/g, '').toUpperCase()
}

export function isPersonalCode(text: string): boolean {
  return /^([A-Z]|[A-Z]{3}\d)\d{3}$/.test(normaliseCode(text))
}
