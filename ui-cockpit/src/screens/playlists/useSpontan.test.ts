import { beforeEach, describe, expect, test, vi } from 'vitest'

const stored = new Map<string, string>()
const calls: { name: string; args: any }[] = []
const pushed: unknown[] = []
const notes: { type: string; message: string }[] = []
let answers: Record<string, (args: any) => unknown> = {}

vi.mock('@hallwerk/ui-common/shell', () => ({
  hasShell: () => false,
  invoke: vi.fn(async (name: string, args: any) => {
    calls.push({ name, args })
    const a = answers[name]
    return a ? a(args) : null
  }),
}))
vi.mock('vue-router', () => ({ useRouter: () => ({ push: async (to: unknown) => void pushed.push(to) }) }))
vi.mock('quasar', () => ({ Notify: { create: (n: { type: string; message: string }) => void notes.push(n) } }))

beforeEach(() => {
  stored.clear()
  calls.length = 0
  pushed.length = 0
  notes.length = 0
  answers = {}
  Object.assign(globalThis, {
    localStorage: {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, String(v)),
      removeItem: (k: string) => void stored.delete(k),
    },
  })
})

async function spontan() {
  vi.resetModules()
  const m = await import('./useSpontan')
  return { ...m.useSpontan(), name: m.spontaneousName() }
}

describe('the spontaneous session', () => {
  test('the last join mode “verified” starts with names and says so; an empty session on a new playlist', async () => {
    stored.set('playlists.joinMode', 'verified')
    answers = { session_current: () => null, playlist_create: () => 77 }
    const s = await spontan()
    await s.spontaneSession()
    const prep = calls.find((c) => c.name === 'session_prepare')!.args
    expect(prep).toMatchObject({ courseId: null, joinMode: 'named', questionIds: [], playlistId: 77, playlistItemIds: [], allowEmpty: true, followupDays: 0 })
    expect(calls.find((c) => c.name === 'playlist_create')!.args).toEqual({ parentId: null, name: s.name })
    expect(pushed).toEqual(['/cockpit/live'])
    expect(notes.at(-1)?.message).toContain('Mit Namen')
    expect(stored.get('playlists.selectedRoot')).toBe('77')
  })

  test('a failed start deletes the playlist it created; a running session stops it first', async () => {
    answers = {
      session_current: () => null,
      playlist_create: () => 5,
      session_prepare: () => {
        throw { code: 'invalid', message: 'kaputt' }
      },
    }
    let s = await spontan()
    await s.spontaneSession()
    expect(calls.filter((c) => c.name === 'playlist_delete').map((c) => c.args)).toEqual([{ id: 5 }])
    expect(notes.at(-1)).toMatchObject({ type: 'negative', message: 'kaputt' })

    calls.length = 0
    answers = { session_current: () => ({ session_id: 1 }) }
    s = await spontan()
    await s.spontaneSession()
    expect(calls.map((c) => c.name)).toEqual(['session_current'])
    expect(pushed).toEqual([])
  })
})

describe('ask now', () => {
  const withToday = (items: { id: number; question_id: number }[], used: number[]) => async () => {
    const s = await spontan()
    answers = {
      session_current: () => null,
      playlist_roots: () => [{ id: 3, name: 'Spontan · alt', archived: false }, { id: 9, name: s.name, archived: false }],
      playlist_tree: () => ({ nodes: [], items, progress: [] }),
      playlist_used_items: () => used,
    }
    await s.jetztStellen(42)
    return s
  }

  test('a question waiting unplayed in today’s playlist is not added again; the start dialog opens', async () => {
    await withToday([{ id: 1, question_id: 42 }], [])()
    expect(calls.some((c) => c.name === 'playlist_add_questions')).toBe(false)
    expect(pushed).toEqual([{ path: '/cockpit/playlists', query: { start: '9' } }])
  })

  test('a question played earlier today is added once more', async () => {
    await withToday([{ id: 1, question_id: 42 }], [1])()
    expect(calls.filter((c) => c.name === 'playlist_add_questions').map((c) => c.args)).toEqual([{ playlistId: 9, questionIds: [42], erneut: true }])
    expect(calls.some((c) => c.name === 'playlist_create')).toBe(false)
  })
})
