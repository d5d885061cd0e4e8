// Phones that speak the participants' protocol over the real server's WebSocket, without a
// browser: join, answer, and remember which answers the session acknowledged.
// Node 20 has WebSocket behind --experimental-websocket (the test commands pass it).
import { randomBytes } from 'node:crypto'

const frame = (t, d) => JSON.stringify({ v: 2, t, d })

// The participant's side of the protocol over any transport: `sendFrame(t, d)` sends one
// frame, `take(m)` is handed each frame that arrives. `who` names the phone in errors.
export function participantSide(clientId, sendFrame, close, who = 'phone') {
  const waiting = new Map()
  const acked = new Map()
  const seen = []
  let opened = null
  // Fails every answer still waiting.
  const failAll = (why) => {
    for (const [id, w] of waiting) {
      waiting.delete(id)
      w.reject(new Error(`${who}: ${why}`))
    }
  }
  const take = (m) => {
    seen.push(m)
    if (m.t === 'ping') sendFrame('pong', null)
    if (m.t === 'question_open') opened = m.d
    // A refused answer names no submit id: it fails every answer still waiting.
    if (m.t === 'error') failAll(`refused: ${m.d?.code} ${m.d?.message}`)
    if (m.t === 'answer_ack') {
      const w = waiting.get(m.d.submit_id)
      if (w) {
        waiting.delete(m.d.submit_id)
        acked.set(m.d.submit_id, w.record)
        w.resolve(w.record)
      }
    }
  }
  let n = 0
  const surface = {
    clientId,
    seen,
    acked,
    get opened() {
      return opened
    },
    // Sends an answer and waits for its acknowledgement (stored by the session).
    answer(sqId, payload, { timeoutMs = 10_000 } = {}) {
      const submitId = `${clientId}-${++n}`
      const record = { sq_id: sqId, payload, submit_id: submitId }
      const p = new Promise((resolve, reject) => {
        // Cleared once settled: a pending timer holds a script open after its last phone.
        const timer = setTimeout(() => waiting.has(submitId) && reject(new Error(`${who}: no ack for ${submitId}`)), timeoutMs)
        const settled = (f) => (v) => (clearTimeout(timer), f(v))
        waiting.set(submitId, { resolve: settled(resolve), reject: settled(reject), record })
      })
      sendFrame('answer_submit', { sq_id: sqId, submit_id: submitId, payload, client_time_taken_s: 3.5 })
      return p
    },
    // Resolves with the first frame of that tag from now on (or already seen after `from`).
    next(tag, from = seen.length, timeoutMs = 10_000) {
      return new Promise((resolve, reject) => {
        const end = Date.now() + timeoutMs
        const poll = () => {
          const m = seen.slice(from).find((x) => x.t === tag)
          if (m) return resolve(m)
          if (Date.now() > end) return reject(new Error(`${who}: no ${tag}`))
          setTimeout(poll, 20)
        }
        poll()
      })
    },
    // Any other frame of the protocol (an audience question, wall posts, votes, pace).
    send: sendFrame,
    close,
  }
  return { take, failAll, surface }
}

export async function phone(port, code, { name = null } = {}) {
  const clientId = 'ph-' + randomBytes(12).toString('hex')
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`)
  const side = participantSide(clientId, (t, d) => ws.send(frame(t, d)), () => ws.close())
  ws.addEventListener('message', (ev) => side.take(JSON.parse(String(ev.data))))
  await new Promise((res, rej) => {
    ws.addEventListener('open', res, { once: true })
    ws.addEventListener('error', () => rej(new Error('phone: no connection')), { once: true })
  })
  const from = side.surface.seen.length
  side.surface.send('join', { client_id: clientId, session_code: code, name, caps: ['app_1_17'] })
  // The join is answered with the session's state (or a refusal) once admitted; a busy machine or
  // the joins' pace may hold it a while, and a question opened meanwhile comes inside that state,
  // not as its own frame. So the phone counts as joined only when the answer is there.
  await new Promise((resolve) => {
    const end = Date.now() + 15_000
    const poll = () => {
      const answered = side.surface.seen.slice(from).some((m) => m.t === 'state' || m.t === 'error')
      if (answered || Date.now() > end) return resolve()
      setTimeout(poll, 20)
    }
    poll()
  })
  return side.surface
}
