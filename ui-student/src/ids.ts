// Random identifiers. crypto.getRandomValues exists on every page, also on a
// plain-http address in the lecture hall, where randomUUID and crypto.subtle do not.

function randomBytes(n: number): Uint8Array {
  const b = new Uint8Array(n)
  globalThis.crypto.getRandomValues(b)
  return b
}

export function hex(bytes: Uint8Array): string {
  let s = ''
  for (const x of bytes) s += x.toString(16).padStart(2, '0')
  return s
}

// A device's client id: 128 random bits as 32 lower-case hex characters.
export function newClientId(): string {
  return hex(randomBytes(16))
}

// The page's connection nonce: up to 10 base-36 characters.
export function newNonce(): string {
  const b = randomBytes(8)
  let n = 0n
  for (const x of b) n = (n << 8n) | BigInt(x)
  return n.toString(36).slice(0, 10)
}

// A relay blob id: 16 random bytes as hex.
export function newBlobId(): string {
  return hex(randomBytes(16))
}

// A submit id: a random UUID, built from random bytes where randomUUID is missing
// (plain-http pages in the lecture hall).
export function newSubmitId(): string {
  if (typeof globalThis.crypto?.randomUUID === 'function') {
    try {
      return globalThis.crypto.randomUUID()
    } catch {
      /* not a secure context */
    }
  }
  const b = randomBytes(16)
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const h = hex(b)
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}
