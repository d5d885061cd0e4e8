// Gap marking of a revealed cloze: the own text against every language's solutions.
import { renderGaps } from '@hallwerk/ui-common/render'
import { escapeHtml } from '../review'

type Obj = Record<string, any>
const NUM = /^[+-]?(\d+(\.\d*)?|\.\d+)(e[+-]?\d+)?$/
const collapse = (s: string) => s.replace(/\s+/g, ' ').trim().toLowerCase()

export function sameGap(a: string, b: string): boolean {
  const x = collapse(a).replace(',', '.')
  const y = collapse(b).replace(',', '.')
  if (NUM.test(x) && NUM.test(y)) return Number(x) === Number(y)
  return collapse(a) === collapse(b)
}

export function gapSolutions(chart: Obj | null | undefined, i: number): string[] {
  const out: string[] = [...(chart?.gaps?.[i]?.solutions ?? [])]
  for (const lists of Object.values(chart?.gaps_i18n ?? {}) as string[][][]) for (const s of lists?.[i] ?? []) out.push(s)
  return out
}

// The body rendered with every marker replaced by its marked text.
export function markGaps(body: string | null | undefined, chart: Obj | null | undefined, own: string[] | null): string {
  return renderGaps(body, ({ n }) => {
    const i = n - 1
    const first = chart?.gaps?.[i]?.solutions?.[0] ?? ''
    const soll = `<span class="gap-mark soll">${escapeHtml(first)}</span>`
    if (!own) return soll
    const mine = String(own[i] ?? '').trim()
    if (mine && gapSolutions(chart, i).some((s) => sameGap(mine, s))) return `<span class="gap-mark ok">${escapeHtml(mine)}</span>`
    return `<span class="gap-mark no"><s>${escapeHtml(mine || '—')}</s></span> ${soll}`
  })
}
