// What the projector wall shows and how the live page directs it.
import type { LiveSnapshot } from '../../live/useLiveSession'
import { discussionEntry, pickView, type WallFacts } from '../beamer/views'

export interface BeamerView {
  part: number
  parts: number
  zoom: number
  focus: number | null
  fitNeeded: boolean
  cornerQr: boolean
  wlanQr: boolean
  w: number
  h: number
}

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d)

// The beamer's report of its view, with defaults for what is missing or invalid.
export function beamerView(p: unknown): BeamerView {
  const r = (p && typeof p === 'object' ? p : {}) as Record<string, unknown>
  return {
    part: num(r.part, 1),
    parts: num(r.parts, 1),
    zoom: num(r.zoom, 1),
    focus: typeof r.focus === 'number' ? r.focus : null,
    fitNeeded: r.fitNeeded !== false,
    cornerQr: r.cornerQr !== false,
    wlanQr: r.wlanQr !== false,
    w: num(r.w, 1920),
    h: num(r.h, 1080),
  }
}

// Zoom requests go out on steps of 0.05, between 1 and 20.
export function zoomStep(z: number): number {
  const r = Math.round(z / 0.05) * 0.05
  return Math.min(20, Math.max(1, Math.round(r * 100) / 100))
}

export interface WallInput {
  // What the live page has put on the wall, in the beamer's terms.
  facts: WallFacts
  picked: string
  presenting: boolean
  reviewKey: string | number | null
  reviewTitle: string
  reviewSolution: boolean
  answerNamed: string | null
  scenarioKey: string | null
  scenarioTitle: string
  compareTitle: string
  peopleMode: 'groups' | 'all'
  blockStep: string
  solutionOnBeamer: boolean
  discussionRound: boolean
}

export interface WallText {
  icon: string
  key: string
  params?: Record<string, unknown>
  detail?: { key: string; params?: Record<string, unknown> } | null
}

// One line of what the wall shows: the view the beamer picks from the same snapshot and facts,
// told in the cockpit's words.
export function wallText(s: LiveSnapshot, w: WallInput): WallText {
  const withSolution = (on: boolean) => (on ? { key: 'lp.wall.withSolution' } : null)
  const view = pickView(s, w.facts, w.picked)
  switch (view) {
    case 'picked':
      return { icon: 'casino', key: 'lp.wall.picked', params: { who: w.picked } }
    case 'qa':
      return { icon: 'forum', key: 'lp.wall.qa' }
    case 'podium':
      return { icon: 'emoji_events', key: 'lp.wall.podium' }
    case 'farewell':
      return { icon: 'sensors_off', key: 'lp.wall.noSession' }
    case 'pause':
      return w.presenting ? { icon: 'qr_code_2', key: 'lp.wall.join' } : { icon: 'pause', key: 'lp.wall.pause' }
    case 'answer':
      return w.answerNamed
        ? { icon: 'format_quote', key: 'lp.wall.answerFrom', params: { who: w.answerNamed } }
        : { icon: 'format_quote', key: 'lp.wall.answerAnon' }
    case 'clusters':
      return { icon: 'category', key: 'lp.wall.clusters', params: { t: String((w.facts.clusterView as { title?: string } | null)?.title ?? '') } }
    case 'scenario':
      return w.scenarioKey?.startsWith('tasks-')
        ? { icon: 'list', key: 'lp.wall.tasks', params: { t: w.scenarioTitle } }
        : { icon: 'article', key: 'lp.wall.scenario', params: { t: w.scenarioTitle } }
    case 'compare':
      return { icon: 'compare', key: 'lp.wall.groupCompare', params: { t: w.compareTitle } }
    case 'board':
      return w.peopleMode === 'groups' && s.group_phase ? { icon: 'groups', key: 'lp.wall.groupBoard' } : { icon: 'people', key: 'lp.wall.peopleBoard' }
    case 'stations':
      return { icon: 'hub', key: 'lp.wall.stations' }
    case 'unit':
      return { icon: 'radio_button_checked', key: 'lp.wall.block', params: { t: String(s.active_unit?.title ?? '') }, detail: { key: 'lp.wall.raw', params: { t: w.blockStep } } }
    case 'question':
      return s.active
        ? { icon: 'radio_button_checked', key: 'lp.wall.question', params: { t: String(s.active.title ?? '') } }
        : { icon: 'lock', key: 'lp.wall.closed', params: { t: String(s.closed_standing?.title ?? '') } }
    case 'discussion':
      return { icon: 'forum', key: 'lp.wall.discussion', params: { t: discussionEntry(s)?.title ?? '' } }
    case 'result': {
      const k = w.reviewKey
      if (k === 'instant-overlay') return { icon: 'bolt', key: 'lp.wall.instant' }
      if (typeof k === 'string' && k.startsWith('cmp-')) return { icon: 'compare_arrows', key: 'lp.wall.cmp', params: { t: w.reviewTitle } }
      if (typeof k === 'string' && k.startsWith('prev-'))
        return { icon: 'present_to_all', key: 'lp.wall.preview', params: { t: w.reviewTitle }, detail: withSolution(w.reviewSolution) }
      if (k !== null) return { icon: 'history', key: 'lp.wall.review', params: { t: w.reviewTitle }, detail: withSolution(w.reviewSolution) }
      return { icon: 'check_circle', key: 'lp.wall.revealed', params: { t: String(s.revealed?.title ?? '') }, detail: withSolution(w.solutionOnBeamer) }
    }
    case 'lobby':
      return w.discussionRound ? { icon: 'forum', key: 'lp.wall.discussionRound' } : { icon: 'qr_code_2', key: 'lp.wall.join' }
  }
}
