import { describe, expect, test } from 'vitest'
import { marke, ordnerName, paketDateiname, sperreThema, verlaufKurz, vorgabe, type LokalEintrag, type StabEintrag } from './regeln'

const t = (key: string, named: Record<string, unknown> = {}) => key + (Object.keys(named).length ? JSON.stringify(named) : '')
const day = new Date('2026-12-16T20:00:00Z')

describe('the package file name', () => {
  test.each([
    ['a/b:c', 'HallWerk_Staffelstab_a-b-c_2026-12-16.hwx'],
    ['///', 'HallWerk_Staffelstab_-_2026-12-16.hwx'],
    ['', 'HallWerk_Staffelstab_Staffelstab_2026-12-16.hwx'],
    ['  Statistik   <I>  ', 'HallWerk_Staffelstab_Statistik -I-_2026-12-16.hwx'],
    ['x'.repeat(80), `HallWerk_Staffelstab_${'x'.repeat(60)}_2026-12-16.hwx`],
  ])('%j', (name, file) => {
    expect(paketDateiname(name, day)).toBe(file)
  })
})

test('the exchange folder is named by its last component', () => {
  expect(ordnerName('/home/l/Austausch/')).toBe('Austausch')
  expect(ordnerName('C:\\Users\\l\\Team\\\\')).toBe('Team')
})

describe('default decisions of a take-over', () => {
  const lokal: LokalEintrag[] = [
    { uid: 'q1', titel: 'beide', art: 'question', lage: 'beide' },
    { uid: 'q2', titel: 'neu', art: 'question', lage: 'neu' },
  ]
  test('changed on both sides goes to the incoming version unless keeping is the default', () => {
    expect(vorgabe({ wertung: [{ uid: 'w', titel: 'W', sessions: 2 }], lokal, vorgabe_behalten: false })).toEqual({
      wertung: { w: 'kopie' },
      lokal: { q1: 'eingehend', q2: 'behalten' },
    })
    expect(vorgabe({ wertung: [], lokal, vorgabe_behalten: true }).lokal).toEqual({ q1: 'behalten', q2: 'behalten' })
  })
})

describe('badges', () => {
  const other: StabEintrag = {
    wurzel_uid: 'u',
    art: 'topic',
    lokal_id: 3,
    name: '',
    inhaber: 'andere',
    partner: '',
    seit: '2026-12-01 10:00:00',
    lauf: 2,
    sichtbar: true,
    verlauf_kurz: [
      { zeit: '2026-12-01 10:00:00', ereignis: 'weitergegeben', partner: '', lauf: 2 },
      { zeit: '2026-11-20 09:00:00', ereignis: 'erstkontakt', partner: 'Kim', lauf: 1 },
    ],
  }
  const datum = (z: string) => 'D' + z.slice(0, 10)
  const tag = (z: string) => 'T' + z.slice(0, 10)
  test('an empty partner reads "?" and the tooltip starts with the holder', () => {
    expect(marke(other, t, datum, tag)).toBe('stab.badgeOther{"name":"?","date":"T2026-12-01"}')
    expect(verlaufKurz(other, t, datum, tag).split('\n')).toEqual([
      'stab.badgeOther{"name":"?","date":"D2026-12-01"}',
      '',
      'D2026-12-01 · stab.ereignis_weitergegeben',
      'D2026-11-20 · stab.ereignis_erstkontakt · Kim',
    ])
    expect(marke({ ...other, inhaber: 'ich' }, t, datum, tag)).toBe('stab.badgeMine')
    expect(marke(null, t, datum, tag)).toBe('')
  })
})

describe('what blocks handing a topic over', () => {
  const entry = (lokal_id: number, inhaber: string, name = ''): StabEintrag => ({
    wurzel_uid: 'u' + lokal_id,
    art: 'topic',
    lokal_id,
    name,
    inhaber,
    partner: 'Kim',
    seit: '',
    lauf: 1,
    sichtbar: true,
    verlauf_kurz: [],
  })
  const nameOf = (id: number) => 'Thema ' + id
  test.each([
    ['nothing shared', [], null],
    ['its own baton is here', [entry(5, 'ich')], null],
    ['its own baton is with the partner', [entry(5, 'andere')], 'stab.sperreAndere{"name":"Kim"}'],
    ['an ancestor is shared', [entry(1, 'ich', 'Statistik')], 'stab.sperreAst{"name":"Statistik"}'],
    ['a descendant is shared', [entry(9, 'ich')], 'stab.sperreAst{"name":"Thema 9"}'],
    ['an unrelated topic is shared', [entry(20, 'andere')], null],
  ])('%s', (_, list, reason) => {
    expect(sperreThema(5, list as StabEintrag[], new Set([1, 2]), new Set([9]), t, nameOf)).toBe(reason)
  })
})
