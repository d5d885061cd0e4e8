import { describe, expect, it, vi } from 'vitest'
import { initialSnapshot, type LiveSnapshot } from '../../live/useLiveSession'
import { escapeWifi, joinRoute, wifiJoinText } from './wifi'
import { applyDirection, initialZustand, takeZustand, ZUSTAND_KEYS, type Zustand } from './zustand'
import { cornerContext, createCountdowns, discussionEntry, pickView, wallLocale, answerParts } from './views'
import { clampZoom, zoomStep } from './wand'
import { fitFactor, pages } from './viewport'
import { beamerSize, dialogMirrorWidth, mirrorBox, overlayMirrorScale, shrinkForOverflow } from './geometry'
import { createTakt } from './takt'
import { regieKey } from './regieKeys'
import { groupCards } from './board'
import { solutionLayout } from './result'
import { clozeSolved } from './render'
import { renderMarkdown, renderUserMarkdown } from '@hallwerk/ui-common/renderMarkdown'

const r = {
  markdown: (md: string) => `<p>${md}</p>`,
  userMarkdown: (md: string) => `<p>${md}</p>`,
  sketch: () => '<svg/>', localise: (x: Record<string, unknown>) => x }
const z0 = (): Zustand => initialZustand({ fit: true, qrTop: false, wifiQr: false })
// A fixture holds only the fields the rule under test reads.
type Fixture = Record<string, unknown>
const snap = (over: Fixture = {}): LiveSnapshot => ({ ...initialSnapshot(), ...over }) as LiveSnapshot
const entry = (sq_id: number, status: string, round: number | null = null) => ({ sq_id, status, round }) as never

describe('the Wi-Fi join text', () => {
  it.each([
    ['ABCDEF', '"ABCDEF"'],
    ['cafe42', '"cafe42"'],
    ['Hörsaal;1', 'Hörsaal\\;1'],
    ['a\\b,c:d"e', 'a\\\\b\\,c\\:d\\"e'],
    ['Lab 3', 'Lab 3'],
  ])('escapes %s as %s', (raw, out) => expect(escapeWifi(raw)).toBe(out))

  it('builds WPA and open texts, and none for another network or no name', () => {
    expect(wifiJoinText({ mode: 'hotspot', ssid: ' Saal ', pass: 'geheim;1' }, '')).toEqual({ text: 'WIFI:T:WPA;S:Saal;P:geheim\\;1;;', ssid: 'Saal' })
    expect(wifiJoinText({ mode: 'router', ssid: 'Saal', pass: '  ' }, '')?.text).toBe('WIFI:T:nopass;S:Saal;;')
    // The hall Wi-Fi only when this computer is in that very network.
    expect(wifiJoinText({ mode: 'wifi', ssid: 'Campus', pass: 'x' }, 'Gast')).toBeNull()
    expect(wifiJoinText({ mode: 'wifi', ssid: 'Campus', pass: 'x' }, 'Campus')?.ssid).toBe('Campus')
    expect(wifiJoinText({ mode: 'hotspot', ssid: '', pass: 'x' }, '')).toBeNull()
    expect(wifiJoinText({ mode: 'relay', ssid: 'Saal', pass: '' }, '')).toBeNull()
  })

  it('follows the started session while one runs, else the chosen card', () => {
    const wlan = (m: string) => ({ ssid: 'card-' + m, pass: 'p' })
    const base = { running: true, isRelay: false, saalQr: '', session: { mode: 'hotspot', ssid: 'S', pass: 'q' }, mode: 'router', wlan }
    expect(joinRoute(base)).toEqual({ mode: 'hotspot', ssid: 'S', pass: 'q' })
    expect(joinRoute({ ...base, isRelay: true })).toEqual({ mode: 'relay', ssid: '', pass: '' })
    expect(joinRoute({ ...base, isRelay: true, saalQr: '<svg/>' }).mode).toBe('saal')
    expect(joinRoute({ ...base, running: false })).toEqual({ mode: 'router', ssid: 'card-router', pass: 'p' })
    expect(joinRoute({ ...base, session: {} })).toEqual({ mode: 'router', ssid: 'card-router', pass: 'p' })
  })
})

