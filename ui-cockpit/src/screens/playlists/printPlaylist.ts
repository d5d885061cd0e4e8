// The question catalogue and the task sheet of a playlist node: headings for the nodes below
// it, their scenario and work assignment, and every question numbered from 1.
import type { PlaylistNode, PlaylistPrintData, PlaylistPrintQuestion } from '@hallwerk/bridge'
import { renderMarkdown } from '@hallwerk/ui-common/renderMarkdown'
import { escHtml } from '../../print/escape'
import { renderPrintQuestion } from '../../print/useQuestionPrint'

export interface PrintOptions {
  nodeId: number
  withSolutions: boolean
  lang: string
  // Only this question of the node, without child nodes.
  only?: { nodeId: number; questionId: number } | null
  locNode?: (n: PlaylistNode) => PlaylistNode
  render?: (q: PlaylistPrintQuestion & { lang: string }, o: { withSolutions: boolean; number: number }) => string
}

export function printBody(data: PlaylistPrintData, opts: PrintOptions): string {
  const loc = opts.locNode ?? ((n: PlaylistNode) => n)
  const render = opts.render ?? renderPrintQuestion
  const nodes = data.nodes.map((n) => ({ ...n, ...loc(n) }))
  let questions = data.questions
  if (opts.only) questions = questions.filter((q) => q.node_id === opts.only!.nodeId && q.question_id === opts.only!.questionId)
  let nr = 0
  const out: string[] = []
  const walk = (id: number, depth: number) => {
    const node = nodes.find((n) => n.id === id)
    if (!node) return
    if (depth > 0) out.push(`<${depth === 1 ? 'h2' : 'h3'}>${escHtml(node.name)}</${depth === 1 ? 'h2' : 'h3'}>`)
    const text = [node.scenario_md, node.preamble_md].filter((s) => s && s.trim()).join('\n\n')
    if (text && !opts.only) out.push(`<div class="hw-preamble">${renderMarkdown(text)}</div>`)
    type Entry = { sort: number; kind: 0 | 1; q?: PlaylistPrintQuestion; n?: PlaylistNode }
    const entries: Entry[] = [
      ...questions.filter((q) => q.node_id === id).map((q) => ({ sort: q.sort_order, kind: 0 as const, q })),
      ...(opts.only ? [] : nodes.filter((n) => n.parent_id === id).map((n) => ({ sort: n.sort_order, kind: 1 as const, n }))),
    ].sort((a, b) => a.sort - b.sort || a.kind - b.kind)
    for (const e of entries) {
      if (e.q) out.push(render({ ...e.q, lang: opts.lang }, { withSolutions: opts.withSolutions, number: ++nr }))
      else if (e.n) walk(e.n.id, depth + 1)
    }
  }
  walk(opts.only ? opts.only.nodeId : opts.nodeId, 0)
  return out.join('\n')
}
