// Phones that join through the relay as the participants' app does, without a browser:
// greet the relay as a participant for the session's room, then speak the participants'
// protocol sealed with the join link's key (AES-GCM, 12-byte IV | ciphertext | 16-byte tag,
// base64url without padding). Same surface as e2e/phones.mjs's phone.
// The relay's certificate must be trusted by Node (NODE_EXTRA_CA_CERTS).
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto'
import { participantSide } from '../e2e/phones.mjs'

const outer = (t, d) => JSON.stringify({ v: 2, t, d })

export function sealer(keyText) {
  const key = Buffer.from(keyText, 'base64url')
  if (key.length !== 32) throw new Error('relay phone: the key is no 32 bytes')
  return {
    seal(text) {
      const iv = randomBytes(12)
      const c = createCipheriv('aes-256-gcm', key, iv)
      const ct = Buffer.concat([c.update(text, 'utf8'), c.final()])
      return Buffer.concat([iv, ct, c.getAuthTag()]).toString('base64url')
    },
    // The plain text, or null when it does not open under the key.
    open(payload) {
      const b = Buffer.from(String(payload), 'base64url')
      if (b.length < 28) return null
      try {
        const d = createDecipheriv('aes-256-gcm', key, b.subarray(0, 12))
        d.setAuthTag(b.subarray(b.length - 16))
        return Buffer.concat([d.update(b.subarray(12, b.length - 16)), d.final()]).toString('utf8')
      } catch {
        return null
      }
    },
  }
}

// `joinUrl` is the session's relay link (https://host:port/j/<code>#k=<key>).
export async function relayPhone(joinUrl, { name = null } = {}) {
  const url = new URL(joinUrl)
  const code = url.pathname.split('/').filter(Boolean).at(-1)
  const box = sealer(url.hash.replace(/^#k=/, ''))
  const clientId = 'rp-' + randomBytes(12).toString('hex')
  const ws = new WebSocket(`wss://${url.host}/relay`)
  const send = (t, d) => ws.send(outer('msg', { payload: box.seal(JSON.stringify({ v: 2, t, d })) }))
  const side = participantSide(clientId, send, () => ws.close(), 'relay phone')
  let helloOk = null
  let refusedHello = null
  ws.addEventListener('message', (ev) => {
    const f = JSON.parse(String(ev.data))
    if (f.t === 'hello_ok') return void (helloOk = f.d ?? {})
    if (f.t === 'error') {
      refusedHello ??= f.d?.code ?? 'error'
      side.failAll(`relay error ${f.d?.code}`)
      return
    }
    if (f.t !== 'msg') return
    const text = box.open(f.d?.payload)
    if (text === null) return
    const m = JSON.parse(text)
    if (m.t !== 'media') side.take(m)
  })
  await new Promise((res, rej) => {
    ws.addEventListener('open', res, { once: true })
    ws.addEventListener('error', (e) => rej(new Error('relay phone: no connection: ' + (e.message ?? ''))), { once: true })
  })
  ws.send(outer('hello', { role: 'participant', room: code, c: randomBytes(6).toString('hex') }))
  for (const end = Date.now() + 10_000; !helloOk && !refusedHello; ) {
    if (Date.now() > end) throw new Error('relay phone: no hello_ok')
    await new Promise((r) => setTimeout(r, 10))
  }
  if (refusedHello) {
    ws.close()
    return { refused: refusedHello, seen: side.surface.seen, close: () => {} }
  }
  send('join', { client_id: clientId, session_code: code, name, caps: ['app_1_17'] })
  side.surface.relay = true
  return side.surface
}
