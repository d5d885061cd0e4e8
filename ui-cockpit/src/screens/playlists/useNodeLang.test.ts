import { expect, test } from 'vitest'
import { fieldVariants } from './useNodeLang'

test('each node command gets the variants of its own field only, blank texts left out', () => {
  const i18n = { de: { name: 'Einstieg', preamble_md: 'Lesen Sie …' }, en: { name: 'Intro', preamble_md: '  ' }, fr: { preamble_md: 'Lisez' } }
  expect(JSON.parse(fieldVariants(i18n, 'name'))).toEqual({ de: { name: 'Einstieg' }, en: { name: 'Intro' } })
  expect(JSON.parse(fieldVariants(i18n, 'preamble_md'))).toEqual({ de: { preamble_md: 'Lesen Sie …' }, fr: { preamble_md: 'Lisez' } })
})
