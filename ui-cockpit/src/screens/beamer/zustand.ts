// The beamer's display state: what the lecturer's direction events put on the wall, and
// the join information. Mirrors receive it as `beamer://zustand` under these very keys.

type Rec = Record<string, unknown>

export interface Cluster {
  title: string
  groups: { name: string; count: number }[]
  ungrouped: number
}
export interface Curated {
  html: string
  sketch: string
  image: string
  label: string
  index: number
  total: number
}

export interface Zustand {
  review: Rec | null
  paused: boolean
  pauseTalk: boolean
  groupsView: boolean
  peopleMode: 'groups' | 'all'
  compare: { sq_id: number; title: string } | null
  showNames: boolean
  showTasks: boolean
  curatedAnswer: Curated | null
  clusterView: Cluster | null
  scenario: { title: string; html: string } | null
  qrTop: boolean
  wifiQrCorner: boolean
  fitContent: boolean
  showSolution: boolean
  unitMode: 'preamble' | 'tasks' | 'question'
  unitQuestionSq: number | null
  plenumBySq: Record<string, Rec>
  qr: string
  joinUrl: string
  saalQr: string
  saalUrl: string
  isRelay: boolean
  beamerCourseId: number | null
  wifiSsid: string
  wlanQr: string
  wlanQrSsid: string
}

export const JOIN_KEYS = ['qr', 'joinUrl', 'saalQr', 'saalUrl', 'isRelay', 'beamerCourseId', 'wifiSsid', 'wlanQr', 'wlanQrSsid'] as const

export function initialZustand(start: { fit: boolean; qrTop: boolean; wifiQr: boolean }): Zustand {
  return {
    review: null,
    paused: false,
    pauseTalk: false,
    groupsView: false,
    peopleMode: 'groups',
    compare: null,
    showNames: true,
    showTasks: true,
    curatedAnswer: null,
    clusterView: null,
    scenario: null,
    qrTop: start.qrTop,
    wifiQrCorner: start.wifiQr,
    fitContent: start.fit,
    showSolution: false,
    unitMode: 'preamble',
    unitQuestionSq: null,
    plenumBySq: {},
    qr: '',
    joinUrl: '',
    saalQr: '',
    saalUrl: '',
    isRelay: false,
    beamerCourseId: null,
    wifiSsid: '',
    wlanQr: '',
    wlanQrSsid: '',
  }
}

export const ZUSTAND_KEYS = Object.keys(initialZustand({ fit: false, qrTop: false, wifiQr: false })) as (keyof Zustand)[]

// A new content on the wall takes every overlay of the lecturer off it.
export function clearOverlays(z: Zustand): void {
  z.groupsView = false
  z.compare = null
  z.curatedAnswer = null
  z.clusterView = null
  z.scenario = null
}

// A new session or its end: nothing of the old one stays on the wall.
export function resetDisplay(z: Zustand): void {
  z.review = null
  z.groupsView = false
  z.peopleMode = 'groups'
  z.compare = null
  z.curatedAnswer = null
  z.clusterView = null
  z.scenario = null
  z.showSolution = false
  z.plenumBySq = {}
  z.paused = false
  z.pauseTalk = false
}

export interface Renderers {
  markdown: (md: string) => string
  // A participant's text: the restricted profile of the live feed (no in-app links or media pictures).
  userMarkdown: (md: string) => string
  sketch: (s: unknown) => string
  localise: (rec: Rec) => Rec
}

const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)
const str = (v: unknown) => (typeof v === 'string' ? v : '')

