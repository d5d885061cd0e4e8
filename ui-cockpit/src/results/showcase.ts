// A page of every chart kind and of two printouts, built by the browser test of the
// result views (screenshots at cockpit and at wall size, sheet counts of printing).
import { createApp, h, type Component } from 'vue'
import { Quasar } from 'quasar'
import iconSet from 'quasar/icon-set/material-symbols-rounded.js'
import '@quasar/extras/material-symbols-rounded/material-symbols-rounded.css'
import 'quasar/dist/quasar.css'
import { i18n } from '../i18n'
import { renderPrintQuestion } from '../print/useQuestionPrint'
import { fitList } from '../print/listTable'
import { buildPrintDoc, layOut } from '../print/usePrint'
import { escHtml } from '../print/escape'
import ChoiceRows from './ChoiceRows.vue'
import ScaleBars from './ScaleBars.vue'
import RankBars from './RankBars.vue'
import ClusterBars from './ClusterBars.vue'
import WordCloud from './WordCloud.vue'
import IdeasWall from './IdeasWall.vue'
import FormulaBars from './FormulaBars.vue'
import HotspotView from './HotspotView.vue'
import GridView from './GridView.vue'
import RevealResult from './RevealResult.vue'
import BeamerResult from '../screens/beamer/BeamerResult.vue'
import '../screens/beamer/messages'
import '../screens/beamer/beamer.css'
import type { ResultRecord } from './chart'

type Obj = Record<string, any>
let seed = 11
const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32
const N = 1000

const PICTURE =
  'data:image/svg+xml;utf8,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="800" height="500"><rect width="800" height="500" fill="#cfe3f5"/><circle cx="250" cy="220" r="120" fill="#8bb8de"/><rect x="480" y="120" width="220" height="260" fill="#a9cf9b"/></svg>')

function kinds(wall: boolean): Array<[string, Component, Obj]> {
  const size = wall ? 'wall' : 'compact'
  const counts = <T,>(n: number, f: (i: number) => T): T[] => Array.from({ length: n }, (_, i) => f(i))
  const words = ['Energie', 'Kraft', 'Arbeit', 'Leistung', 'Impuls', 'Masse', 'Beschleunigung', 'Reibung', 'Hebel', 'Druck', 'Dichte', 'Welle', 'Spannung', 'Strom', 'Widerstand', 'Feld', 'Ladung', 'Wärme', 'Entropie', 'Licht']
  return [
    ['choices', ChoiceRows, {
      choices: [{ id: 'a', text_md: '$U = R \\cdot I$' }, { id: 'b', text_md: '$U = R / I$' }, { id: 'c', text_md: 'Gar nicht' }, { id: 'd', text_md: '**Weiß nicht**' }],
      chart: { kind: 'choices', choices: ['a', 'b', 'c', 'd'], counts: [520, 260, 140, 80], correct: ['a'], prev_counts: [300, 400, 200, 100] },
    }],
    ['scale', ScaleBars, { size, chart: { kind: 'scale', min: 1, max: 7, counts: [40, 80, 150, 260, 250, 140, 80], prev_counts: [90, 160, 220, 250, 160, 80, 40], mean: 4.2, median: 4, count: N, label_min: 'gar nicht', label_max: 'voll und ganz' } }],
    ['battery', ScaleBars, { size, chart: { kind: 'scale', min: 1, max: 5, counts: [], count: 400, label_min: 'nie', label_max: 'immer', statements: [1, 2, 3].map((s) => ({ id: 's' + s, text_md: `Aussage ${s}: Ich bereite mich *vor*`, counts: counts(5, (i) => 20 + ((i * s * 37) % 90)), mean: 3.1, median: 3 })) } }],
    ['ranking', RankBars, { size, chart: { kind: 'ranking', count: N, items: ['Vorlesung', 'Übung', 'Tutorium', 'Selbststudium'].map((t, i) => ({ id: 'r' + i, text_md: t, mean_rank: 1.4 + i * 0.8 })) } }],
    ['budget', RankBars, { size, chart: { kind: 'budget', count: N, total: 100, items: ['Mensa', 'Bibliothek', 'Sport'].map((t, i) => ({ id: 'b' + i, text_md: t, mean: 50 - i * 15, share: (50 - i * 15) / 100 })) } }],
    ['cluster', ClusterBars, { size, groups: [{ name: 'Zu schnell', count: 310 }, { name: 'Mehr Beispiele', count: 270 }, { name: 'Gut so', count: 160 }], ungrouped: 260 }],
    ['wordcloud', WordCloud, { size, showCounts: !wall, terms: words.map((w, i) => ({ key: w.toLowerCase(), text: w, count: Math.round(300 / (i + 1)), hidden: false })) }],
    ['ideas', IdeasWall, { gross: wall, sqId: 1, chart: { kind: 'ideas', groups: [{ name: 'Inhalt' }, { name: 'Form' }], ideas: ['Mehr Beispiele', 'mehr beispiele!', 'Kürzere Folien', 'Pausen', 'Quiz am Ende', 'Skript vorher', 'Mehr Beispiele'].map((t, i) => ({ key: 'k' + i, text: t, group: i % 3 === 0 ? 'Inhalt' : i % 3 === 1 ? 'Form' : null })) } }],
    ['formula', FormulaBars, { gross: wall, loesung: true, chart: { kind: 'formula', count: N, correct: 610, variables: ['x'], groups: [{ text: '2x^2+3x-1', count: 610, correct: true, readable: true }, { text: '2x²+3x+1', count: 240, correct: false, readable: true }, { text: '√(x+1)/x', count: 100, correct: false, readable: true }, { text: '2x^^2', count: 50, correct: false, readable: false }] } }],
    ['hotspot', HotspotView, { size: wall ? 'wall' : 'normal', chart: { kind: 'hotspot', image: PICTURE, alt: 'Skizze', regions: [{ x: 0.18, y: 0.2, w: 0.3, h: 0.48 }], count: N, hits: 0, points: counts(N, () => [0.1 + rnd() * 0.5, 0.15 + rnd() * 0.6]) } }],
    ['grid', GridView, { gross: wall, chart: { kind: 'grid', count: 250, points: counts(N, (i) => [Math.min(1, Math.max(0, 0.25 + 0.5 * (i % 4) / 3 + (rnd() - 0.5) * 0.3)), Math.min(1, Math.max(0, rnd())), i % 4]), items: counts(4, (i) => ({ id: 'g' + i, mean: [0.25 + (0.5 * i) / 3, 0.5] })), labels: { x_min: 'leicht', x_max: 'schwer', y_min: 'unwichtig', y_max: 'wichtig', quadrants: ['später', 'jetzt', 'nie', 'bei Zeit'], items: counts(4, (i) => ({ text_md: `Thema **${i + 1}**` })) } } }],
  ]
}

