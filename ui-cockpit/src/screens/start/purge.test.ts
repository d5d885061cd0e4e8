import { expect, test } from 'vitest'
import type { PurgePreview } from '@hallwerk/bridge'
import { purgeDialogTexts } from './purge'

test("the purge dialog shows a course's name as text, the catalogue's markup as markup", () => {
  const preview = { participant_names: 3, sessions: 2, answers: 40 } as PurgePreview
  const { title, message } = purgeDialogTexts('<img src=x onerror="alert(1)"> & Co', preview)
  expect(title).toContain('&lt;img src=x onerror="alert(1)"&gt; &amp; Co')
  expect(title).not.toContain('<img')
  expect(message).toContain('<b>')
  expect(message).toContain('3')
})
