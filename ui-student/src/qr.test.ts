import { expect, test } from 'vitest'
import { qrMatrix, qrSvg, QrTooLong } from './qr'

// Byte-mode capacity at level M: version 1 holds 14 bytes, version 40 holds 2331.
test.each([
  [14, 21],
  [15, 25],
  [2331, 177],
])('%i bytes take a code of side %i', (n, side) => {
  expect(qrMatrix('a'.repeat(n)).length).toBe(side)
})

test('a text beyond version 40 is refused', () => {
  expect(() => qrMatrix('a'.repeat(2332))).toThrow(QrTooLong)
})

test('the SVG has a white square with a quiet zone of four modules', () => {
  const svg = qrSvg('A007')
  expect(svg).toContain('viewBox="0 0 29 29"')
  expect(svg).toContain('<rect width="29" height="29" fill="#fff"/>')
  expect(svg).toContain('shape-rendering="crispEdges"')
  expect(svg).toMatch(/^<svg[^>]*><rect[^>]*\/><path d="M4,4h1v1h-1z/)
})