describe('which view the wall shows', () => {
  const q = { sq_id: 1, title: 'Q' }
  const cases: [string, Fixture, (z: Zustand) => void, string, string][] = [
    ['nothing', {}, () => {}, '', 'lobby'],
    ['a pick beats everything', { phase: 'ended', active: q }, () => {}, 'Ada', 'picked'],
    ['the audience question', { qa: { shown: 7, items: [{ id: 7, text: 'Warum?' }] }, active: q }, () => {}, '', 'qa'],
    ['a shown id without its item', { qa: { shown: 8, items: [{ id: 7 }] } }, () => {}, '', 'lobby'],
    ['the podium', { podium: { view: { places: [] } }, phase: 'ended' }, () => {}, '', 'podium'],
    ['the end', { phase: 'ended', revealed: q }, () => {}, '', 'farewell'],
    ['a pause', { active: q }, (z) => (z.paused = true), '', 'pause'],
    ['a curated answer', { active: q }, (z) => (z.curatedAnswer = { html: 'x', sketch: '', image: '', label: '', index: 1, total: 1 }), '', 'answer'],
    ['a review hides the answer', { active: q }, (z) => ((z.curatedAnswer = { html: 'x' } as never), (z.review = q)), '', 'result'],
    ['answer groups', {}, (z) => (z.clusterView = { title: '', groups: [], ungrouped: 0 }), '', 'clusters'],
    ['a scenario', {}, (z) => (z.scenario = { title: 'S', html: '' }), '', 'scenario'],
    ['a comparison with answers', { group_answers: { '1': [{ name: 'Rot' }] } }, (z) => (z.compare = { sq_id: 1, title: 'Q' }), '', 'compare'],
    ['a comparison without answers', { group_answers: {} }, (z) => (z.compare = { sq_id: 1, title: 'Q' }), '', 'lobby'],
    ['the board', { active: q }, (z) => (z.groupsView = true), '', 'board'],
    ['stations', { standing_stations: [{ complex_id: 3 }], active: q }, () => {}, '', 'stations'],
    ['a block', { active_unit: { complex_id: 3 }, active: q }, () => {}, '', 'unit'],
    ['a question', { active: q, revealed: { sq_id: 0 } }, () => {}, '', 'question'],
    ['a closed question', { closed_standing: q }, () => {}, '', 'question'],
    ['a review over a question', { active: q }, (z) => (z.review = q), '', 'result'],
    ['the result', { revealed: q }, () => {}, '', 'result'],
  ]
  it.each(cases)('%s', (_name, s, set, picked, view) => {
    const z = z0()
    set(z)
    expect(pickView(snap(s), z, picked)).toBe(view)
  })

  it('shows the discussion slide for a closed round 1 whose twin waits, not the closed question', () => {
    const playlist = [entry(1, 'revealed', null), entry(2, 'closed', 1), entry(3, 'queued', 2)]
    const s = snap({ playlist, closed_standing: { sq_id: 2, title: 'Q' } })
    expect(discussionEntry(s)?.sq_id).toBe(2)
    expect(pickView(s, z0(), '')).toBe('discussion')
    // The process's own word wins, a null included.
    expect(discussionEntry(snap({ playlist, discussion_sq: null }))).toBeNull()
    expect(discussionEntry(snap({ playlist: [entry(1, 'closed', 1), entry(2, 'open', 2)] }))).toBeNull()
    expect(discussionEntry(snap({ playlist, discussion_sq: 1 }))?.sq_id).toBe(1)
  })

  it('keeps the corner QR while a closed question stands over an earlier result', () => {
    const z = z0()
    expect(cornerContext(snap({ closed_standing: { sq_id: 2 }, revealed: { sq_id: 1 } }), z, '')).toBe('revealed')
    expect(cornerContext(snap({ closed_standing: { sq_id: 2 } }), z, '')).toBeNull()
    z.paused = true
    expect(cornerContext(snap({ active: { sq_id: 2 } }), z, '')).toBeNull()
  })
})

