// The result record of one question as the session computes it, by kind. The
// views only draw: every number here comes from the session.

export interface OptionText {
  id: string
  text_md?: string | null
  image?: string | null
  alt?: string | null
  region?: Region | null
  category?: string | null
}

export interface Region {
  x: number
  y: number
  w: number
  h: number
}

export interface ChoicesChart {
  kind: 'choices'
  choices: string[]
  counts: number[]
  correct?: string[]
  respondents?: number | null
  score?: number | null
  grouped?: boolean
  prev_counts?: number[] | null
  prev_label?: string | null
}

export interface NumericChart {
  kind: 'numeric' | 'estimate'
  answer?: number | null
  reference?: number | null
  mean?: number | null
  count?: number
  unit?: string | null
}

export interface OrderChart {
  kind: 'order'
  items: OptionText[]
  correct_order: string[]
  count?: number
  correct_count?: number
}

export interface MatchingChart {
  kind: 'matching'
  categories: OptionText[]
  items: OptionText[]
  matrix: Record<string, Record<string, number>>
  count?: number
  correct_count?: number
  image?: string | null
  alt?: string | null
}

export interface ClozeChart {
  kind: 'cloze'
  gaps: Array<{ solutions: string[]; correct_count?: number }>
  gaps_i18n?: Record<string, string[][]>
  count?: number
  correct_count?: number
}

export interface InfoChart {
  kind: 'info'
  mode: 'ok' | 'yesno' | 'none'
  count?: number
  total?: number
  yes?: number
  no?: number
  yes_label?: string | null
  no_label?: string | null
}

export interface OpenChart {
  kind: 'open'
  count?: number
}

export interface ScaleStatement {
  id: string
  text_md?: string | null
  counts: number[]
  mean?: number | null
  median?: number | null
}

export interface ScaleChart {
  kind: 'scale'
  min?: number
  max?: number
  counts: number[]
  prev_counts?: number[] | null
  prev_label?: string | null
  mean?: number | null
  median?: number | null
  count?: number
  label_min?: string | null
  label_max?: string | null
  statements?: ScaleStatement[] | null
}

export interface RankingChart {
  kind: 'ranking'
  items: Array<{ id: string; text_md?: string | null; mean_rank?: number | null }>
  count?: number
}

export interface BudgetChart {
  kind: 'budget'
  items: Array<{ id: string; text_md?: string | null; mean?: number | null; share?: number | null }>
  total?: number | null
  count?: number
}

export interface Idea {
  key: string
  text: string
  group?: string | null
}

export interface IdeasChart {
  kind: 'ideas'
  ideas: Idea[]
  groups?: Array<{ name: string }>
  count?: number
}

export interface GridLabels {
  x_min?: string | null
  x_max?: string | null
  y_min?: string | null
  y_max?: string | null
  quadrants?: string[] | null
  items?: Array<{ id?: string; text_md?: string | null }> | null
}

export interface GridChart {
  kind: 'grid'
  points: Array<[number, number, number]>
  items: Array<{ id?: string; text_md?: string | null; mean?: [number, number] | null }>
  count?: number
  labels?: GridLabels
}

export interface FormulaGroup {
  text: string
  count: number
  correct: boolean
  readable: boolean
}

export interface FormulaChart {
  kind: 'formula'
  groups: FormulaGroup[]
  count?: number
  correct?: number
  variables?: string[]
}

export interface HotspotChart {
  kind: 'hotspot'
  image?: string | null
  alt?: string | null
  points: Array<[number, number]>
  regions: Region[]
  count?: number
  hits?: number | null
}

export interface CloudTerm {
  key: string
  text: string
  count: number
  hidden: boolean
}

export interface WordcloudChart {
  kind: 'wordcloud'
  terms: CloudTerm[]
  max_terms?: number
  count?: number
}

export interface NoneChart {
  kind: 'none'
}

export type ChartRecord =
  | ChoicesChart
  | NumericChart
  | OrderChart
  | MatchingChart
  | ClozeChart
  | InfoChart
  | OpenChart
  | ScaleChart
  | RankingChart
  | BudgetChart
  | IdeasChart
  | GridChart
  | FormulaChart
  | HotspotChart
  | WordcloudChart
  | NoneChart

export type ChartKind = ChartRecord['kind']

// A question record with its result, from the session's review data, the archive
// or the revealed question of the snapshot.
export interface ResultRecord {
  sq_id: number
  title?: string | null
  qtype: string
  body_md?: string | null
  options?: { choices?: OptionText[] } & Record<string, unknown>
  chart?: ChartRecord | null
  solution_md?: string | null
  compare?: { a: string; b: string } | null
  preview?: unknown
  lang?: string | null
}
