import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mapStorage } from '@hallwerk/ui-common/fake-browser'
import { guestLabel } from './guestLabel'

const stored = new Map<string, string>()
let answers: Record<string, unknown> = {}

vi.mock('@hallwerk/ui-common/shell', () => ({
  invoke: vi.fn(async (name: string) => {
    const a = answers[name]
    if (a instanceof Error) throw a
    return a ?? null
  }),
}))

beforeEach(() => {
  stored.clear()
  answers = {}
  Object.assign(globalThis, {
    localStorage: mapStorage(stored),
  })
  stored.set('hallwerk.locale', 'de')
  vi.resetModules()
})

describe('question types', () => {
  it('names, classes and colours, with unknown types passed through', async () => {
    const q = await import('./qtypes')
    const t = (key: string) => '[' + key + ']'
    expect(q.typeClass('foo')).toBe('hw-qt hw-qt--unknown')
    expect(q.typeClass('poll_multi')).toBe('hw-qt hw-qt--poll_multi')
    expect(q.typeBadge(t, 'foo')).toBe('foo')
    expect(q.typeBadge(t, 'mc_single')).toBe('[pool.badgeMcSingle]')
    expect(q.typeName(t, 'grid')).toBe('[pool.type.grid]')
    expect(q.typeName(t, 'foo')).toBe('foo')
    expect(q.typeColor('cloze')).toBe('#558b2f')
    expect(q.typeColor('foo')).toBe('#9e9e9e')
    expect(q.questionTypes[0]).toBe('mc_single')
    expect(q.questionTypes.at(-1)).toBe('info')
    expect(q.typeOptions(t)).toHaveLength(19)
    expect(q.typeOptions(t)[2]).toEqual({ label: '[pool.type.open]', value: 'open' })
  })

  it.each([
    ['mc_single', true],
    ['formula', true],
    ['hotspot', true],
    ['poll', false],
    ['ideas', false],
    ['info', false],
    ['something_new', true],
  ])('%s graded: %s', async (type, graded) => {
    expect((await import('./qtypes')).isGraded(type)).toBe(graded)
  })
})

describe('release switch', () => {
  it.each([
    ['scale', false, false],
    ['wordcloud', false, false],
    ['hotspot', false, false],
    ['poll', false, true],
    ['scale', true, true],
  ])('%s released with the switch %s: %s', async (type, on, released) => {
    expect((await import('./freigabe')).isTypeReleased(type, on)).toBe(released)
  })

  const doc = ['# Titel', '  <!-- neu -->', 'Neuer Absatz', '<!-- /neu -->\t', 'Alt <!-- neu -->Bild<!-- sonst -->Text<!-- /neu --> und <!-- neu -->nur neu<!-- /neu -->.', 'Ende'].join('\n')
  it.each([
    [true, '# Titel\nNeuer Absatz\nAlt Bild und nur neu.\nEnde'],
    [false, '# Titel\nAlt Text und .\nEnde'],
  ])('filters marked sections with the switch %s', async (on, expected) => {
    expect((await import('./freigabe')).filterReleased(doc, on)).toBe(expected)
  })

  it('invites at start unless seen or in stub mode', async () => {
    const f = await import('./freigabe')
    const invited = vi.fn()
    Object.assign(globalThis, { location: { search: '?stub' } })
    f.useWorkflowHelp().beimStart(invited)
    Object.assign(globalThis, { location: { search: '' } })
    const help = f.useWorkflowHelp()
    help.beimStart(invited)
    expect(invited).toHaveBeenCalledTimes(1)
    help.zeigen('playlists')
    expect([help.open.value, help.topic.value]).toEqual([true, 'playlists'])
    help.beenden()
    expect(help.open.value).toBe(false)
    expect(stored.get('onboarding.done')).toBe('1')
    help.beimStart(invited)
    expect(invited).toHaveBeenCalledTimes(1)
  })
})

