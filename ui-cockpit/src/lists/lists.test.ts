import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mapStorage } from '@hallwerk/ui-common/fake-browser'
import { effectScope, nextTick } from 'vue'

const stored = new Map<string, string>()
const calls: { name: string; args: any }[] = []
let answers: Record<string, (args: any) => unknown> = {}
let saveAnswer: string | null = '/home/l/export.hwx'
let openAnswer: string | null = '/home/l/in.hwx'
const notified: { type: string; message: string; caption?: string }[] = []
const dialogs: { opts: any; ok: (v?: any) => void; cancel: () => void }[] = []
const shellListeners = new Map<string, (e: any) => void>()

vi.mock('@hallwerk/ui-common/shell', () => ({
  invoke: vi.fn(async (name: string, args: any) => {
    calls.push({ name, args })
    const a = answers[name]
    return a ? a(args) : null
  }),
  saveDialog: vi.fn(async (o: any) => {
    calls.push({ name: 'save-dialog', args: o })
    return saveAnswer
  }),
  openDialog: vi.fn(async (o: any) => {
    calls.push({ name: 'open-dialog', args: o })
    return openAnswer
  }),
  savedName: (p: string) => p,
  listen: vi.fn((event: string, handler: (e: any) => void) => {
    shellListeners.set(event, handler)
    return () => shellListeners.delete(event)
  }),
  NoFolderInBrowser: class extends Error {},
}))
// A notice's function: with props it updates the notice, without it dismisses it.
vi.mock('quasar', () => ({
  Notify: {
    create: (n: any) => {
      notified.push(n)
      return (props?: any) => (props ? Object.assign(n, props) : (n.dismissed = true))
    },
  },
  Dialog: {
    create(opts: any) {
      const d: any = { opts, ok: () => {}, cancel: () => {} }
      dialogs.push(d)
      const chain = {
        onOk: (f: any) => ((d.ok = f), chain),
        onCancel: (f: any) => ((d.cancel = f), chain),
      }
      return chain
    },
  },
}))
// Texts as their keys with the named values, so that tests see what was chosen.
vi.mock('../i18n', () => ({
  t: (key: string, named?: Record<string, unknown>, plural?: number) =>
    key + (named ? JSON.stringify(named) : '') + (plural !== undefined ? '#' + plural : ''),
  i18n: { global: { locale: { value: 'de' }, mergeLocaleMessage: () => undefined } },
  LOCALES: [
    { value: 'de', label: 'Deutsch' },
    { value: 'en', label: 'English' },
  ],
}))

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

beforeEach(() => {
  stored.clear()
  calls.length = 0
  notified.length = 0
  dialogs.length = 0
  answers = {}
  saveAnswer = '/home/l/export.hwx'
  openAnswer = '/home/l/in.hwx'
  Object.assign(globalThis, {
    localStorage: mapStorage(stored),
  })
  vi.resetModules()
})

