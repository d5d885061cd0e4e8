// One entry per question type: the input while the question is open, how the own
// answer reads once it is closed, and the chart view of the reveal. Keyed by
// `QuestionType`, so a type without its entry fails the type check.
import type { Component } from 'vue'
import type { QuestionType, QuestionTypes } from '@hallwerk/bridge'
import AnswerBudget from './answer/AnswerBudget.vue'
import AnswerChoice from './answer/AnswerChoice.vue'
import AnswerFormula from './answer/AnswerFormula.vue'
import AnswerGrid from './answer/AnswerGrid.vue'
import AnswerHotspot from './answer/AnswerHotspot.vue'
import AnswerIdeas from './answer/AnswerIdeas.vue'
import AnswerInfo from './answer/AnswerInfo.vue'
import AnswerMatching from './answer/AnswerMatching.vue'
import AnswerNumber from './answer/AnswerNumber.vue'
import AnswerOpen from './answer/AnswerOpen.vue'
import AnswerOrder from './answer/AnswerOrder.vue'
import AnswerScale from './answer/AnswerScale.vue'
import AnswerWordcloud from './answer/AnswerWordcloud.vue'
import RevealChoices from './reveal/RevealChoices.vue'
import RevealFormula from './reveal/RevealFormula.vue'
import RevealGrid from './reveal/RevealGrid.vue'
import RevealHotspot from './reveal/RevealHotspot.vue'
import RevealIdeas from './reveal/RevealIdeas.vue'
import RevealMatching from './reveal/RevealMatching.vue'
import RevealNumber from './reveal/RevealNumber.vue'
import RevealOrder from './reveal/RevealOrder.vue'
import RevealRank from './reveal/RevealRank.vue'
import RevealScale from './reveal/RevealScale.vue'
import RevealWordcloud from './reveal/RevealWordcloud.vue'

// The input component; `body` when the question's body is its input (cloze gaps).
// `multi` picks several choices; `upload` takes the upload state of an open answer.
export type InputEntry = { view: Component; multi?: boolean; upload?: boolean } | 'body'

// How ClosedAnswer shows the own answer: the choices, the order, the type's own form,
// or one line of text.
export type ClosedKind = 'choice' | 'order' | 'hotspot' | 'matching' | 'cloze' | 'text'

// The view of the reveal's chart, shown when the chart is of `kind` (the process names
// the chart after the type; the choice types share "choices"). `text` is the line the
// reveal shows instead of a view (cloze and info); none for open answers, which show
// the own text only.
export type RevealEntry =
  | { kind: string; view: Component; budget?: boolean; withQuestion?: boolean; explain?: boolean }
  | { kind: 'cloze' | 'info'; text: true }
  | null

export interface TypeViews {
  input: InputEntry
  closed: ClosedKind
  reveal: RevealEntry
}

// A type whose gaps stand in its body takes its input there, every other one from a view;
// a type answered with several choices picks several (the process's descriptors say which).
type ViewsOf<K extends QuestionType> = TypeViews &
  (QuestionTypes[K]['cloze_body'] extends true ? { input: 'body' } : { input: Exclude<InputEntry, 'body'> }) &
  (QuestionTypes[K]['member'] extends 'choices' ? { input: { multi: true } } : unknown)

const choice = <M extends boolean>(multi: M): TypeViews & { input: { view: Component; multi: M } } => ({
  input: { view: AnswerChoice, multi },
  closed: 'choice',
  reveal: { kind: 'choices', view: RevealChoices, withQuestion: true, explain: true },
})

export const TYPE_VIEWS: { [K in QuestionType]: ViewsOf<K> } = {
  mc_single: choice(false),
  poll: choice(false),
  mc_multi: choice(true),
  poll_multi: choice(true),
  open: { input: { view: AnswerOpen, upload: true }, closed: 'text', reveal: null },
  numeric: { input: { view: AnswerNumber }, closed: 'text', reveal: { kind: 'numeric', view: RevealNumber } },
  estimate: { input: { view: AnswerNumber }, closed: 'text', reveal: { kind: 'estimate', view: RevealNumber } },
  order: { input: { view: AnswerOrder }, closed: 'order', reveal: { kind: 'order', view: RevealOrder } },
  ranking: { input: { view: AnswerOrder }, closed: 'order', reveal: { kind: 'ranking', view: RevealRank, budget: false } },
  budget: { input: { view: AnswerBudget }, closed: 'text', reveal: { kind: 'budget', view: RevealRank, budget: true } },
  matching: { input: { view: AnswerMatching }, closed: 'matching', reveal: { kind: 'matching', view: RevealMatching } },
  info: { input: { view: AnswerInfo }, closed: 'text', reveal: { kind: 'info', text: true } },
  cloze: { input: 'body', closed: 'cloze', reveal: { kind: 'cloze', text: true } },
  scale: { input: { view: AnswerScale }, closed: 'text', reveal: { kind: 'scale', view: RevealScale } },
  hotspot: { input: { view: AnswerHotspot }, closed: 'hotspot', reveal: { kind: 'hotspot', view: RevealHotspot } },
  wordcloud: { input: { view: AnswerWordcloud }, closed: 'text', reveal: { kind: 'wordcloud', view: RevealWordcloud } },
  ideas: { input: { view: AnswerIdeas }, closed: 'text', reveal: { kind: 'ideas', view: RevealIdeas } },
  grid: { input: { view: AnswerGrid }, closed: 'text', reveal: { kind: 'grid', view: RevealGrid, withQuestion: true } },
  formula: { input: { view: AnswerFormula }, closed: 'text', reveal: { kind: 'formula', view: RevealFormula } },
}