describe('direction events', () => {
  it('keeps the overlays exclusive and clears them all at once', () => {
    const z = z0()
    applyDirection(z, 'session://beamer_people', { show: true, mode: 'all' }, r)
    expect([z.groupsView, z.peopleMode]).toEqual([true, 'all'])
    applyDirection(z, 'session://beamer_answer', { text: 'Gut', label: 'Ada', index: 2, total: 3 }, r)
    expect(z.groupsView).toBe(false)
    expect(z.curatedAnswer).toMatchObject({ html: '<p>Gut</p>', label: 'Ada', index: 2, total: 3 })
    applyDirection(z, 'session://beamer_scenario', { text: 'Fall', title: 'T' }, r)
    expect(z.curatedAnswer).toBeNull()
    applyDirection(z, 'session://beamer_answer', { image: 'ab.png' }, r)
    expect(z.curatedAnswer?.image).toBe('media/ab.png')
    applyDirection(z, 'session://beamer_answer', { text: null }, r)
    expect(z.curatedAnswer).toBeNull()
    applyDirection(z, 'session://beamer_groups', { names: false }, r)
    expect([z.showNames, z.showTasks]).toEqual([false, true])
    applyDirection(z, 'session://plenum', { qtype: 'open', payload: { text: 'x' } }, r)
    expect(z.plenumBySq).toEqual({})
    z.review = { sq_id: 1 }
    z.showSolution = true
    applyDirection(z, 'session://beamer_clear', {}, r)
    expect([z.review, z.scenario, z.showSolution, z.groupsView]).toEqual([null, null, false, false])
  })

  it("draws a participant's answer with the participants' profile, the lecturer's scenario with the lecturer's", () => {
    const z = z0()
    const real = { ...r, markdown: renderMarkdown, userMarkdown: renderUserMarkdown }
    const text = '[Einstellungen](#/einstellungen) ![Bild](/media/0123abcd.png)'
    applyDirection(z, 'session://beamer_answer', { text, label: 'Ada' }, real)
    const answer = z.curatedAnswer?.html ?? ''
    expect(answer).toContain('Einstellungen')
    expect(answer).not.toMatch(/href=|<img/)
    applyDirection(z, 'session://beamer_scenario', { text, title: 'Fall' }, real)
    expect(z.scenario?.html).toMatch(/href="#\/einstellungen"/)
  })

  it('takes a hand-over key by key, the solution switch left to the caller', () => {
    const z = z0()
    const later = takeZustand(z, { clusterView: { title: 'A', groups: [], ungrouped: 0 }, showSolution: true, qr: '<svg/>' })
    expect(z.clusterView?.title).toBe('A')
    expect(z.showSolution).toBe(false)
    expect(later).toEqual({ showSolution: true })
    expect(ZUSTAND_KEYS).toHaveLength(27)
  })
})

describe('countdowns', () => {
  it('rounds up, warns from ten seconds and refills on an extended deadline', () => {
    const c = createCountdowns()
    expect(c.read('q1', 30_000, 0, 0)).toEqual({ seconds: 30, fraction: 1, warn: false })
    expect(c.read('q1', 30_000, 20_500, 0)).toMatchObject({ seconds: 10, warn: true })
    expect(c.read('q1', 60_000, 20_000, 0)).toEqual({ seconds: 40, fraction: 1, warn: false })
    expect(c.read('q1', 60_000, 70_000, 0)).toMatchObject({ seconds: 0, fraction: 0 })
    // The server's clock runs 5 s ahead of ours.
    expect(c.read('q2', 10_000, 0, 5_000)?.seconds).toBe(5)
    expect(c.read('q3', 500, 0, 0)?.fraction).toBe(0.5)
    expect(c.read('q1', null, 0, 0)).toBeNull()
    expect(c.read('q1', 10_000, 0, 0)?.fraction).toBe(1)
  })
})