describe('content language', () => {
  it.each([
    ['Titel', '{"en":{"title":""}}', 'title', 'en', 'Titel'],
    ['Titel', '{"en":{"title":"Title"}}', 'title', 'en', 'Title'],
    ['Titel', '{"en":{"title":"   "}}', 'title', 'en', 'Titel'],
    ['Titel', '{kaputt', 'title', 'en', 'Titel'],
    ['Titel', '', 'title', 'en', 'Titel'],
    ['Titel', '{"fr":{"title":"Titre"}}', 'title', 'en', 'Titel'],
    ['Titel', '{"en":{"title":7}}', 'title', 'en', 'Titel'],
  ])('locField(%j, %s, %s, %s) gives %j', async (fallback, json, field, code, expected) => {
    const { useContentLang } = await import('./useContentLang')
    expect(useContentLang().locField(fallback, json, field, code)).toBe(expected)
  })

  it('localises records into new objects, leaving untranslated fields', async () => {
    stored.set('content.lang', 'en')
    stored.set('content.langs', JSON.stringify([{ value: 'de', label: 'Deutsch' }, { value: 'en', label: 'English' }, { value: 'fr', label: 'Fr' }]))
    const { useContentLang } = await import('./useContentLang')
    const c = useContentLang()
    const row = { id: 1, title: 'Frage', titles_json: '{"en":"Question","fr":""}', scenario_title: 'Szenario', scenario_titles_json: '{}' }
    expect(c.locMeta(row)).toEqual({ ...row, title: 'Question', langs: ['en'] })
    expect(row.title).toBe('Frage')
    const course = { id: 3, name: 'Statik', description: 'Grundlagen', i18n_json: '{"en":{"name":"Statics","description":""}}' }
    expect(c.locCourse(course)).toEqual({ ...course, name: 'Statics' })
    const q = { id: 2, title: 'Was?', body_md: 'Text', options_json: '{"choices":[{"id":"a","text_md":"Ja"}]}', i18n_json: '{"en":{"title":"What?","options_json":{"choices":[{"id":"a","text_md":"Yes"}]}}}' }
    const lq = c.locQuestion(q)
    expect([lq.title, lq.body_md, JSON.parse(lq.options_json).choices[0].text_md]).toEqual(['What?', 'Text', 'Yes'])
    c.setContentLang('fr')
    expect([stored.get('content.lang'), stored.get('playlists.questionLang')]).toEqual(['fr', 'fr'])
  })

  it('lists the maintained languages with display names and offers the others', async () => {
    const m = await import('./useContentLang')
    expect(m.contentLangs.value).toEqual([
      { value: 'de', label: 'Deutsch' },
      { value: 'en', label: 'Englisch' },
    ])
    const choices = m.languageChoices(['de', 'en'])
    expect(choices.find((c) => c.value === 'fr')?.label).toBe('Französisch — français')
    expect(choices.some((c) => c.value === 'de' || c.value === 'en')).toBe(false)
    expect(new Set(choices.map((c) => c.label)).size).toBe(choices.length)
    expect(m.languageName('xx')).toBeUndefined()
    stored.set('content.langs', '[]')
    vi.resetModules()
    expect((await import('./useContentLang')).contentLangs.value).toEqual([{ value: 'de', label: 'Deutsch' }])
  })
})

