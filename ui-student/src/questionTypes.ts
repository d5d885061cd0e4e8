// The question types the phone knows, as the process names them. The union and the
// descriptors come from the bridge's generated types; this table is the one runtime list,
// and a type added in the process and missing here (or named here and gone there) fails
// the type check, as do the registries keyed by `QuestionType` (typeViews.ts, payload.ts).
import type { QuestionType } from '@hallwerk/bridge'

export type { QuestionType }

// Every type once: the keys are checked against the union both ways.
const KNOWN: Record<QuestionType, true> = {
  open: true,
  mc_single: true,
  mc_multi: true,
  numeric: true,
  estimate: true,
  order: true,
  poll: true,
  hotspot: true,
  matching: true,
  info: true,
  cloze: true,
  poll_multi: true,
  scale: true,
  wordcloud: true,
  ranking: true,
  budget: true,
  ideas: true,
  grid: true,
  formula: true,
}

export const QUESTION_TYPES = Object.keys(KNOWN) as QuestionType[]

const known: ReadonlySet<string> = new Set(QUESTION_TYPES)

// The type a question names, or null for one the phone does not know (it gets no input,
// so nothing can be sent for it).
export function questionType(name: unknown): QuestionType | null {
  return typeof name === 'string' && known.has(name) ? (name as QuestionType) : null
}

