// Rendering cost of the cockpit's live content: Markdown with formulas of the 50
// longest sample question texts, and a redraw of every chart kind with 1,000
// answers (the view's numbers and its markup), per call. Beside them, in the same
// run, markdown-it's bare render of the same texts and an empty view's render.
// Run from the checkout: npx vite-node -c ui-cockpit/vite.config.ts bench/render.bench.ts
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import MarkdownIt from 'markdown-it'
import { createSSRApp, h, type Component } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { optionMarkdown, renderMarkdown } from '@hallwerk/ui-common/renderMarkdown'
import { i18n } from '../ui-cockpit/src/i18n'
import ScaleBars from '../ui-cockpit/src/results/ScaleBars.vue'
import RankBars from '../ui-cockpit/src/results/RankBars.vue'
import ClusterBars from '../ui-cockpit/src/results/ClusterBars.vue'
import WordCloud from '../ui-cockpit/src/results/WordCloud.vue'
import IdeasWall from '../ui-cockpit/src/results/IdeasWall.vue'
import FormulaBars from '../ui-cockpit/src/results/FormulaBars.vue'
import HotspotView from '../ui-cockpit/src/results/HotspotView.vue'
import GridView from '../ui-cockpit/src/results/GridView.vue'
import ChoiceRows from '../ui-cockpit/src/results/ChoiceRows.vue'

type Obj = Record<string, any>

function sampleTexts(): string[] {
  const path = fileURLToPath(new URL('../beispieldaten/material.json', import.meta.url))
  const data = JSON.parse(readFileSync(path, 'utf8'))
  const questions: Obj[] = []
  const walk = (t: Obj) => {
    for (const q of t.questions ?? []) questions.push(q)
    for (const c of t.children ?? []) walk(c)
  }
  for (const t of data.topics ?? []) walk(t)
  const texts: string[] = []
  for (const q of questions) {
    for (const lang of Object.keys(q.body ?? {})) {
      const o = q.options ?? {}
      const parts = [q.body[lang], ...(o.choices ?? []).map((c: Obj) => optionMarkdown(c)), q.solution?.[lang] ?? '']
      texts.push(parts.filter(Boolean).join('\n\n'))
    }
  }
  return texts.sort((a, b) => b.length - a.length).slice(0, 50)
}

// Median time per call in microseconds over `rounds` rounds of `inner` calls.
function timeIt(fn: () => void, rounds = 30, inner = 20): number {
  for (let i = 0; i < 5; i++) fn()
  const per: number[] = []
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now()
    for (let i = 0; i < inner; i++) fn()
    per.push(((performance.now() - t0) * 1000) / inner)
  }
  per.sort((a, b) => a - b)
  return per[Math.floor(per.length / 2)]
}

async function timeAsync(fn: () => Promise<unknown>, rounds = 30, inner = 10): Promise<number> {
  for (let i = 0; i < 3; i++) await fn()
  const per: number[] = []
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now()
    for (let i = 0; i < inner; i++) await fn()
    per.push(((performance.now() - t0) * 1000) / inner)
  }
  per.sort((a, b) => a - b)
  return per[Math.floor(per.length / 2)]
}

const N = 1000
let seed = 7
const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32)

