// The question types as the cockpit shows them: display order, badge, full name, chart
// colour. The table is keyed by the contract's type union, so a new type fails the type
// check until it has its entry here.
import type { QuestionType } from '@hallwerk/bridge'
import { isTypeReleased } from './freigabe'
import './qtypes.css'

export type Translate = (key: string, named?: Record<string, unknown>) => string

interface TypeLook {
  badge: string // key in the catalogue's pool group
  chart: string
}

const LOOK: { [K in QuestionType]: TypeLook } = {
  mc_single: { badge: 'badgeMcSingle', chart: '#0e8a80' },
  mc_multi: { badge: 'badgeMcMulti', chart: '#3f51b5' },
  open: { badge: 'badgeOpen', chart: '#009688' },
  poll: { badge: 'badgePoll', chart: '#ff9800' },
  poll_multi: { badge: 'badgePollMulti', chart: '#ef6c00' },
  numeric: { badge: 'badgeNumeric', chart: '#673ab7' },
  estimate: { badge: 'badgeEstimate', chart: '#c2185b' },
  order: { badge: 'badgeOrder', chart: '#795548' },
  matching: { badge: 'badgeMatching', chart: '#00838f' },
  cloze: { badge: 'badgeCloze', chart: '#558b2f' },
  scale: { badge: 'badgeScale', chart: '#00796b' },
  wordcloud: { badge: 'badgeWordcloud', chart: '#6d4c9f' },
  hotspot: { badge: 'badgeHotspot', chart: '#b45309' },
  ranking: { badge: 'badgeRanking', chart: '#5d4037' },
  budget: { badge: 'badgeBudget', chart: '#8d6e63' },
  ideas: { badge: 'badgeIdeas', chart: '#b58900' },
  grid: { badge: 'badgeGrid', chart: '#3949ab' },
  formula: { badge: 'badgeFormula', chart: '#6a1b9a' },
  info: { badge: 'badgeInfo', chart: '#455a64' },
}

// Display order: the order of the table above.
export const questionTypes = Object.keys(LOOK) as QuestionType[]

const known = (type: string): type is QuestionType => Object.prototype.hasOwnProperty.call(LOOK, type)

// Graded means right or wrong for the lecturer, not what the contract's `keyed` says
// (open answers and estimates are graded by hand).
const NOT_GRADED = new Set<string>(['poll', 'poll_multi', 'scale', 'wordcloud', 'ranking', 'budget', 'ideas', 'grid', 'info'] satisfies QuestionType[])

export const typeBadge = (t: Translate, type: string): string => (known(type) ? t('pool.' + LOOK[type].badge) : type)

export const typeName = (t: Translate, type: string): string => (known(type) ? t('pool.type.' + type) : type)

export const typeClass = (type: string): string => (known(type) ? 'hw-qt hw-qt--' + type : 'hw-qt hw-qt--unknown')

export const typeColor = (type: string): string => (known(type) ? LOOK[type].chart : '#9e9e9e')

export const typeOptions = (t: Translate): { label: string; value: QuestionType }[] =>
  questionTypes.filter((type) => isTypeReleased(type)).map((value) => ({ label: typeName(t, value), value }))

// A type this build does not know counts as graded: its answers are not hidden from grading.
export const isGraded = (type: string): boolean => !NOT_GRADED.has(type)