describe('sample visibility', () => {
  const flush = () => new Promise((r) => setTimeout(r, 0))
  const sets = [
    { entity: 'course', entity_id: 1, set_name: 'einstieg' },
    { entity: 'course', entity_id: 2, set_name: 'fragetypen' },
    { entity: 'playlist', entity_id: 10, set_name: 'einstieg' },
    { entity: 'topic', entity_id: 20, set_name: 'fragetypen' },
  ]
  const courses = [
    { id: 1, is_sample: true },
    { id: 2, is_sample: true },
    { id: 3, is_sample: false },
  ]

  it.each([
    ['simple', '0', '0', [1, 3]],
    ['expert', '1', '0', [1, 2, 3]],
    ['hidden, expert', '1', '1', [3]],
    ['hidden, simple', '0', '1', [3]],
  ])('%s mode shows the courses %j', async (_name, expert, hidden, shown) => {
    stored.set('ui.experte', expert)
    stored.set('samples.hidden', hidden)
    answers.samples_sets = sets
    const s = (await import('./useSampleVisibility')).useSampleVisibility()
    await flush()
    expect(courses.filter((c) => s.keepEntry(c, 'course')).map((c) => c.id)).toEqual(shown)
  })

  it('counts a failed load as no sets, and hides what lies below a hidden topic', async () => {
    answers.samples_sets = new Error('db')
    let s = (await import('./useSampleVisibility')).useSampleVisibility()
    await flush()
    expect(s.keepEntry({ id: 2, is_sample: true }, 'course')).toBe(true)
    vi.resetModules()
    answers.samples_sets = sets
    s = (await import('./useSampleVisibility')).useSampleVisibility()
    await flush()
    const tree = [
      { id: 20, parent_id: null, is_sample: true },
      { id: 21, parent_id: 20, is_sample: true },
      { id: 22, parent_id: 21, is_sample: false },
      { id: 30, parent_id: null, is_sample: false },
    ]
    expect([...s.sampleTopicIds(tree)].sort()).toEqual([20, 21, 22])
    expect(s.keepQuestion({ topic_id: 22 }, s.sampleTopicIds(tree))).toBe(false)
    expect(s.keepQuestion({ topic_id: 30 }, s.sampleTopicIds(tree))).toBe(true)
  })

  it('puts the starter playlists first and keeps suspended sample sessions of the starter set', async () => {
    answers.samples_sets = sets
    const s = (await import('./useSampleVisibility')).useSampleVisibility()
    await flush()
    const lists = [
      { id: 11, is_sample: true, course_id: null },
      { id: 10, is_sample: true, course_id: null },
      { id: 12, is_sample: false, course_id: null },
    ]
    expect(s.probeZuerst(lists).map((p) => p.id)).toEqual([10, 11, 12])
    expect(s.zumAusprobieren({ id: 10, is_sample: true, course_id: 5 })).toBe(false)
    expect(
      [
        { is_sample: true, course_id: 2, playlist_root_id: 10 },
        { is_sample: true, course_id: 2, playlist_root_id: 99 },
        { is_sample: true, course_id: 77, playlist_root_id: 99 },
        { is_sample: false, course_id: 2 },
      ].map(s.keepSuspended),
    ).toEqual([true, false, true, true])
    const before = s.wechsel.value
    s.hidden.value = true
    expect(s.wechsel.value).not.toBe(before)
    expect(s.keepSuspended({ is_sample: true, course_id: 1 })).toBe(false)
  })
})

describe('guestLabel', () => {
  it.each([
    ['Participant 10', 'Teilnehmer', 'Teilnehmer 10'],
    ['Teilnehmer 3', 'Participant', 'Participant 3'],
    ['Teilnehmer 3', 'Teilnehmer', 'Teilnehmer 3'],
    // A name a person typed stays theirs, even when it looks nearly like a number.
    ['Participant 07', 'Teilnehmer', 'Participant 07'],
    ['Participant 10 b', 'Teilnehmer', 'Participant 10 b'],
    ['participant 10', 'Teilnehmer', 'participant 10'],
    ['Luca 10', 'Teilnehmer', 'Luca 10'],
    [null, 'Teilnehmer', ''],
  ])('%j in a %s view reads %j', (label, word, shown) => {
    expect(guestLabel(label, word)).toBe(shown)
  })
})

describe('a dialog action run once at a time', () => {
  it('drops a second confirm while the first runs, and a failed run frees the action', async () => {
    const { useEinmal } = await import('./einmal')
    const { laeuft, einmal } = useEinmal()
    const sent: string[] = []
    let finish: () => void = () => undefined
    let refuse = false
    const save = einmal(async (name: string) => {
      sent.push(name)
      if (refuse) throw new Error('refused')
      await new Promise<void>((r) => (finish = r))
    })
    const first = save('a')
    await save('b')
    expect([sent, laeuft.value]).toEqual([['a'], true])
    finish()
    await first
    refuse = true
    await expect(save('c')).rejects.toThrow('refused')
    expect(laeuft.value).toBe(false)
    refuse = false
    const again = save('d')
    finish()
    await again
    expect(sent).toEqual(['a', 'c', 'd'])
  })
})
