// One question as a printable block, with or without its solution. The sheet's
// own labels follow the question's content language, not the interface's.
import { formulaToTeX, parseFormula } from '@hallwerk/ui-common/formula'
import {
  altOrDefault,
  numberedOptionMarkdown,
  optionMarkdown,
  renderClozeBlank,
  renderClozeSolved,
  renderMarkdown,
  renderMarkdownInline,
  type OptionRecord,
} from '@hallwerk/ui-common/renderMarkdown'
import { escHtml } from './escape'
import { formatNumber } from '../shared/datetime'

type Lang = 'de' | 'en'

const LABELS: Record<Lang, Record<'correct' | 'explanations' | 'categories' | 'distribute', string>> = {
  de: { correct: 'Richtig', explanations: 'Erklärungen', categories: 'Kategorien', distribute: '{total} Punkte verteilen' },
  en: { correct: 'Correct', explanations: 'Explanations', categories: 'Categories', distribute: 'Distribute {total} points' },
}

export interface PrintQuestion {
  title?: string | null
  qtype: string
  body_md?: string | null
  solution_md?: string | null
  options_json?: string | null
  lang?: string | null
}

// The content language when the interface knows it (or its part before "-"),
// else English; without one the interface language.
export function sheetLang(content: string | null | undefined, ui: string): Lang {
  const known = (l: string): l is Lang => l === 'de' || l === 'en'
  if (!content) return known(ui) ? ui : 'de'
  if (known(content)) return content
  const base = content.split('-')[0]
  return known(base) ? base : 'en'
}

const interfaceLang = () => (globalThis.document?.documentElement.lang || 'de').split('-')[0]

const letter = (i: number) => String.fromCharCode(65 + i)
const isInt = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v)
const line = (html: string) => `<div>${html}</div>`
const bold = (s: string) => `<strong>${escHtml(s)}:</strong>`

type Obj = Record<string, any>

function gridDrawing(o: Obj): string {
  const q: string[] = Array.isArray(o.quadrants) ? o.quadrants.map(String) : []
  const spots = [
    [6, 12, 'start'],
    [154, 12, 'end'],
    [6, 150, 'start'],
    [154, 150, 'end'],
  ] as const
  const labels = q
    .slice(0, 4)
    .map((t, i) => `<text x="${spots[i][0]}" y="${spots[i][1]}" text-anchor="${spots[i][2]}" font-size="7" fill="#555">${escHtml(t)}</text>`)
    .join('')
  const svg =
    '<svg viewBox="0 0 160 160" width="190" height="190" aria-hidden="true">' +
    '<rect x="0.5" y="0.5" width="159" height="159" fill="none" stroke="#333"/>' +
    '<line x1="80" y1="0" x2="80" y2="160" stroke="#999" stroke-dasharray="3 3"/>' +
    '<line x1="0" y1="80" x2="160" y2="80" stroke="#999" stroke-dasharray="3 3"/>' +
    labels +
    '</svg>'
  const items: Obj[] = Array.isArray(o.items) ? o.items : []
  return (
    '<div class="hw-ganz hw-grid-print">' +
    `<div style="text-align:center">${escHtml(o.y_max)}</div>` +
    `<div style="display:flex;align-items:center;justify-content:center;gap:6pt"><span>${escHtml(o.x_min)}</span>${svg}<span>${escHtml(o.x_max)}</span></div>` +
    `<div style="text-align:center">${escHtml(o.y_min)}</div>` +
    items.map((it, i) => line(`${i + 1}. ${renderMarkdownInline(it.text_md)}`)).join('') +
    '</div>'
  )
}

function formulaTeX(text: string, vars: string[]): string {
  try {
    return renderMarkdownInline('$' + formulaToTeX(parseFormula(text, vars)) + '$')
  } catch {
    return escHtml(text)
  }
}