describe('tables', () => {
  it('keeps a dragged column at least 80 px wide and stores the widths', async () => {
    const listeners = new Map<string, (e: any) => void>()
    Object.assign(globalThis, {
      window: {
        addEventListener: (n: string, f: any) => listeners.set(n, f),
        removeEventListener: (n: string) => listeners.delete(n),
      },
    })
    stored.set('pool.colWidths', '{"title":300}')
    const { useColWidths } = await import('./tables')
    const scope = effectScope()
    const c = scope.run(() => useColWidths('pool.colWidths', { title: 200, qtype: 120 }))!
    expect(c.widths.value).toEqual({ title: 300, qtype: 120 })
    c.startResize('title', { clientX: 600 } as MouseEvent)
    listeners.get('mousemove')!({ clientX: 650 })
    expect(c.widths.value.title).toBe(350)
    listeners.get('mousemove')!({ clientX: 100 })
    expect(c.widths.value.title).toBe(80)
    listeners.get('mouseup')!({})
    expect(listeners.size).toBe(0)
    await nextTick()
    expect(JSON.parse(stored.get('pool.colWidths')!)).toEqual({ title: 80, qtype: 120 })
    expect(c.colStyle('qtype')).toMatchObject({ width: '120px', maxWidth: '120px', textOverflow: 'ellipsis' })
  })

  it('restores the sort order and stores a cleared one as null', async () => {
    stored.set('stats.topics.sort', '{"sortBy":"title","descending":false}')
    const { useTableSort } = await import('./tables')
    const scope = effectScope()
    const p = scope.run(() => useTableSort('stats.topics.sort'))!
    expect(p.value).toEqual({ rowsPerPage: 0, sortBy: 'title', descending: false })
    p.value = { ...p.value, sortBy: null }
    await nextTick()
    expect(JSON.parse(stored.get('stats.topics.sort')!)).toEqual({ sortBy: null, descending: false })
    stored.set('stats.topics.sort', '{"descending":"yes"}')
    vi.resetModules()
    const fresh = await import('./tables')
    const again = effectScope().run(() => fresh.useTableSort('stats.topics.sort', 25))!
    expect(again.value).toEqual({ rowsPerPage: 25, sortBy: null, descending: false })
  })

  it('hides columns by default or as stored, and stores each toggle', async () => {
    const { useColumnVisibility } = await import('./tables')
    const scope = effectScope()
    const v = scope.run(() => useColumnVisibility('pool.hiddenCols', ['tags']))!
    const cols = [{ name: 'title' }, { name: 'tags' }, { name: 'qtype' }]
    expect(v.visible(cols).map((c) => c.name)).toEqual(['title', 'qtype'])
    v.toggle('tags')
    v.toggle('qtype')
    await nextTick()
    expect(JSON.parse(stored.get('pool.hiddenCols')!)).toEqual(['qtype'])
    stored.set('pool.hiddenCols', '[]')
    vi.resetModules()
    const fresh = await import('./tables')
    const w = effectScope().run(() => fresh.useColumnVisibility('pool.hiddenCols', ['tags']))!
    expect(w.hidden.value.size).toBe(0)
  })
})

describe('row navigation', () => {
  const rows = [{ id: 1 }, { id: 2 }, { id: 3 }]
  const key = (k: string, shiftKey = false) => ({ key: k, shiftKey, preventDefault: vi.fn() })

  beforeEach(() => {
    Object.assign(globalThis, { document: { activeElement: null, querySelector: () => null, querySelectorAll: () => [] } })
  })

  it('scrolls to the selected row of the page shown, not of a kept page out of sight', async () => {
    const { rowNavKey } = await import('./navigation')
    const row = (away: boolean) => ({ closest: (s: string) => (away && s === '.hw-kept--away' ? {} : null), scrollIntoView: vi.fn() })
    const [kept, shown] = [row(true), row(false)]
    ;(globalThis as any).document.querySelectorAll = () => [kept, shown]
    rowNavKey(key('ArrowDown'), rows, 1, vi.fn())
    await nextTick()
    expect(kept.scrollIntoView).not.toHaveBeenCalled()
    expect(shown.scrollIntoView).toHaveBeenCalledWith({ block: 'nearest' })
  })

  it.each([
    ['ArrowDown', null, 1],
    ['ArrowUp', null, 1],
    ['ArrowDown', 1, 2],
    ['ArrowUp', 3, 2],
    ['ArrowDown', 3, null],
    ['ArrowUp', 1, null],
    ['ArrowDown', 99, 1],
  ])('%s from %s selects %s', async (k, from, to) => {
    const { rowNavKey } = await import('./navigation')
    const select = vi.fn()
    const e = key(k)
    rowNavKey(e, rows, from, select)
    expect(select.mock.calls.map((c) => c[0].id)).toEqual(to === null ? [] : [to])
    expect(e.preventDefault).toHaveBeenCalled()
  })

  it('leaves the keys to fields, dialogs and menus; Shift moves the row where offered', async () => {
    const { rowNavKey } = await import('./navigation')
    const select = vi.fn()
    const move = vi.fn()
    rowNavKey(key('ArrowDown', true), rows, 1, select, move)
    rowNavKey(key('ArrowUp', true), rows, 1, select)
    expect(move.mock.calls).toEqual([[1]])
    ;(globalThis as any).document.querySelector = (s: string) => (s.includes('.q-menu') ? {} : null)
    rowNavKey(key('ArrowDown'), rows, 1, select)
    ;(globalThis as any).document = { activeElement: { tagName: 'INPUT' }, querySelector: () => null }
    rowNavKey(key('ArrowDown'), rows, 1, select)
    const e = key('ArrowDown')
    ;(globalThis as any).document = { activeElement: null, querySelector: () => null }
    rowNavKey(e, [], null, select)
    expect(select).not.toHaveBeenCalled()
    expect(e.preventDefault).not.toHaveBeenCalled()
  })

  it.each([
    [100, true],
    [200, false],
  ])('zeigeBereich on a top %s px above the bottom scrolls: %s', async (above, scrolls) => {
    Object.assign(globalThis, { window: { innerHeight: 800 } })
    const { zeigeBereich } = await import('./navigation')
    const el = { getBoundingClientRect: () => ({ top: 800 - above }), scrollIntoView: vi.fn() }
    zeigeBereich(el as unknown as Element)
    expect(el.scrollIntoView.mock.calls.length).toBe(scrolls ? 1 : 0)
  })
})