describe('the viewport', () => {
  it('fits long content down to 70 % and no further', () => {
    expect(fitFactor(true, 1, 1200, 1000)).toBe(0.833)
    expect(fitFactor(true, 1, 3000, 1000)).toBe(0.7)
    expect(fitFactor(true, 2, 3000, 1000)).toBe(1)
    expect(fitFactor(false, 1, 3000, 1000)).toBe(1)
    expect(fitFactor(true, 1, 800, 1000)).toBe(1)
    // Fitted 1.2 times content fills the window exactly: one part.
    expect(pages(1200 * 0.833, 1000, 0).parts).toBe(1)
  })

  it.each([
    [0, 1, true],
    [850, 2, true],
    [1200, 2, true],
    [1799, 4, false],
    [1800, 4, false],
  ])('a 1,800 px range in a 1,000 px window scrolled to %i is part %i', (top, part, more) => {
    expect(pages(2800, 1000, top)).toEqual({ part, parts: 4, more })
  })

  it('steps the zoom on its grid both ways', () => {
    const up = [1]
    while (up[up.length - 1] < 20) up.push(zoomStep(up[up.length - 1], 1))
    expect(up.slice(0, 10)).toEqual([1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 5])
    expect(up[up.length - 1]).toBe(20)
    expect(zoomStep(20, 1)).toBe(20)
    const down = [4]
    while (down[down.length - 1] > 1) down.push(zoomStep(down[down.length - 1], -1))
    expect(down).toEqual([4, 3.5, 3, 2.5, 2, 1.75, 1.5, 1.25, 1])
    expect([zoomStep(0, 1), zoomStep(NaN, 1), zoomStep(1.75, 1), zoomStep(2, -1)]).toEqual([1.25, 1.25, 2, 1.75])
    expect([clampZoom(25), clampZoom(1.03), clampZoom(0.5), clampZoom(2.52)]).toEqual([20, 1.05, 1, 2.5])
  })
})

describe('mirror sizes', () => {
  it('lays the mirror out at the beamer size and scales it to its width', () => {
    expect(beamerSize(null)).toEqual({ w: 1920, h: 1080 })
    expect(beamerSize({ w: 1280, h: 1024 })).toEqual({ w: 1280, h: 1024 })
    expect(mirrorBox(112, { w: 1920, h: 1080 })).toEqual({ scale: 112 / 1920, width: 112, height: 63 })
    // A 1280 by 720 cockpit window with a 16:9 beamer.
    expect(dialogMirrorWidth(1280, 720, { w: 1920, h: 1080 })).toBe(998)
    expect(dialogMirrorWidth(1000, 1000, { w: 1920, h: 1080 })).toBe(900)
    expect(shrinkForOverflow(998, 45, { w: 1920, h: 1080 })).toBe(918)
    expect(shrinkForOverflow(400, 300, { w: 1920, h: 1080 })).toBe(320)
    expect(overlayMirrorScale(1312)).toBe(1)
    expect(overlayMirrorScale(100)).toBe(0.1)
  })
})

describe('the shared tick', () => {
  it('runs while someone listens and drops a listener that throws', () => {
    let fire: (() => void) | null = null
    const stop = vi.fn()
    const takt = createTakt((f) => ((fire = f), 1), stop)
    const seen: string[] = []
    const offA = takt.abonniere(() => seen.push('a'))
    takt.abonniere(() => {
      throw new Error('gone')
    })
    fire!()
    fire!()
    expect(seen).toEqual(['a', 'a'])
    expect(takt.size()).toBe(1)
    offA()
    expect(stop).toHaveBeenCalledTimes(1)
    expect(takt.size()).toBe(0)
  })
})

