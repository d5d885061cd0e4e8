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
