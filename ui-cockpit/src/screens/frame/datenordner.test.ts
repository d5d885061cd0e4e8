import { beforeEach, describe, expect, test, vi } from 'vitest'
import { aktionenOf, bestandLeer, buttonShown, iconOf, opensDialog, schliessenKey, type Lage, type OrdnerStatus } from './datenordner'

const notes: { type?: string; message: string; caption?: string }[] = []
const session = new Map<string, string>()
vi.mock('quasar', () => ({ Notify: { create: (n: { message: string }) => void notes.push(n) }, Dialog: { create: vi.fn() } }))
vi.mock('@hallwerk/ui-common/shell', () => ({ invoke: vi.fn(async () => null), hasShell: () => false, openDialog: vi.fn() }))

beforeEach(() => {
  notes.length = 0
  session.clear()
  Object.assign(globalThis, {
    sessionStorage: {
      getItem: (k: string) => session.get(k) ?? null,
      setItem: (k: string, v: string) => void session.set(k, v),
      removeItem: (k: string) => void session.delete(k),
    },
  })
})

const st = (lage: Lage, fehler: string | null = null): OrdnerStatus => ({ lage, ordner: '/x', quelle: null, arbeit: '', sperre: null, gesichert: null, konfliktkopie: null, fehler, beiseite: null })

describe('the data-folder button', () => {
  test('polls open the dialog only when they find a warning the poll before did not', () => {
    // One poll after the other, starting at the button's mount; null is a failed poll.
    const polls: (OrdnerStatus | null)[] = [st('verbunden'), st('konflikt'), st('konflikt'), null, st('konflikt'), st('verbunden'), st('aus')]
    const opened: boolean[] = []
    let previous: Lage | null = null
    for (const p of polls) {
      opened.push(opensDialog(previous, p))
      previous = p?.lage ?? null
    }
    expect(opened).toEqual([false, true, false, false, true, false, false])
    expect(opensDialog(null, st('gesperrt'))).toBe(true)
  })

  test.each([
    // status, simple mode (only warnings), shown, icon
    [st('aus'), false, false, 'cloud_off'],
    [st('verbunden'), false, true, 'cloud_done'],
    [st('verbunden'), true, false, 'cloud_done'],
    [st('verbunden', 'Datei gesperrt'), true, true, 'cloud_off'],
    [st('leer'), true, true, 'cloud_off'],
    [st('zwei_staende'), true, true, 'sync_problem'],
    [st('gesperrt'), false, true, 'sync_problem'],
    [null, false, false, 'cloud_off'],
  ])('%j with only warnings %s: shown %s, icon %s', (s, nurWarnung, shown, icon) => {
    expect(buttonShown(s, nurWarnung)).toBe(shown)
    expect(iconOf(s)).toBe(icon)
  })

  test.each([
    ['leer', ['einrichten', 'neustart'], 'datenordner.lokal'],
    ['konflikt', ['zusammenfuehren', 'diesenStand', 'ordnerStand'], 'datenordner.spaeter'],
    ['zwei_staende', ['zusammenfuehren', 'diesenStand', 'ordnerStand'], 'datenordner.spaeter'],
    ['gesperrt', ['uebernehmen'], 'datenordner.lokal'],
    ['unerreichbar', ['neustart'], 'datenordner.lokal'],
    ['verbunden', [], 'datenordner.schliessen'],
  ] as const)('state %s offers %j and closes with %s', (lage, actions, close) => {
    expect(aktionenOf(lage)).toEqual(actions)
    expect(schliessenKey(lage)).toBe(close)
  })

  test('a folder holding only topics counts as empty', () => {
    expect(bestandLeer({ fragen: 0, themen: 4, kurse: 0, sessions: 0, playlists: 0 })).toBe(true)
    expect(bestandLeer({ fragen: 0, themen: 0, kurse: 0, sessions: 1, playlists: 0 })).toBe(false)
  })
})

describe('the merge report', () => {
  test('a result without tables counts nothing, in plural forms, without the skipped sentence', async () => {
    const { berichtText } = await import('./useZusammenfuehren')
    expect(berichtText({ tabellen: {}, entdoppelt: 0 })).toBe('Neu übernommen: 0 Fragen, 0 Themen, 0 Kurse, 0 Sessions, 0 Playlists und Abschnitte. 0 Einträge gab es schon.')
  })

  test('counts by table, sums of the same and skipped entries over all tables', async () => {
    const { berichtText } = await import('./useZusammenfuehren')
    const text = berichtText({
      tabellen: {
        questions: { neu: 1, gleich: 3, uebersprungen: 0 },
        playlists: { neu: 1, gleich: 0, uebersprungen: 1 },
        answers: { neu: 9, gleich: 2, uebersprungen: 0 },
      },
      entdoppelt: 0,
    })
    expect(text).toBe(
      'Neu übernommen: 1 Frage, 0 Themen, 0 Kurse, 0 Sessions, 1 Playlist oder Abschnitt. 5 Einträge gab es schon. ' +
        '1 Eintrag ließ sich nicht übernehmen, weil es ihn in anderer Fassung schon gibt.',
    )
  })

  test('the report survives exactly one reload', async () => {
    const m = (await import('./useZusammenfuehren')).useZusammenfuehren()
    const reload = vi.fn()
    m.fertig({ tabellen: { topics: { neu: 2, gleich: 0, uebersprungen: 0 } }, entdoppelt: 0 }, reload)
    expect(reload).toHaveBeenCalledOnce()
    m.berichtNachStartZeigen()
    m.berichtNachStartZeigen()
    expect(notes).toHaveLength(1)
    expect(notes[0]).toMatchObject({ type: 'positive', message: 'Bestände zusammengeführt' })
    expect(notes[0].caption).toContain('2 Themen')
  })

  test('the set-up text counts what this computer holds', async () => {
    const { bestandText } = await import('./useZusammenfuehren')
    expect(bestandText({ fragen: 1, themen: 2, kurse: 0, sessions: 3, playlists: 1 })).toBe(
      'Dieser Rechner enthält 1 Frage in 2 Themen, 0 Kurse, 3 Sessions und 1 Playlist (ohne Beispiele). Dieser Stand wird der Ausgangspunkt im Datenordner.',
    )
  })
})