describe('the direction keys', () => {
  it.each([
    [' ', 1, { kind: 'weiter' }],
    ['PageDown', 1, { kind: 'scroll', dir: 1 }],
    ['ArrowRight', 1, null],
    ['ArrowLeft', 1, null],
    ['ArrowDown', 1, { kind: 'scroll', dir: 1 }],
    ['ArrowUp', 2, { kind: 'pan', dx: 0, dy: -0.1 }],
    ['ArrowRight', 2, { kind: 'pan', dx: 0.1, dy: 0 }],
    ['+', 1.75, { kind: 'zoom', zoom: 2 }],
    ['-', 2, { kind: 'zoom', zoom: 1.75 }],
    ['0', 3, { kind: 'full' }],
    ['x', 1, null],
  ])('%s at zoom %d', (key, zoom, action) => expect(regieKey(key, zoom)).toEqual(action))
})

describe('what the wall writes', () => {
  it('lists each group with its station tasks', () => {
    const s = snap({
      group_phase: { round: 1, rounds_total: 2, groups: [{ name: 'Rot', slot: 'g1', members: ['Ada', 'Bo'], member_ids: [] }], task_of: null, task_groups: null },
      stations: [{ title: 'Pendel', group_names: ['Rot'] }, { title: 'Linse', group_names: ['Blau'] }],
      participants: [
        { client_id: 'a', label: 'Ada', connected: true, group: 'Rot' },
        { client_id: 'c', label: 'Cy', connected: false, group: null },
        { client_id: 'group-1', label: 'Rot', connected: true, group: null },
      ] as never,
    })
    expect(groupCards(s)).toEqual({
      cards: [{ name: 'Rot', tasks: 'Pendel', members: [{ name: 'Ada', connected: true }, { name: 'Bo', connected: false }] }],
      loners: [{ name: 'Cy', connected: false }],
    })
  })

  it('renders group answers by letter, value and order', () => {
    expect(answerParts({ choice: 'b' }, ['a', 'b'])).toEqual({ letters: 'B' })
    expect(answerParts({ choices: ['c', 'a', 'z'] }, ['a', 'b', 'c'])).toEqual({ letters: 'A, C, Z' })
    expect(answerParts({ order: ['x', 'y'] }, [])).toEqual({ order: 'x → y' })
    expect(answerParts({ value: 2.5 }, [])).toEqual({ value: 2.5 })
  })

  it('gives a long or pictured solution its own layout', () => {
    expect(solutionLayout('kurz', [])).toBe(false)
    expect(solutionLayout('x'.repeat(200), ['y'.repeat(81)])).toBe(true)
    expect(solutionLayout('Siehe ![Skizze](media/a.png)', [])).toBe(true)
  })

  it('fills a revealed cloze body by gap number, with each gap\'s quota once anyone answered', () => {
    const gaps = [{ solutions: ['100', 'hundert'], correct_count: 1 }, { solutions: ['<0>'], correct_count: 2 }]
    // The choices' stars stay inside their marker instead of making emphasis.
    const body = 'Erst ⟦g2:3:c:%3C0%3E,*1*⟧, dann *⟦g1:3⟧*.'
    const text = (html: string) => html.replace(/<[^>]*>/g, '')
    expect(text(clozeSolved(body, { gaps, count: 2 }))).toBe('Erst &lt;0&gt;2/2, dann 1001/2.\n')
    expect(text(clozeSolved(body, { gaps, count: 0 }))).toBe('Erst &lt;0&gt;, dann 100.\n')
    expect(clozeSolved(body, { gaps, count: 2 })).toContain('<em><span class="hw-gap-solved">100</span><span class="hw-gap-quote">1/2</span></em>')
  })

  it('picks the wall language from the question language', () => {
    expect(wallLocale('en-GB', ['de', 'en'], 'de')).toBe('en')
    expect(wallLocale('fr', ['de', 'en'], 'de')).toBe('en')
    expect(wallLocale('', ['de', 'en'], 'de')).toBe('de')
    expect(wallLocale('de', ['de', 'en'], 'en')).toBe('de')
  })
})
