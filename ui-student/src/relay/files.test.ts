// Sealed uploads to the relay's blob store and downloads from it, against a fake
// relay that keeps what was put.
import { describe, expect, test } from 'vitest'
import { downloadBlob, RelayFiles, retryDelay, uploadSealed } from './files'
import { importKey, openBytes, sealBytes } from './seal'

const keyText = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8'
const file = (bytes: number[], name = 'foto.png', type = 'image/png') => new File([Uint8Array.from(bytes)], name, { type })

// Answers by a list of statuses (the last repeats); records requests and waits.
function relay(statuses: (number | 'down')[], body: Uint8Array = new Uint8Array()) {
  const calls: { url: string; init?: RequestInit }[] = []
  const waits: number[] = []
  const fetcher = (async (url: string, init?: RequestInit) => {
    const s = statuses[Math.min(calls.length, statuses.length - 1)]
    calls.push({ url, init })
    if (s === 'down') throw new TypeError('network')
    return new Response(s === 200 || s === 201 ? body : null, { status: s })
  }) as unknown as typeof fetch
  return { fetcher, calls, waits, wait: async (ms: number) => void waits.push(ms) }
}

describe('uploads', () => {
  test('the file goes sealed under a fresh id with the upload token', async () => {
    const key = await importKey(keyText)
    const r = relay([201])
    const ref = await uploadSealed('482915', 'up7token', key, file([1, 2, 3, 4]), r.fetcher)
    expect(ref).toMatchObject({ name: 'foto.png', mime: 'image/png', size: 4 })
    const id = (ref as any).up
    expect(id).toMatch(/^[0-9a-f]{32}$/)
    const { url, init } = r.calls[0]
    expect(url).toBe('/d/482915/' + id)
    expect(init?.method).toBe('PUT')
    expect(init?.headers).toEqual({ Authorization: 'Bearer up7token', 'Content-Type': 'application/octet-stream' })
    const sent = init?.body as Uint8Array
    expect(sent).toHaveLength(12 + 4 + 16)
    expect(await openBytes(key, sent)).toEqual(Uint8Array.from([1, 2, 3, 4]))
    const again = await uploadSealed('482915', 'up7token', key, file([1, 2, 3, 4]), r.fetcher)
    expect((again as any).up).not.toBe(id)
  })

  test.each([
    ['no upload token (a relay without files)', null, [201], 'failed', 0],
    ['too big', 'up', [413], 'big', 1],
    ['storage full', 'up', [507], 'big', 1],
    ['refused', 'up', [403], 'failed', 1],
    ['relay unreachable', 'up', ['down'], 'failed', 1],
  ] as const)('%s', async (_what, up, statuses, want, requests) => {
    const r = relay([...statuses])
    expect(await uploadSealed('482915', up, await importKey(keyText), file([1]), r.fetcher)).toBe(want)
    expect(r.calls).toHaveLength(requests)
  })
})

describe('downloads', () => {
  test('missing blobs are asked for again with growing waits, then opened', async () => {
    const key = await importKey(keyText)
    const sealed = await sealBytes(key, Uint8Array.from([7, 8, 9]))
    const r = relay([404, 429, 503, 200], sealed)
    const url = await downloadBlob('482915', 'ab'.repeat(16), 'image/png', key, r.fetcher, r.wait)
    expect(url).toMatch(/^blob:/)
    expect(r.waits).toEqual([300, 450, 600])
    expect(r.calls[0].url).toBe('/d/482915/' + 'ab'.repeat(16))
    const blob = await (await fetch(url)).blob()
    expect(blob.type).toBe('image/png')
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(Uint8Array.from([7, 8, 9]))
  })

  test('a refusal is final, a blob that never comes ends after 40 attempts', async () => {
    const key = await importKey(keyText)
    const refused = relay([403])
    expect(await downloadBlob('482915', 'cd'.repeat(16), undefined, key, refused.fetcher, refused.wait)).toBe('')
    expect(refused.calls).toHaveLength(1)
    const never = relay(['down', 404, 500])
    expect(await downloadBlob('482915', 'cd'.repeat(16), undefined, key, never.fetcher, never.wait)).toBe('')
    expect(never.calls).toHaveLength(40)
    expect(never.waits).toHaveLength(39)
    expect(never.waits.at(-1)).toBe(2000)
    expect(retryDelay(0)).toBe(300)
    // Bytes sealed under another key count as not there yet.
    const other = await importKey('fG0wypNQ5cRZICgLXaUliOQLzAYJ658jxl1ZLifvEVg')
    const wrong = relay([200], await sealBytes(other, Uint8Array.from([1])))
    expect(await downloadBlob('482915', 'cd'.repeat(16), undefined, key, wrong.fetcher, wrong.wait)).toBe('')
    expect(wrong.calls).toHaveLength(40)
  })

  test('handouts are found by their path once a message named their blob', async () => {
    const key = await importKey(keyText)
    const r = relay([200], await sealBytes(key, Uint8Array.from([1, 2])))
    const files = new RelayFiles('482915', r.fetcher, r.wait)
    files.key = key
    const path = 'datei/' + 'e'.repeat(64) + '.pdf'
    expect(await files.address({ path })).toBe('failed')
    files.register({ [path]: { id: 'ef'.repeat(16), t: 'application/pdf' }, 'datei/x.pdf': { id: '../../etc' } })
    const url = await files.address({ path, mime: 'application/pdf' })
    expect(url).toMatch(/^blob:/)
    expect(await files.address({ path })).toBe(url)
    expect(r.calls).toHaveLength(1)
    expect(await files.address({ path: 'datei/x.pdf' })).toBe('failed')
  })
})
