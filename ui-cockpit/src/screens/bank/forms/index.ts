// The form block of every question type, keyed by the contract's type union: a type
// without its block fails the type check.
import type { Component } from 'vue'
import type { QuestionType } from '@hallwerk/bridge'
import ChoiceForm from './ChoiceForm.vue'
import ClozeForm from './ClozeForm.vue'
import FormulaForm from './FormulaForm.vue'
import GridForm from './GridForm.vue'
import HotspotForm from './HotspotForm.vue'
import InfoForm from './InfoForm.vue'
import LimitForms from './LimitForms.vue'
import ListForm from './ListForm.vue'
import MatchingForm from './MatchingForm.vue'
import NumberForms from './NumberForms.vue'
import OpenForm from './OpenForm.vue'
import ScaleForm from './ScaleForm.vue'

export const FORMS: { [K in QuestionType]: Component } = {
  mc_single: ChoiceForm,
  mc_multi: ChoiceForm,
  poll: ChoiceForm,
  poll_multi: ChoiceForm,
  open: OpenForm,
  numeric: NumberForms,
  estimate: NumberForms,
  order: ListForm,
  ranking: ListForm,
  budget: ListForm,
  matching: MatchingForm,
  cloze: ClozeForm,
  scale: ScaleForm,
  wordcloud: LimitForms,
  ideas: LimitForms,
  hotspot: HotspotForm,
  grid: GridForm,
  formula: FormulaForm,
  info: InfoForm,
}
