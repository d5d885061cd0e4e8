import { describe, expect, test } from 'vitest'
import { firstOpenQuestion, questionIn, revealIn, unitIn } from './variants'
import type { Protocol } from '@hallwerk/bridge'

const q = {
  sq_id: 3,
  title: 'Frage',
  body_md: 'Text',
  options: { choices: [{ id: 'a', text_md: 'Ja' }, { id: 'b', text_md: 'Nein' }], unit: 'kg', quadrants: ['A', 'B'] },
  i18n: { en: { title: 'Question', body_md: '', options_json: '{"choices":[{"id":"b","text_md":"No"}],"unit":"lb","x_min":"lo","quadrants":[" ","Bee"]}' } },
}

describe('language variants', () => {
  test('a variant replaces non-empty texts and merges options by id', () => {
    const en = questionIn(q, 'en')!
    expect(en.title).toBe('Question')
    expect(en.body_md).toBe('Text')
    expect(en.options.choices.map((c: any) => c.text_md)).toEqual(['Ja', 'No'])
    expect(en.options.unit).toBe('lb')
    expect('x_min' in en.options).toBe(false)
    expect(en.options.quadrants).toEqual(['A', 'Bee'])
    expect(questionIn(q, 'fr')).toEqual(q)
  })

  test('the raw message is never changed, so switching back restores it', () => {
    questionIn(q, 'en')
    expect(q.options.choices[1].text_md).toBe('Nein')
  })

  test('a reveal takes the solution, explanations and chart labels of the variant', () => {
    const qq = { ...q, i18n: { en: { options_json: '{"ack_yes":"Sure","ack_no":"Nope"}' } } }
    const r = { sq_id: 3, solution_md: 'Lösung', explain: { a: 'x', b: 'y' }, chart: { kind: 'info', yes_label: 'Ja' },
      i18n: { en: { solution_md: 'Solution', explain: { b: 'why' } } } }
    const en = revealIn(r, qq, 'en')!
    expect(en.solution_md).toBe('Solution')
    expect(en.explain).toEqual({ a: 'x', b: 'why' })
    expect(en.chart.yes_label).toBe('Sure')
    expect(en.chart.no_label).toBe('Nope')
  })

  test('a unit shows its first unanswered question, else its first', () => {
    const q = (sq_id: number): Protocol.QuestionOpen =>
      ({ sq_id, qtype: 'poll', title: '', body_md: '', options: {}, round: 1, deadline_ms: null, server_now_ms: 0, lang: 'de' })
    const unit: Protocol.UnitOpen = { complex_id: 1, title: 'B', preamble_md: '', deadline_ms: null, server_now_ms: 0, i18n: { en: { title: 'Block' } }, questions: [q(1), q(2)] }
    expect(firstOpenQuestion(unit, { 1: true })!.sq_id).toBe(2)
    expect(firstOpenQuestion(unit, { 1: true, 2: true })!.sq_id).toBe(1)
    expect(unitIn(unit, 'en')!.title).toBe('Block')
  })
})