function charts(): Array<[string, Component, Obj]> {
  const counts = (n: number) => Array.from({ length: n }, () => 0)
  const scale = counts(7)
  for (let i = 0; i < N; i++) scale[Math.floor(rnd() * 7)]++
  const choicesCounts = counts(6)
  for (let i = 0; i < N; i++) choicesCounts[Math.floor(rnd() * 6)]++
  const words = Array.from({ length: 400 }, (_, i) => ({ key: 'wort' + i, text: 'Wort ' + i, count: Math.max(1, Math.round(N / (i + 2))) }))
  const ideas = Array.from({ length: N }, (_, i) => ({ key: 'k' + i, text: ['Mehr Pausen', 'mehr pausen!', 'Beispiele', 'Übungen.'][i % 4] + ' ' + (i % 120), group: i % 3 ? 'G' + (i % 5) : null }))
  const formulaGroups = Array.from({ length: 40 }, (_, i) => ({ text: `${i + 1}x^2 + ${i}x - 1`, count: Math.round(N / (i + 2)), correct: i === 0, readable: i % 7 !== 3 }))
  const points = Array.from({ length: N }, () => [rnd(), rnd()] as [number, number])
  const gridPoints = Array.from({ length: N }, (_, i) => [rnd(), rnd(), i % 4] as [number, number, number])
  const items = (n: number) => Array.from({ length: n }, (_, i) => ({ id: 'i' + i, text_md: `Element **${i + 1}** mit $x_${i}$` }))
  return [
    ['choices', ChoiceRows, {
      choices: Array.from({ length: 6 }, (_, i) => ({ id: 'c' + i, text_md: `Antwort ${i + 1} mit $a_${i}$` })),
      chart: { kind: 'choices', choices: Array.from({ length: 6 }, (_, i) => 'c' + i), counts: choicesCounts, correct: ['c1'], prev_counts: choicesCounts.slice().reverse() },
    }],
    ['scale', ScaleBars, { chart: { kind: 'scale', min: 1, max: 7, counts: scale, prev_counts: scale.slice().reverse(), mean: 4.1, median: 4, count: N, label_min: 'gar nicht', label_max: 'sehr' }, size: 'wall' }],
    ['ranking', RankBars, { chart: { kind: 'ranking', items: items(8).map((it, i) => ({ ...it, mean_rank: 1 + i * 0.8 })), count: N }, size: 'wall' }],
    ['budget', RankBars, { chart: { kind: 'budget', items: items(8).map((it, i) => ({ ...it, mean: 30 - i * 3, share: (30 - i * 3) / 100 })), total: 100, count: N }, size: 'wall' }],
    ['cluster', ClusterBars, { groups: Array.from({ length: 12 }, (_, i) => ({ name: 'Gruppe ' + i, count: Math.round(N / (i + 3)) })), ungrouped: 120, size: 'wall' }],
    ['wordcloud', WordCloud, { terms: words, size: 'wall', limit: 60 }],
    ['ideas', IdeasWall, { chart: { kind: 'ideas', ideas, groups: Array.from({ length: 5 }, (_, i) => ({ name: 'G' + i })) }, gross: true, sqId: 1 }],
    ['formula', FormulaBars, { chart: { kind: 'formula', groups: formulaGroups, count: N, correct: 300, variables: ['x'] }, loesung: true, gross: true }],
    ['hotspot', HotspotView, { chart: { kind: 'hotspot', image: 'media/ab.png', points, regions: [{ x: 0.1, y: 0.1, w: 0.3, h: 0.3 }], count: N, hits: 90 }, size: 'wall' }],
    ['grid', GridView, { chart: { kind: 'grid', points: gridPoints, items: items(4).map((it, i) => ({ ...it, mean: [0.2 * i + 0.1, 0.5] })), count: 250, labels: { x_min: 'links', x_max: 'rechts', y_min: 'unten', y_max: 'oben', quadrants: ['a', 'b', 'c', 'd'], items: items(4) } }, gross: true }],
  ]
}

const pad = (s: string, n: number) => s.padEnd(n)
const us = (v: number) => v.toFixed(1).padStart(9) + ' µs'

async function main() {
  const texts = sampleTexts()
  const bare = new MarkdownIt()
  console.log(`Markdown of the ${texts.length} longest sample question texts (${texts.reduce((s, t) => s + t.length, 0)} characters)`)
  const ref = timeIt(() => {
    for (const t of texts) bare.render(t)
  })
  const ours = timeIt(() => {
    for (const t of texts) renderMarkdown(t)
  })
  console.log(`  ${pad('markdown-it, bare (reference)', 44)}${us(ref / texts.length)} per text`)
  console.log(`  ${pad('renderMarkdown with formulas', 44)}${us(ours / texts.length)} per text   ×${(ours / ref).toFixed(2)}`)
  // A first render typesets every formula; redraws take the typeset markup again.
  let k = 0
  const first = timeIt(() => {
    k++
    renderMarkdown(texts[k % texts.length] + `\n\n$y_{${k}} = ${k}x$`)
  }, 5, 10)
  console.log(`  ${pad('renderMarkdown, formulas never seen before', 44)}${us(first)} per text`)

  console.log(`\nRedraw of each chart kind with ${N} answers (view numbers and markup, per call)`)
  const rows: Array<[string, number]> = []
  const empty = await timeAsync(() => renderToString(createSSRApp({ render: () => h('div') }).use(i18n)))
  console.log(`  ${pad('an empty view (the renderer\'s own cost, reference)', 44)}${us(empty)}`)
  for (const [kind, comp, props] of charts()) {
    const app = () => createSSRApp({ render: () => h(comp, props) }).use(i18n)
    const time = await timeAsync(() => renderToString(app()))
    rows.push([kind, time])
    console.log(`  ${pad(kind, 44)}${us(time)}`)
  }
  const body = texts[0]
  const scaleProps = charts()[1][2]
  const live = await timeAsync(async () => {
    renderMarkdown(body)
    await renderToString(createSSRApp({ render: () => h(ScaleBars, scaleProps) }).use(i18n))
  })
  console.log(`\nLive page's visible content (longest question text + one chart): ${(live / 1000).toFixed(2)} ms (goal: under 8 ms)`)
  console.log(`Slowest chart: ${rows.sort((a, b) => b[1] - a[1])[0][0]}; the markdown-it reference above is of the same run.`)
}

await main()
