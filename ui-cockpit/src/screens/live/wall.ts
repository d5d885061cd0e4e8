// What the projector wall shows and how the live page directs it.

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
  picked: string
  // What the beamer puts before everything but a pick, read from the snapshot as it does.
  qaShown: boolean
  podium: boolean
  paused: boolean
  presenting: boolean
  reviewKey: string | number | null
  reviewTitle: string
  reviewSolution: boolean
  answerShown: { named: string | null } | null
  clustersShown: string | null
  scenarioKey: string | null
  scenarioTitle: string
  compareTitle: string | null
  people: { on: boolean; mode: 'groups' | 'all'; groupPhase: boolean }
  stations: boolean
  block: { title: string; step: string } | null
  question: string | null
  discussion: string | null
  closedStanding: string | null
  revealed: { title: string; solution: boolean } | null
  discussionRound: boolean
}

export interface WallText {
  icon: string
  key: string
  params?: Record<string, unknown>
  detail?: { key: string; params?: Record<string, unknown> } | null
}

// One line of what the wall shows, by the first condition that holds.
export function wallText(w: WallInput): WallText {
  const withSolution = (on: boolean) => (on ? { key: 'lp.wall.withSolution' } : null)
  if (w.picked) return { icon: 'casino', key: 'lp.wall.picked', params: { who: w.picked } }
  if (w.qaShown) return { icon: 'forum', key: 'lp.wall.qa' }
  if (w.podium) return { icon: 'emoji_events', key: 'lp.wall.podium' }
  if (w.paused && w.presenting) return { icon: 'qr_code_2', key: 'lp.wall.join' }
  if (w.paused) return { icon: 'pause', key: 'lp.wall.pause' }
  if (w.reviewKey === 'instant-overlay') return { icon: 'bolt', key: 'lp.wall.instant' }
  if (typeof w.reviewKey === 'string' && w.reviewKey.startsWith('cmp-')) return { icon: 'compare_arrows', key: 'lp.wall.cmp', params: { t: w.reviewTitle } }
  if (typeof w.reviewKey === 'string' && w.reviewKey.startsWith('prev-'))
    return { icon: 'present_to_all', key: 'lp.wall.preview', params: { t: w.reviewTitle }, detail: withSolution(w.reviewSolution) }
  if (w.reviewKey !== null) return { icon: 'history', key: 'lp.wall.review', params: { t: w.reviewTitle }, detail: withSolution(w.reviewSolution) }
  if (w.answerShown)
    return w.answerShown.named
      ? { icon: 'format_quote', key: 'lp.wall.answerFrom', params: { who: w.answerShown.named } }
      : { icon: 'format_quote', key: 'lp.wall.answerAnon' }
  if (w.clustersShown !== null) return { icon: 'category', key: 'lp.wall.clusters', params: { t: w.clustersShown } }
  if (w.scenarioKey?.startsWith('tasks-')) return { icon: 'list', key: 'lp.wall.tasks', params: { t: w.scenarioTitle } }
  if (w.scenarioKey) return { icon: 'article', key: 'lp.wall.scenario', params: { t: w.scenarioTitle } }
  if (w.compareTitle !== null) return { icon: 'compare', key: 'lp.wall.groupCompare', params: { t: w.compareTitle } }
  if (w.people.on && w.people.mode === 'groups' && w.people.groupPhase) return { icon: 'groups', key: 'lp.wall.groupBoard' }
  if (w.people.on) return { icon: 'people', key: 'lp.wall.peopleBoard' }
  if (w.stations) return { icon: 'hub', key: 'lp.wall.stations' }
  if (w.block) return { icon: 'radio_button_checked', key: 'lp.wall.block', params: { t: w.block.title }, detail: { key: 'lp.wall.raw', params: { t: w.block.step } } }
  if (w.question !== null) return { icon: 'radio_button_checked', key: 'lp.wall.question', params: { t: w.question } }
  if (w.discussion !== null) return { icon: 'forum', key: 'lp.wall.discussion', params: { t: w.discussion } }
  if (w.closedStanding !== null) return { icon: 'lock', key: 'lp.wall.closed', params: { t: w.closedStanding } }
  if (w.revealed) return { icon: 'check_circle', key: 'lp.wall.revealed', params: { t: w.revealed.title }, detail: withSolution(w.revealed.solution) }
  if (w.discussionRound) return { icon: 'forum', key: 'lp.wall.discussionRound' }
  return { icon: 'qr_code_2', key: 'lp.wall.join' }
}
