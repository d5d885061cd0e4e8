import { describe, expect, test } from 'vitest'
import { isPersonalCode } from './link'

describe('personal codes', () => {
  test.each([
    ['KXM4821', true], ['kxm 48 21', true], ['A007', true], [' a007 ', true],
    ['A07', false], ['KX4821', false], ['KXM482', false], ['KXM48210', false], ['1XM4821', false], ['', false],
  ])('%j is a code: %s', (text, ok) => {
    expect(isPersonalCode(text)).toBe(ok)
  })
})
