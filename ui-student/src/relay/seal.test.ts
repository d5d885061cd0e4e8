// The sealing table the desktop side checks too: what either side seals, the other
// opens, byte for byte.
import { describe, expect, test } from 'vitest'
import table from '../../../tests/fixtures/relay_vectors.json'
import { b64urlDecode, b64urlEncode, importKey, MAX_RELAY_FRAME, openBytes, openText, sealText, sealWithIv, SealedSender } from './seal'

const vectors: { keys: Record<string, string>; texts: any[]; bytes: any[]; must_fail: any[] } = table as any
const unhex = (h: string) => Uint8Array.from(h.match(/../g) ?? [], (x) => parseInt(x, 16))
const key = (name: string) => importKey(vectors.keys[name])

describe('relay sealing against the shared table', () => {
  test.each(vectors.texts.map((v: any): [string, any] => [JSON.stringify(v.plain).slice(0, 40), v]))('text %s', async (_n: any, v: any) => {
    const k = await key(v.key)
    expect(await openText(k, v.sealed)).toBe(v.plain)
    // The same IV gives the same text as the other side.
    const again = await sealWithIv(k, unhex(v.nonce_hex), new TextEncoder().encode(v.plain))
    expect(b64urlEncode(again)).toBe(v.sealed)
  })

  test.each(vectors.bytes.map((v: any, i: number): [number, any] => [i, v]))('bytes %i', async (_i: any, v: any) => {
    const k = await key(v.key)
    expect(await openBytes(k, unhex(v.sealed_hex))).toEqual(unhex(v.plain_hex))
  })

  test.each(vectors.must_fail.map((v: any): [string, any] => [v.why, v]))('refused: %s', async (_why: any, v: any) => {
    expect(await openText(await key(v.key), v.sealed)).toBeNull()
  })

  test('fresh seals open, differ each time, and other keys or broken texts do not', async () => {
    const k = await key('k1')
    const a = await sealText(k, '{"v":2,"t":"pong"}')
    const b = await sealText(k, '{"v":2,"t":"pong"}')
    expect(a).not.toBe(b)
    expect(await openText(k, a)).toBe('{"v":2,"t":"pong"}')
    expect(await openText(await key('k2'), a)).toBeNull()
    expect(await openText(k, '%%%')).toBeNull()
    expect(await openText(k, 'AAAA')).toBeNull()
  })

  test('a key is 32 bytes of base64url', async () => {
    await expect(importKey(b64urlEncode(new Uint8Array(16)))).rejects.toThrow()
    await expect(importKey('')).rejects.toThrow()
    expect(b64urlDecode(vectors.keys.k1)).toHaveLength(32)
  })
})

describe('sealed sending', () => {
  test('frames leave in call order and one over the limit is held back', async () => {
    const k = await key('k1')
    const out: string[] = []
    const big: number[] = []
    const s = new SealedSender(() => k)
    for (let i = 0; i < 20; i++) s.send({ v: 2, t: 'tempo', d: { n: i } }, (f) => out.push(f))
    // Base64 of the text grows by a third: this one is just past the frame's limit.
    s.send({ v: 2, t: 'answer_submit', d: { x: 'a'.repeat(MAX_RELAY_FRAME) } }, (f) => out.push(f), () => big.push(1))
    await new Promise<void>((res) => s.send({ v: 2, t: 'pong' }, (f) => (out.push(f), res())))
    const opened = await Promise.all(out.map(async (f) => JSON.parse((await openText(k, JSON.parse(f).d.payload)) as string)))
    expect(opened.map((m) => m.d?.n ?? m.t)).toEqual([...Array.from({ length: 20 }, (_, i) => i), 'pong'])
    expect(big).toEqual([1])
    for (const f of out) expect(f.length).toBeLessThanOrEqual(MAX_RELAY_FRAME)
  })
})
