import { describe, expect, test } from 'vitest'
import { acceptList, checkPicked, MB, sizeText } from './upload'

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
