// The answers that have left (or are about to leave) this device: one pending entry
// per question until the session acknowledges it, kept in local storage so that a
// reload or a lost connection sends the same submit again, never a second one.
import { readJson, writeJson } from '@hallwerk/ui-common/storage'

type Obj = Record<string, any>
export interface Pending {
  submit_id: string
  payload: Obj
}

export const MAX_RELAY_FRAME = 131_072

export class AnswerQueue {
  pending: Record<string, Pending>
  mine: Record<string, Obj>
  inFlight: string[] = []

  constructor(private code: string) {
    this.pending = readJson('hw_pending_' + code, {})
    this.mine = readJson('hw_mine_' + code, {})
    if (!this.pending || typeof this.pending !== 'object') this.pending = {}
    if (!this.mine || typeof this.mine !== 'object') this.mine = {}
  }

  save(): void {
    writeJson('hw_pending_' + this.code, this.pending)
    writeJson('hw_mine_' + this.code, this.mine)
  }

  // A new submit replaces an older one for the same question.
  submit(sq: number, submitId: string, payload: Obj): Pending {
    const e = { submit_id: submitId, payload }
    this.pending[sq] = e
    this.mine[sq] = payload
    this.save()
    return e
  }

  sent(submitId: string): void {
    if (!this.inFlight.includes(submitId)) this.inFlight.push(submitId)
  }

  newSocket(): void {
    this.inFlight = []
  }

  // The question(s) an acknowledgement completes.
  ack(submitId: string): number[] {
    this.inFlight = this.inFlight.filter((x) => x !== submitId)
    const done = Object.keys(this.pending).filter((k) => this.pending[k].submit_id === submitId)
    for (const k of done) delete this.pending[k]
    if (done.length) this.save()
    return done.map(Number)
  }

  // A refusal: the submit id of the message, else the oldest in flight, else the entry
  // of the message's question. Answers the refused question.
  refuse(submitId: string | undefined, sq: number | undefined, answered: (sq: number) => boolean): number | null {
    const id = submitId ?? this.inFlight[0]
    if (id !== undefined) this.inFlight = this.inFlight.filter((x) => x !== id)
    let key: string | undefined
    if (id !== undefined) key = Object.keys(this.pending).find((k) => this.pending[k].submit_id === id)
    else if (typeof sq === 'number' && this.pending[sq]) key = String(sq)
    const refused = key !== undefined ? Number(key) : typeof sq === 'number' ? sq : null
    if (key !== undefined) delete this.pending[key]
    if (refused !== null && !answered(refused)) delete this.mine[refused]
    this.save()
    return refused
  }

  isPending(sq: number): boolean {
    return !!this.pending[sq]
  }

  // Entries whose frame would be too large for the relay.
  oversize(): number[] {
    return Object.keys(this.pending)
      .filter((k) => estimateFrame(Number(k), this.pending[k]) > MAX_RELAY_FRAME)
      .map(Number)
  }
}

export function estimateFrame(sq: number, e: Pending): number {
  const text = JSON.stringify({ v: 2, t: 'answer_submit', d: { sq_id: sq, submit_id: e.submit_id, payload: e.payload } })
  return Math.ceil(((new TextEncoder().encode(text).length + 28) * 4) / 3) + 64
}