export function renderPrintQuestion(
  q: PrintQuestion,
  { withSolutions = false, number = 1 }: { withSolutions?: boolean; number?: number } = {},
): string {
  const lang = sheetLang(q.lang, interfaceLang())
  const L = LABELS[lang]
  let o: Obj = {}
  let readable = true
  try {
    o = q.options_json ? (JSON.parse(q.options_json) ?? {}) : {}
    if (typeof o !== 'object') o = {}
  } catch {
    readable = false
  }
  let answer = ''
  const details: string[] = []
  if (readable) {
    if (Array.isArray(o.choices)) {
      const cs: Obj[] = o.choices
      const cls = cs.length && cs.every((c) => c.image) ? 'hw-choices hw-choices--bild' : 'hw-choices'
      answer = `<div class="${cls}">` + cs.map((c, i) => line(`${letter(i)}) ${renderMarkdownInline(optionMarkdown(c))}`)).join('') + '</div>'
      if (withSolutions && Array.isArray(o.correct)) {
        const letters = cs.map((c, i) => (o.correct.includes(c.id) ? letter(i) : null)).filter(Boolean)
        details.push(line(`${bold(L.correct)} ${letters.join(', ')}`))
        const explained = cs.map((c, i) => [c, i] as const).filter(([c]) => typeof c.explain === 'string' && c.explain.trim())
        if (explained.length) {
          details.push(line(bold(L.explanations)))
          for (const [c, i] of explained) details.push(line(`${letter(i)}) ${renderMarkdownInline(c.explain)}`))
        }
      }
    }
    if (Array.isArray(o.items) && Array.isArray(o.correct_order)) {
      const byId = new Map((o.items as Obj[]).map((it) => [it.id, it]))
      if (withSolutions) {
        const ordered = (o.correct_order as string[]).map((id) => byId.get(id)).filter(Boolean) as Obj[]
        answer = ordered.map((it, i) => line(`${i + 1}) ${renderMarkdownInline(optionMarkdown(it))}`)).join('')
      } else {
        const sorted = [...(o.items as Obj[])].sort((a, b) => String(a.text_md ?? '').localeCompare(String(b.text_md ?? '')))
        answer = sorted.map((it) => line(`• ${renderMarkdownInline(optionMarkdown(it))}`)).join('')
      }
    }
    if (Array.isArray(o.items) && Array.isArray(o.categories)) {
      const cats: Obj[] = o.categories
      const label = new Map(cats.map((c) => [c.id, c.text_md ?? '']))
      answer =
        line(`${bold(L.categories)} ${cats.map((c: OptionRecord, i) => renderMarkdownInline(numberedOptionMarkdown(c, i))).join(' · ')}`) +
        (o.items as Obj[])
          .map((it) =>
            line(`• ${renderMarkdownInline(optionMarkdown(it))}` + (withSolutions ? ` → ${renderMarkdownInline(label.get(it.category) ?? '')}` : '')),
          )
          .join('')
    }
    if (q.qtype === 'scale') {
      const min = isInt(o.min) ? o.min : 1
      const max = isInt(o.max) && o.max > min ? o.max : min + 4
      const boxes = Array.from({ length: max - min + 1 }, (_, i) => `☐ ${min + i}`).join('\u00a0\u00a0 ')
      const sts: Obj[] = Array.isArray(o.statements) ? o.statements : []
      answer = sts.length ? sts.map((s) => line(`${renderMarkdownInline(s.text_md)}<br>${boxes}`)).join('') : line(boxes)
      if (o.label_min || o.label_max) answer += line(`${escHtml(o.label_min)} … ${escHtml(o.label_max)}`)
    }
    if (q.qtype === 'hotspot' && o.image) {
      answer = renderMarkdown(`![${altOrDefault(o.alt)}](${o.image} mittel)`)
      const regions: Obj[] = Array.isArray(o.regions) ? o.regions : []
      if (withSolutions && regions.length) {
        const pct = (v: unknown) => Math.round(100 * (Number(v) || 0))
        const list = regions.map((r) => `${pct(r.x)}/${pct(r.y)} ${pct(r.w)}×${pct(r.h)} %`).join('; ')
        details.push(line(`${bold(L.correct)} ${escHtml(list)}`))
      }
    }
    if (q.qtype === 'ranking' || q.qtype === 'budget') {
      const items: Obj[] = Array.isArray(o.items) ? o.items : []
      answer = items.map((it) => line(`____ ${renderMarkdownInline(optionMarkdown(it))}`)).join('')
      if (q.qtype === 'budget') {
        const total = typeof o.total === 'number' ? o.total : 100
        const head = L.distribute.replace('{total}', String(total))
        answer = line(`<strong>${escHtml(head)}</strong>`) + answer
      }
    }
    if (q.qtype === 'wordcloud' || q.qtype === 'ideas') {
      const n = q.qtype === 'wordcloud' ? (isInt(o.max_words) ? o.max_words : 3) : isInt(o.max_ideas) ? o.max_ideas : 3
      answer = Array.from({ length: Math.max(0, n) }, () => line('_'.repeat(q.qtype === 'wordcloud' ? 24 : 40))).join('')
    }
    if (q.qtype === 'grid') answer = gridDrawing(o)
    if (q.qtype === 'formula') {
      answer = line('_'.repeat(40))
      if (withSolutions && Array.isArray(o.answers)) {
        const vars = Array.isArray(o.variables) ? o.variables.map(String) : []
        details.push(line(`${bold(L.correct)} ${(o.answers as unknown[]).map((a) => formulaTeX(String(a), vars)).join(' · ')}`))
      }
    }
    if (withSolutions && typeof o.answer === 'number') {
      const n = formatNumber(o.answer, lang)
      details.push(line(`${bold(L.correct)} ${n} ${o.unit ? renderMarkdownInline(String(o.unit)) : ''}`.trim()))
    }
  }
  const solution =
    withSolutions && (q.solution_md || details.length)
      ? `<div class="hw-solution">${details.join('')}${q.solution_md ? renderMarkdown(q.solution_md) : ''}</div>`
      : ''
  const body =
    q.qtype === 'cloze' ? (withSolutions ? renderClozeSolved(q.body_md) : renderClozeBlank(q.body_md)) : renderMarkdown(q.body_md)
  return `<div class="hw-q"><div class="hw-qtitle">${number}. ${escHtml(q.title)}</div>${body}${answer}${solution}</div>`
}
