import { describe, expect, test } from 'vitest'
import { installStub, type StubWindow } from './backend'
import type { NativeShell } from '@hallwerk/ui-common/shell'

Object.assign(globalThis, { location: { search: '?stub&relay=https://relay.example', hash: '' } })

function fakeWindow(extra: Partial<StubWindow> = {}): StubWindow & Window {
  return { setInterval, clearInterval, ...extra } as unknown as StubWindow & Window
}

describe('the stub page interface', () => {
  test('canned answers, null without an entry, every call recorded in order', async () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: null })
    const shell = w.__hwShell!
    expect(await shell.invoke('app_version', {})).toBe('1.0.0')
    expect(await shell.invoke('umgebung_vorgaben', {})).toEqual({ relay_url: 'https://relay.example', update_feed: true })
    expect(await shell.invoke('no_such_command', { x: 1 })).toBeNull()
    expect(await shell.invoke('scenario_list', { topicId: 21, includeArchived: false })).toHaveLength(1)
    expect(await shell.invoke('question_get_live', { id: 1 })).toEqual(await shell.invoke('question_get', { id: 1 }))
    expect(w.__stubCalls!.map((c) => c.cmd)).toEqual(['app_version', 'umgebung_vorgaben', 'no_such_command', 'scenario_list', 'question_get_live', 'question_get'])
    expect(w.__stubCalls![2].args).toEqual({ x: 1 })
  })

  test('stubData of the session replaces and adds entries; a text that does not parse is ignored', async () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: { session_current: null, mein_befehl: 7 } })
    expect(await w.__hwShell!.invoke('session_current', {})).toBeNull()
    expect(await w.__hwShell!.invoke('mein_befehl', {})).toBe(7)
    const v = fakeWindow()
    installStub(v, { frame: false, storedData: null })
    expect(await v.__hwShell!.invoke('session_current', {})).not.toBeNull()
  })

  test('events reach the subscribers with their subscription id; unsubscribing counts down; emitTo delivers nothing', () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: null })
    const got: unknown[] = []
    const stopA = w.__hwShell!.listen('session://state', (e) => got.push(['a', e]))
    w.__hwShell!.listen('session://state', (e) => got.push(['b', (e as { id?: number }).id]))
    expect(w.__stubAbos!()).toEqual({ abos: 2, rueckrufe: 2 })
    w.__stubEmit!('session://state', { n: 1 })
    w.__hwShell!.emitTo('beamer', 'session://state', { n: 2 })
    stopA()
    expect(w.__stubAbos!().abos).toBe(1)
    w.__hwShell!.emit('session://state', { n: 3 })
    expect(got).toEqual([
      ['a', { event: 'session://state', id: 1, payload: { n: 1 } }],
      ['b', 2],
      ['b', 2],
    ])
  })

  test('intervals are counted while they run', async () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: null })
    const id = w.setInterval(() => undefined, 5)
    expect(w.__stubTakt!.laufend).toBe(1)
    await new Promise((r) => setTimeout(r, 30))
    w.clearInterval(id)
    expect(w.__stubTakt!.laufend).toBe(0)
    expect(w.__stubTakt!.feuerungen).toBeGreaterThan(0)
  })

  test('with an interface present no fake is installed; a frame records its calls and passes them on', async () => {
    const passed: string[] = []
    const real: NativeShell = {
      label: 'cockpit',
      invoke: async (cmd) => (passed.push(cmd), 'real'),
      listen: () => () => undefined,
      emit: () => undefined,
      emitTo: () => undefined,
    }
    const top = fakeWindow({ __hwShell: real })
    installStub(top, { frame: false, storedData: null })
    expect(top.__hwShell).toBe(real)
    expect(top.__stubCalls).toBeUndefined()

    const frame = fakeWindow({ __hwShell: real })
    installStub(frame, { frame: true, storedData: null })
    expect(await frame.__hwShell!.invoke('app_version', {})).toBe('real')
    expect(frame.__stubCalls).toEqual([{ cmd: 'app_version', args: {} }])
    expect(passed).toEqual(['app_version'])
  })

  // The changing commands change the canned data, so that a page sees its own changes.
  test('courses, playlists, scenarios and the question search answer from the changing data', async () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: null })
    const call = (cmd: string, args: object) => w.__hwShell!.invoke(cmd, args) as Promise<any>
    expect(await call('course_create', { name: 'Thermodynamik', semester: 'SoSe 2027', description: '' })).toBe(4)
    await call('course_move', { id: 4, position: 99 })
    await call('course_move', { id: 3, position: -5 })
    expect((await call('course_list', {})).map((c: { id: number }) => c.id)).toEqual([3, 1, 2, 4])

    expect(await call('playlist_create', { name: 'Neu' })).toBe(93)
    expect((await call('playlist_roots', {})).at(-1)).toMatchObject({ id: 93, name: 'Neu' })
    await call('playlist_add_questions', { playlistId: 93, questionIds: [3] })
    expect((await call('playlist_tree', { rootId: 93 })).items).toMatchObject([{ id: 906, title: 'Frage 3', question_id: 3 }])
    const copy = await call('playlist_node_copy_to', { id: 10, target: 1 })
    expect((await call('playlist_tree', { rootId: 1 })).nodes.find((n: { id: number }) => n.id === copy).name).toBe('Einstieg (Kopie)')
    await call('playlist_items_move', { itemIds: [905], target: 10 })
    expect((await call('playlist_tree', { rootId: 2 })).items.map((i: { id: number }) => i.id)).toEqual([904])

    const newer = await call('scenario_new_version', { id: 1, title: 'Brückenlager II', bodyMd: '…', i18nJson: '{}', moveRefs: true })
    expect(w.__stubScenarios!.find((s) => s.id === 1)!.archived).toBe(true)
    expect((await call('question_get', { id: 1 })).scenario_id).toBe(newer)
    expect(await call('scenario_list', { topicId: 11, includeArchived: false })).toMatchObject([{ id: newer, title: 'Brückenlager II' }])

    const ids = async (filter: object) => (await call('question_search', { filter })).map((q: { id: number }) => q.id)
    expect(await ids({ topic_id: 1, topic_recursive: true })).toEqual([1, 2, 3, 4])
    expect(await ids({ topic_id: 1 })).toEqual([])
    expect(await ids({ query: 'pumpe' })).toEqual([5])
    expect((await call('samples_status', { set: 'einstieg' })).questions).toBeLessThan((await call('samples_status', {})).questions)
  })

  test('the archive answers sessions, their questions and each one\'s result', async () => {
    const w = fakeWindow()
    installStub(w, { frame: false, storedData: null })
    const call = (cmd: string, args: object) => w.__hwShell!.invoke(cmd, args) as Promise<any>
    const [first] = await call('archive_sessions', { courseId: 1 })
    const detail = await call('archive_session_detail', { id: first.id })
    expect(detail.questions.length).toBe(first.question_count)
    const results = await Promise.all(detail.questions.map((q: { session_question_id: number }) => call('archive_review_data', { sessionQuestionId: q.session_question_id })))
    expect(results.map((r) => r.chart.kind)).toEqual(['choices', 'wordcloud'])
    expect(results[1].chart.terms.every((t: { hidden?: unknown }) => typeof t.hidden === 'boolean')).toBe(true)
    expect(await call('archive_review_data', { sessionQuestionId: 999 })).toBeNull()
  })
})
