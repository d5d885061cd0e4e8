import { describe, expect, test } from 'vitest'
import { acceptList, checkPicked, checkQaPicked, jpgName, MB, pickFiles, shrinkEdge, sizeText, uploadLocal } from './upload'

describe('picking files', () => {
  test.each([
    ['a 30 MB photo is taken and shrunk later', { name: 'p.JPEG', size: 30 * MB }, {}, 0, null],
    ['a 21 MB PDF with the 20 MB limit', { name: 'a.pdf', size: 21 * MB }, { upload_max_mb: 20 }, 0, { kind: 'big', n: 20 }],
    ['an odd limit shows 20', { name: 'a.pdf', size: 21 * MB }, { upload_max_mb: 7 }, 0, { kind: 'big', n: 20 }],
    ['HEIC counts when jpg is allowed', { name: 'p.heif', size: 1 }, { upload_types: ['jpg'] }, 0, null],
    ['a type not listed', { name: 'a.docx', size: 1 }, {}, 0, { kind: 'type' }],
    ['one file more than allowed', { name: 'a.pdf', size: 1 }, { upload_max_files: 9 }, 5, { kind: 'count', n: 5 }],
  ])('%s', (_what, file, rules, already, want) => {
    expect(checkPicked(file, rules, already)).toEqual(want)
  })

  const f = (name: string, size = 1) => ({ name, size })
  test.each([
    ['three at once with two allowed: the third is dropped', [f('a.png'), f('b.pdf'), f('c.png')], 0, ['a.png', 'b.pdf'], { kind: 'count', n: 2 }],
    ['one place left after an earlier pick', [f('a.png'), f('b.png')], 1, ['a.png'], { kind: 'count', n: 2 }],
    ['a refused file does not take a place', [f('n.txt'), f('a.png'), f('b.png')], 0, ['a.png', 'b.png'], { kind: 'type' }],
    ['a big document among photos', [f('big.pdf', 6 * MB), f('p.jpg', 9 * MB)], 0, ['p.jpg'], { kind: 'big', n: 5 }],
  ])('a selection: %s', (_what, picked, already, names, refusal) => {
    const got = pickFiles(picked, { upload_max_files: 2, upload_max_mb: 5 }, already)
    expect(got.attach.map((x) => x.name)).toEqual(names)
    expect(got.refusal).toEqual(refusal)
  })

  test.each([
    ['an image of 10 MB', f('t.png', 10 * MB), null],
    ['HEIC', f('t.HEIF'), null],
    ['a photo over 10 MB is not shrunk on the wall', f('t.jpg', 10 * MB + 1), { kind: 'big', n: 10 }],
    ['a document the wall does not take', f('t.docx'), { kind: 'type' }],
  ])('a wall attachment: %s', (_what, file, want) => {
    expect(checkQaPicked(file)).toEqual(want)
  })

  test('the picker lists both spellings', () => {
    expect(acceptList(['jpg', 'heic', 'pdf'])).toBe('.jpg,.jpeg,.heic,.heif,.pdf')
  })

  test.each([
    [100, '1 kB'],
    [1536, '2 kB'],
    [MB, '1.0 MB'],
    [2.5 * MB, '2.5 MB'],
  ])('%i bytes read %s', (n, s) => {
    expect(sizeText(n)).toBe(s)
  })
})

describe('upload to the participant server', () => {
  const file = Object.assign(new Blob(['%PDF-1.4'], { type: 'application/pdf' }), { name: 'Café Plan.pdf' })
  test.each([
    [413, 'big'],
    [400, 'type'],
    [507, 'failed'],
    [404, 'failed'],
  ])('status %i reads %s', async (status, want) => {
    const fetcher = async () => new Response('x', { status })
    expect(await uploadLocal('482915', file, 'dev-1', fetcher as typeof fetch)).toBe(want)
  })

  test('the request names the file, its type and the device; the answer is the descriptor', async () => {
    let seen: { url: string; init: RequestInit } | null = null
    const ref = { ref: 'ab.pdf', name: 'Café Plan.pdf', mime: 'application/pdf', size: 8 }
    const fetcher = async (url: string, init: RequestInit) => {
      seen = { url, init }
      return new Response(JSON.stringify(ref), { status: 200 })
    }
    expect(await uploadLocal('48 29', file, 'dev-1', fetcher as unknown as typeof fetch)).toEqual(ref)
    expect(seen!.url).toBe('/upload/48%2029')
    expect(seen!.init.headers).toEqual({
      'Content-Type': 'application/pdf',
      'X-File-Name': 'Caf%C3%A9%20Plan.pdf',
      'X-Client-Id': 'dev-1',
    })
  })

  test('a network failure reads failed', async () => {
    const fetcher = async () => {
      throw new TypeError('offline')
    }
    expect(await uploadLocal('1', file, 'dev-1', fetcher as typeof fetch)).toBe('failed')
  })
})

describe('photos before upload', () => {
  test.each([
    ['a wide photo', 'jpg', 4000, 3000, 1_000_000, true, 2560],
    ['a small but heavy photo', 'webp', 1200, 900, 2_097_153, true, 2560],
    ['exactly at the limits', 'jpg', 2560, 1000, 2_097_152, true, null],
    ['a PNG is never recoded', 'png', 5000, 5000, 9_000_000, true, null],
    ['without jpg nothing is recoded', 'jpg', 5000, 5000, 9_000_000, false, null],
  ])('%s', (_what, type, w, h, size, jpg, edge) => {
    expect(shrinkEdge(type as string, w as number, h as number, size as number, jpg as boolean)).toBe(edge)
  })

  test('the recoded file is named .jpg', () => {
    expect(jpgName('IMG_1.HEIC')).toBe('IMG_1.jpg')
    expect(jpgName('a.b.heif')).toBe('a.b.jpg')
  })
})
