import { describe, expect, it, vi } from 'vitest'

const calls: [string, unknown][] = []
vi.mock('../shell', () => ({
  invoke: vi.fn(async (name: string, args?: unknown) => {
    calls.push([name, args])
    return null
  }),
}))

import { errorText } from '@hallwerk/client'
import { playlistDelete, playlistRoots } from '@hallwerk/client/playlists'

describe('errorText', () => {
  it.each([
    [{ code: 'invalid', message: 'Titel fehlt' }, 'Titel fehlt'],
    [{ code: 'not_found', message: '' }, ''],
    ['unknown command: x', 'unknown command: x'],
    [new Error('boom'), 'boom'],
    [{ code: 'io' }, '[object Object]'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('%o reads as %j', (e, text) => {
    expect(errorText(e)).toBe(text)
  })
})

describe('a family client', () => {
  it('calls its command by the table name, with or without arguments', async () => {
    await playlistRoots()
    await playlistDelete({ id: 3 })
    expect(calls).toEqual([
      ['playlist_roots', undefined],
      ['playlist_delete', { id: 3 }],
    ])
  })
})