// The hotspot's picture is a data address: give it through the media route's stand-in.
function mount(wall: boolean): void {
  const root = document.getElementById('app') as HTMLElement
  root.innerHTML = ''
  root.className = wall ? 'hw-show hw-show--wall' : 'hw-show'
  for (const [kind, comp, props] of kinds(wall)) {
    const box = document.createElement('section')
    box.className = 'hw-show__box'
    box.dataset.kind = kind
    box.innerHTML = `<h3>${kind}</h3><div></div>`
    root.appendChild(box)
    createApp({ render: () => h(comp, props) }).use(i18n).mount(box.lastElementChild as HTMLElement)
  }
  // The picture comes as a data address here, not from the media route.
  for (const img of Array.from(root.querySelectorAll<HTMLImageElement>('.hw-hotspot img'))) img.src = PICTURE
}

async function printQuestions(n: number): Promise<number> {
  const qs = Array.from({ length: n }, (_, i) => {
    const kind = i % 4
    const options =
      kind === 0
        ? { choices: ['Eins', 'Zwei', 'Drei', 'Vier'].map((t, j) => ({ id: 'c' + j, text_md: `${t} $x_${j}$` })), correct: ['c1'] }
        : kind === 1
          ? { min: 1, max: 5, statements: [{ text_md: 'Aussage eins' }, { text_md: 'Aussage zwei' }] }
          : kind === 2
            ? { items: ['a', 'b', 'c'].map((t) => ({ id: t, text_md: 'Element ' + t })), correct_order: ['c', 'a', 'b'] }
            : {}
    const qtype = ['mc_single', 'scale', 'order', 'open'][kind]
    const body = `Frage ${i + 1}: ${'Ein längerer Text mit einer Formel $a^2 + b^2 = c^2$ und etwas mehr. '.repeat(1 + (i % 5))}`
    return renderPrintQuestion({ title: 'Frage ' + (i + 1), qtype, body_md: body, options_json: JSON.stringify(options), solution_md: 'Weil es so ist.' }, { withSolutions: i % 2 === 0, number: i + 1 })
  })
  return layOut(buildPrintDoc('Fragen', escHtml(`${n} Fragen`), `<h2>Teil 1</h2>${qs.join('')}`))
}

async function printList(rows: number): Promise<number> {
  const data = Array.from({ length: rows }, (_, i) => ({ nr: i + 1, name: `Teilnehmerin ${i + 1} mit einem langen Namen`, kurs: 'Grundlagen der Elektrotechnik', datum: '01.02.2025', punkte: `${(i * 7) % 100} %` }))
  const cols = [
    { label: 'Nr.', wert: (r: Obj) => r.nr },
    { label: 'Name', wert: (r: Obj) => r.name },
    { label: 'Kurs', wert: (r: Obj) => r.kurs },
    { label: 'Datum', wert: (r: Obj) => r.datum },
    { label: 'Punkte', wert: (r: Obj) => r.punkte },
  ]
  const fit = fitList(cols, data)
  const sub = [`${rows} Einträge`, ...fit.notes].join(' · ')
  const table = fit.html.replace('<table', '<table data-hw-fort="Teilnehmende (Fortsetzung)"')
  return layOut(buildPrintDoc('Teilnehmende', escHtml(sub), table))
}

// The result card of one revealed question as a session's snapshot carries it.
function mountRevealed(revealed: ResultRecord, wall: boolean): void {
  const root = document.getElementById('app') as HTMLElement
  root.innerHTML = '<section class="hw-show__box" data-kind="revealed"><div></div></section>'
  root.className = wall ? 'hw-show hw-show--wall' : 'hw-show'
  createApp({ render: () => h(RevealResult, { revealed }) }).use(Quasar, { iconSet }).use(i18n).mount(root.querySelector('section > div') as HTMLElement)
}

// The same record as the wall shows it after the reveal: no solution, no plenum answer.
function mountWall(revealed: ResultRecord): void {
  const root = document.getElementById('app') as HTMLElement
  root.className = ''
  root.innerHTML = '<div class="hw-beamer"><div class="hw-b-scroll"><div class="hw-b-view hw-b-view--result" data-kind="wall"></div></div></div>'
  const b = { titlePad: { value: {} }, z: { review: null, plenumBySq: {}, showSolution: false }, s: { beamer_only: false } }
  createApp({ render: () => h(BeamerResult, { b: b as never, r: revealed as never }) })
    .use(Quasar, { iconSet })
    .use(i18n)
    .mount(root.querySelector('.hw-b-view') as HTMLElement)
}

Object.assign(window, { __hwShowcase: { mount, mountRevealed, mountWall, printQuestions, printList } })
