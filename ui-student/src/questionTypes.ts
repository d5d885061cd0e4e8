// The question types the phone knows, as the process names them. The C++ enum
// `question::QuestionType` holds the same names; a type added there and not here is
// caught by the registries keyed by `QuestionType` (typeViews.ts, payload.ts), which
// must name every type.
export const QUESTION_TYPES = [
  'open',
  'mc_single',
  'mc_multi',
  'numeric',
  'estimate',
  'order',
  'poll',
  'hotspot',
  'matching',
  'info',
  'cloze',
  'poll_multi',
  'scale',
  'wordcloud',
  'ranking',
  'budget',
  'ideas',
  'grid',
  'formula',
] as const

export type QuestionType = (typeof QUESTION_TYPES)[number]

const known: ReadonlySet<string> = new Set(QUESTION_TYPES)

// The type a question names, or null for one the phone does not know (it gets no input,
// so nothing can be sent for it).
export function questionType(name: unknown): QuestionType | null {
  return typeof name === 'string' && known.has(name) ? (name as QuestionType) : null
}