// One direction event applied to the state; answers false for an event it does not know.
export function applyDirection(z: Zustand, event: string, payload: unknown, r: Renderers): boolean {
  const p: Rec = isRec(payload) ? payload : {}
  switch (event) {
    case 'session://beamer_review':
      z.review = isRec(payload) ? r.localise(payload) : null
      return true
    case 'session://beamer_solution':
      z.showSolution = !!p.show
      return true
    case 'session://beamer_answer': {
      const text = str(p.text)
      const sketch = p.sketch ? r.sketch(p.sketch) : ''
      const image = str(p.image) ? 'media/' + str(p.image) : ''
      if (!text && !sketch && !image) {
        z.curatedAnswer = null
        return true
      }
      z.curatedAnswer = {
        html: text ? r.userMarkdown(text) : '',
        sketch,
        image,
        label: str(p.label),
        index: typeof p.index === 'number' ? p.index : 1,
        total: typeof p.total === 'number' ? p.total : 1,
      }
      z.groupsView = false
      z.compare = null
      z.clusterView = null
      return true
    }
    case 'session://beamer_clusters':
      if (!Array.isArray(p.groups)) {
        z.clusterView = null
        return true
      }
      z.clusterView = {
        title: str(p.title),
        groups: p.groups.filter(isRec).map((g) => ({ name: str(g.name), count: typeof g.count === 'number' ? g.count : 0 })),
        ungrouped: typeof p.ungrouped === 'number' ? p.ungrouped : 0,
      }
      z.groupsView = false
      z.compare = null
      z.curatedAnswer = null
      z.scenario = null
      return true
    case 'session://beamer_scenario':
      if (!str(p.text)) {
        z.scenario = null
        return true
      }
      z.scenario = { title: str(p.title), html: r.markdown(str(p.text)) }
      z.groupsView = false
      z.compare = null
      z.curatedAnswer = null
      z.clusterView = null
      return true
    case 'session://beamer_unit':
      if (p.mode === 'preamble' || p.mode === 'tasks' || p.mode === 'question') z.unitMode = p.mode
      z.unitQuestionSq = typeof p.sq_id === 'number' ? p.sq_id : null
      return true
    case 'session://beamer_fit':
      z.fitContent = !!p.on
      return true
    case 'session://beamer_qr':
      z.qrTop = !!p.top
      return true
    case 'session://beamer_wifiqr':
      z.wifiQrCorner = !!p.on
      return true
    case 'session://beamer_groups':
      z.showNames = p.names !== false
      z.showTasks = p.tasks !== false
      return true
    case 'session://beamer_groups_show':
      z.groupsView = true
      z.peopleMode = 'groups'
      z.compare = null
      return true
    case 'session://beamer_compare':
      z.compare = p.sq_id !== null && p.sq_id !== undefined ? { sq_id: Number(p.sq_id), title: str(p.title) } : null
      z.groupsView = false
      return true
    case 'session://beamer_people':
      z.groupsView = !!p.show
      z.peopleMode = p.mode === 'all' ? 'all' : 'groups'
      if (z.groupsView) z.compare = null
      return true
    case 'session://beamer_clear':
      z.review = null
      z.compare = null
      z.scenario = null
      z.curatedAnswer = null
      z.clusterView = null
      z.groupsView = false
      z.showSolution = false
      return true
    case 'session://pause':
      z.paused = !!p.paused
      z.pauseTalk = !!p.paused && !!p.talk
      return true
    case 'session://plenum':
      if (p.sq_id === null || p.sq_id === undefined) return true
      z.plenumBySq = { ...z.plenumBySq, [String(p.sq_id)]: p }
      return true
    default:
      return false
  }
}

// A received hand-over: every key present but the solution switch, which the caller sets
// after the next render.
export function takeZustand(z: Zustand, payload: unknown): { showSolution?: boolean } {
  if (!isRec(payload)) return {}
  for (const k of ZUSTAND_KEYS) {
    if (k === 'showSolution' || !(k in payload)) continue
    ;(z as unknown as Rec)[k] = payload[k]
  }
  return 'showSolution' in payload ? { showSolution: !!payload.showSolution } : {}
}

export function pickKeys(z: Zustand, keys: readonly (keyof Zustand)[]): Partial<Zustand> {
  const out: Rec = {}
  for (const k of keys) out[k] = JSON.parse(JSON.stringify(z[k] ?? null))
  return out as Partial<Zustand>
}