describe('exchange files', () => {
  it.each([
    ['Kurs: A/B', 'Kurs- A-B'],
    ['  a\t\tb  ', 'a b'],
    ['***', '-'],
    ['', 'Export'],
    ['   ', 'Export'],
    ['x'.repeat(70), 'x'.repeat(60)],
  ])('the name %j becomes %j', async (name, clean) => {
    const { cleanFileName, exportFileName } = await import('./useHwx')
    expect(cleanFileName(name)).toBe(clean)
    expect(exportFileName(name, new Date('2026-12-16T23:30:00Z'))).toBe(`HallWerk_${clean}_2026-12-16.hwx`)
  })

  it('summarises non-zero counts in their order, and clears named ones', async () => {
    const { summary, without } = await import('./useHwx')
    expect(summary({ questions: 2, topics: 1, media: 0, notes: 3 })).toBe(
      'transfer.nTopics{"n":1}#1, transfer.nQuestions{"n":2}#2, transfer.nNotes{"n":3}#3',
    )
    expect(without({ topics: 1, notes: 3 }, 'notes')).toEqual({ topics: 1, notes: 0 })
  })

  it('exports without asking when there are no notes, and names what was exported', async () => {
    answers.transfer_export_note_count = () => 0
    answers.transfer_export_topic = () => ({ topics: 1, questions: 4, missing_media: ['a.png', 'b.png'] })
    const { useHwx } = await import('./useHwx')
    await useHwx().exportHwx('transfer_export_topic', { topicId: 7 }, 'Statik: Teil 1')
    expect(dialogs).toEqual([])
    expect(calls.find((c) => c.name === 'transfer_export_note_count')!.args).toEqual({ what: 'topic', topicId: 7 })
    expect(calls.find((c) => c.name === 'save-dialog')!.args.defaultPath).toMatch(/^HallWerk_Statik- Teil 1_\d{4}-\d{2}-\d{2}\.hwx$/)
    expect(calls.find((c) => c.name === 'transfer_export_topic')!.args).toEqual({ topicId: 7, path: '/home/l/export.hwx', notes: false })
    expect(notified.map((n) => n.type)).toEqual(['positive', 'warning'])
    expect(notified[0].caption).toBe('/home/l/export.hwx')
    expect(notified[1].message).toBe('transfer.missingMediaWarn{"n":2}#2')
  })

  it.each([
    ['ticked', (d: any) => d.ok(['notes']), true],
    ['left unticked', (d: any) => d.ok([]), false],
    ['cancelled', (d: any) => d.cancel(), null],
  ])('asks about notes: %s', async (_name, answer, notes) => {
    answers.transfer_export_note_count = () => 3
    answers.transfer_export_playlist = () => ({})
    const { useHwx } = await import('./useHwx')
    const done = useHwx().exportHwx('transfer_export_playlist', { playlistId: 1 }, 'P')
    await settle()
    expect(dialogs).toHaveLength(1)
    answer(dialogs[0])
    await done
    const run = calls.find((c) => c.name === 'transfer_export_playlist')
    expect(run ? run.args.notes : null).toBe(notes)
  })

  it('skips the note question for course exports and stops when no path is chosen', async () => {
    saveAnswer = null
    const { useHwx } = await import('./useHwx')
    await useHwx().exportHwx('transfer_export_course', { courseId: 2 }, 'K')
    expect(calls.map((c) => c.name)).toEqual(['save-dialog'])
    expect(notified).toEqual([])
  })

  it('shows the copyable dialog for a file that is not an exchange document, only a notice otherwise', async () => {
    answers.transfer_import_preview = () => {
      throw { code: 'invalid', message: 'Zeile 3: <topics> fehlt' }
    }
    const { useHwx } = await import('./useHwx')
    expect(await useHwx().pickHwx()).toBeUndefined()
    expect(dialogs).toHaveLength(1)
    expect(dialogs[0].opts.message).toContain('<b>Zeile 3: &lt;topics&gt; fehlt</b>')
    expect(dialogs[0].opts.html).toBe(true)
    const clip = vi.fn(async () => {})
    Object.assign(globalThis, { navigator: { clipboard: { writeText: clip } } })
    await dialogs[0].ok()
    expect(clip).toHaveBeenCalledWith('transfer.failPrompt{"meldung":"Zeile 3: <topics> fehlt"}')
    expect(notified.map((n) => n.message)).toEqual(['transfer.failCopied'])

    answers.transfer_import_preview = () => {
      throw { code: 'db', message: 'Datenbank gesperrt' }
    }
    await useHwx().pickHwx('/x.hwx')
    expect(dialogs).toHaveLength(1)
    expect(notified.at(-1)).toEqual({ type: 'negative', message: 'Datenbank gesperrt' })
  })

  it('shows a running import after a moment with the questions written, then how far its saving is, can stop it, and ends the notice', async () => {
    const { useHwx } = await import('./useHwx')
    vi.useFakeTimers()
    try {
      let finish!: (v: string) => void
      const running = useHwx().importing(() => new Promise<string>((r) => (finish = r)))
      shellListeners.get('import://fortschritt')!({ payload: { done: 40, total: 0 } })
      vi.advanceTimersByTime(499)
      expect(notified).toHaveLength(0)
      vi.advanceTimersByTime(1)
      const n: any = notified.at(-1)
      expect(n).toMatchObject({ message: 'transfer.importing', caption: 'transfer.nQuestions{"n":40}#40', spinner: true, timeout: 0 })
      shellListeners.get('import://fortschritt')!({ payload: { done: 90, total: 0 } })
      expect(n.caption).toBe('transfer.nQuestions{"n":90}#90')
      shellListeners.get('import://fortschritt')!({ payload: { done: 50, total: 200 } })
      expect(n.caption).toBe('transfer.saving{"pct":25}')
      n.actions[0].handler()
      await settle()
      expect(calls.map((c) => c.name)).toContain('import_abbrechen')
      finish('ok')
      expect(await running).toBe('ok')
      expect(n.dismissed).toBe(true)
      expect(shellListeners.has('import://fortschritt')).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })

  it('picks a file with its preview and baton check', async () => {
    answers.transfer_import_preview = () => ({ topics: 2 })
    answers.staffelstab_pruefen = () => ({ stab: true })
    const { useHwx } = await import('./useHwx')
    expect(await useHwx().pickHwx()).toEqual({ path: '/home/l/in.hwx', preview: { topics: 2 }, staffelstab: { stab: true } })
    openAnswer = null
    expect(await useHwx().pickHwx()).toBeUndefined()
  })
})

describe('uploads and report state', () => {
  it.each([
    [{ ordner: '/u/S1', dateien: 0, fehlend: 0 }, 'warning', 'uploads.saveNone'],
    [{ ordner: '/u/S1', dateien: 1, fehlend: 0 }, 'positive', 'uploads.saved{"n":1,"ordner":"/u/S1"}#1'],
    [
      { ordner: '/u/S1', dateien: 4, fehlend: 2 },
      'positive',
      'uploads.saved{"n":4,"ordner":"/u/S1"}#4 uploads.saveMissing{"n":2}#2',
    ],
  ])('saving uploads that give %j notifies %s', async (result, type, message) => {
    openAnswer = '/u'
    answers.uploads_save = () => result
    const { useUploadsSave } = await import('./useUploadsSave')
    await useUploadsSave()({ sessionId: 3 })
    expect(calls.find((c) => c.name === 'uploads_save')!.args).toEqual({ sessionId: 3, sessionQuestionId: null, ziel: '/u', anonym: false, lang: null })
    expect(notified).toEqual([{ type, message }])
  })

  it('minimum group size: too few only above 0 and below it; a refusal reaches the caller', async () => {
    answers.stats_mindestgroesse = () => 5
    answers.stats_mindestgroesse_set = ({ n }) => {
      if (n > 100) throw { code: 'invalid', message: 'zwischen 1 und 100' }
      return n
    }
    const { useMindestgroesse } = await import('./archiv')
    const m = useMindestgroesse()
    await settle()
    expect([0, 4, 5].map(m.zuWenige)).toEqual([false, true, false])
    await m.setzen(3)
    expect(m.zuWenige(4)).toBe(false)
    await expect(m.setzen(101)).rejects.toMatchObject({ code: 'invalid' })
    expect(m.mindest.value).toBe(3)
  })

  it('archive changes reach the other pages of the window until they stop listening', async () => {
    const { useArchivWechsel } = await import('./archiv')
    const a = useArchivWechsel()
    const heard = vi.fn()
    const scope = effectScope()
    scope.run(() => a.onArchiveChange('course', heard))
    a.signalArchiveChange('course')
    a.signalArchiveChange('playlist')
    scope.stop()
    a.signalArchiveChange('course')
    expect(heard).toHaveBeenCalledTimes(1)
  })
})

describe('manual chapters', () => {
  it('takes numbered level-2 and level-3 headings, released sections only', async () => {
    const { chapterTitles } = await import('./handbuchKapitel')
    const text = [
      '# 1 Einleitung',
      '## 2 Fragen',
      '### 2.5 Bildfragen <!-- alt -->',
      '### 2.5a. Zielbereiche',
      '## Ohne Nummer',
      '#### 2.6 Zu tief',
      '<!-- neu -->',
      '## 9 Neu',
      '<!-- /neu -->',
    ].join('\n')
    expect([...chapterTitles(text)]).toEqual([
      ['2', 'Fragen'],
      ['2.5', 'Bildfragen'],
      ['2.5a', 'Zielbereiche'],
      ['9', 'Neu'],
    ])
  })

  it('loads a language once, falling back to English, and gives "" until then', async () => {
    const m = await import('./handbuchKapitel')
    const source = vi.fn(async (lang: string) => (lang === 'en' ? '## 3 Live session' : null))
    m.setManualSource(source)
    expect(m.chapterTitle('3', 'de')).toBe('')
    await settle()
    expect(m.chapterTitle('3', 'de')).toBe('Live session')
    expect(m.chapterTitle('4', 'de')).toBe('')
    expect(source.mock.calls).toEqual([['de'], ['en']])
  })
})
