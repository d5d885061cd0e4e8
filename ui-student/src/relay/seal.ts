// Sealing of what passes the relay, the same format as the session's side:
// AES-GCM with the 32-byte session key, a fresh 12-byte IV per message, sealed
// bytes = IV | ciphertext | 16-byte tag, sealed text = base64url of those bytes
// without padding. The key comes only from the join link's fragment.

// Strict, as the session's side reads it: the URL alphabet only, no padding.
export function b64urlDecode(s: string): Uint8Array {
  if (!/^[A-Za-z0-9_-]*$/.test(s) || s.length % 4 === 1) throw new Error('not base64url')
  const b = atob(s.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((s.length + 3) % 4))
  return Uint8Array.from(b, (c) => c.charCodeAt(0))
}

export function b64urlEncode(bytes: Uint8Array): string {
  let s = ''
  for (const x of bytes) s += String.fromCharCode(x)
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

// The key of the link's `k`, usable for sealing and opening only (not exportable).
// Rejects when the text is no base64url of 32 bytes.
export async function importKey(text: string): Promise<CryptoKey> {
  const raw = b64urlDecode(text)
  if (raw.length !== 32) throw new Error('key length')
  return crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt'])
}

// Seals under a given IV; sealBytes draws it.
export async function sealWithIv(key: CryptoKey, iv: Uint8Array, plain: Uint8Array): Promise<Uint8Array> {
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain))
  const all = new Uint8Array(iv.length + ct.length)
  all.set(iv)
  all.set(ct, iv.length)
  return all
}

export function sealBytes(key: CryptoKey, plain: Uint8Array): Promise<Uint8Array> {
  return sealWithIv(key, crypto.getRandomValues(new Uint8Array(12)), plain)
}

// The plain bytes, or null when they do not open under the key.
export async function openBytes(key: CryptoKey, sealed: Uint8Array): Promise<Uint8Array | null> {
  if (sealed.length < 12 + 16) return null
  try {
    return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: sealed.slice(0, 12) }, key, sealed.slice(12)))
  } catch {
    return null
  }
}

export async function sealText(key: CryptoKey, text: string): Promise<string> {
  return b64urlEncode(await sealBytes(key, new TextEncoder().encode(text)))
}

export async function openText(key: CryptoKey, payload: string): Promise<string | null> {
  let bytes: Uint8Array
  try {
    bytes = b64urlDecode(payload)
  } catch {
    return null
  }
  const plain = await openBytes(key, bytes)
  if (!plain) return null
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(plain)
  } catch {
    return null
  }
}

// An opened participant-protocol message, or null for anything that does not open
// or is no JSON object.
export async function openMessage(key: CryptoKey, payload: string): Promise<Record<string, any> | null> {
  const text = await openText(key, payload)
  if (text === null) return null
  try {
    const v = JSON.parse(text)
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null
  } catch {
    return null
  }
}

export const MAX_RELAY_FRAME = 131_072

// Outgoing messages sealed one after the other, so that frames leave in the order
// they were sent even though sealing is asynchronous.
export class SealedSender {
  private chain: Promise<void> = Promise.resolve()

  constructor(private key: () => CryptoKey | null) {}

  // Seals `env` after every earlier one and hands the msg frame's text to
  // `write`; a frame over the relay's limit is not written and `tooLarge` is told.
  send(env: Record<string, any>, write: (frame: string) => void, tooLarge?: () => void): void {
    this.chain = this.chain
      .then(async () => {
        const key = this.key()
        if (!key) return
        const frame = JSON.stringify({ v: 2, t: 'msg', d: { payload: await sealText(key, JSON.stringify(env)) } })
        if (frame.length <= MAX_RELAY_FRAME) write(frame)
        else tooLarge?.()
      })
      .catch(() => undefined)
  }
}
