// The question check: looks at one question's texts and settings the way an experienced
// test author would and names what gives the answer away, craft slips, missing
// translations, statements that age and display problems on phones. Pure; runs on every
// keystroke of the editor and over stored questions in the review.
import type { PatternQuestion } from '@hallwerk/bridge'

export type HinweisArt = 'verraet' | 'handwerk' | 'sprache' | 'zeitlos' | 'anzeige'
export const hinweisArten: readonly HinweisArt[] = ['verraet', 'handwerk', 'sprache', 'zeitlos', 'anzeige']
export const hinweisSymbole: Record<HinweisArt, string> = {
  verraet: 'visibility',
  handwerk: 'build',
  sprache: 'translate',
  zeitlos: 'event',
  anzeige: 'smartphone',
}

export interface PruefChoice {
  id: string
  text: string
  correct: boolean
}

export interface PruefAndere {
  lang: string
  body: string
  solution: string
  texts: Record<string, string>
  kats: Record<string, string>
}

export interface PruefEingabe {
  qtype: string
  body: string
  solution: string
  lang: string
  shuffle: boolean
  timeBudget: number
  choices: PruefChoice[]
  kategorien: { id: string; text: string }[]
  ok: string[]
  andere: PruefAndere[]
}

export interface Hinweis {
  kennung: string
  art: HinweisArt
  x?: number
  woerter?: string
  antworten?: string
  antwort?: string
  stelle?: string
  a?: string | number
  b?: string | number
  mit?: boolean
  lang?: string
  fehlt?: string[]
  eintraege?: string
  kategorien?: string
  n?: number
  zeit?: number
  lesen?: number
}

export interface PruefErgebnis {
  laengen: { id: string; n: number; correct: boolean }[]
  laengenKategorien: { id: string; n: number }[]
  verhaeltnis: number | null
  hinweise: Hinweis[]
  abgehakt: Hinweis[]
}

// ---- text measures ----------------------------------------------------------------------

export const plain = (s: string | null | undefined): string => (s ?? '').replace(/[*_`$\\]/g, '').trim()
export const wortform = (s: string): string =>
  plain(s)
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim()
const occurs = (entry: string, wf: string) => (' ' + wf + ' ').includes(' ' + entry + ' ')
const mean = (xs: number[]) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : 0)
const letter = (i: number) => String.fromCharCode(65 + i)
const distinct = <T>(xs: T[]) => [...new Set(xs)]

interface Lists {
  absolut: string[]
  restriktiv: string[]
  weich1: string[]
  weich2: string[]
  hedge: string[]
}

const DE: Lists = {
  absolut: ['immer', 'nie', 'niemals', 'ausschließlich', 'stets', 'grundsätzlich', 'keinerlei', 'zwingend', 'ausnahmslos', 'sämtliche', 'in jedem fall', 'auf keinen fall', 'unter keinen umständen', 'gar nicht', 'gar kein', 'gar keine', 'überhaupt nicht', 'überhaupt kein', 'überhaupt keine', 'gilt nur', 'gelten nur', 'funktioniert nur', 'funktionieren nur'],
  restriktiv: ['nur', 'lediglich'],
  weich1: ['fast', 'nahezu', 'beinahe', 'nicht', 'kaum', 'meist', 'oft'],
  weich2: ['immer', 'nie', 'niemals', 'ausschließlich', 'nur', 'lediglich', 'stets', 'zwingend', 'grundsätzlich'],
  hedge: ['meist', 'meistens', 'oft', 'häufig', 'in der regel', 'typischerweise', 'üblicherweise', 'manchmal', 'teilweise', 'unter umständen', 'in vielen fällen'],
}
const EN: Lists = {
  absolut: ['always', 'never', 'exclusively', 'solely', 'entirely', 'invariably', 'without exception', 'whatsoever', 'in every case', 'under no circumstances', 'not at all', 'no at all', 'none at all', 'only applies', 'applies only', 'apply only', 'only works', 'works only', 'work only'],
  restriktiv: ['only', 'merely'],
  weich1: ['almost', 'nearly', 'not', 'hardly', 'virtually', 'mostly', 'often'],
  weich2: ['always', 'never', 'exclusively', 'solely', 'entirely', 'only', 'merely'],
  hedge: ['usually', 'often', 'typically', 'generally', 'sometimes', 'mostly', 'frequently', 'in general', 'in many cases', 'tends to', 'tend to'],
}
const STOP = new Set(['welche', 'welcher', 'welches', 'welchen', 'mehrere', 'möglich', 'zwischen', 'aussage', 'aussagen', 'richtig', 'skript', 'which', 'several', 'between', 'statement', 'statements', 'correct', 'lecture', 'following', 'should', 'according', 'answers', 'possible', 'multiple'])

const keywords = (s: string) => wortform(s).split(' ').filter((w) => Array.from(w).length >= 6 && !STOP.has(w))

const CHOICE = ['mc_single', 'mc_multi', 'poll', 'poll_multi']
const LIST = ['order', 'matching', 'ranking', 'budget']
const GRADED = ['mc_single', 'mc_multi', 'numeric', 'order', 'matching', 'cloze']
const L = '\\p{L}'
const LN = '[\\p{L}\\p{N}]'

const SOLUTION_LETTER = new RegExp(
  `(?<!${L})(?:Antwortoption|Antwort|Option|Aussage|Answer|answer|Choice|choice|Statement|statement)\\s+\\(?(?:[A-F]\\)?(?![\\p{L}\\p{N}-])|[a-f]\\)?(?=[,.:;)]|\\s+(?:ist|sind|und|oder|führt|stimmt|is|are|and|or|leads)(?!${L})))`,
  'u',
)
const ORDER_REFS = [
  `(?:alle|alles)\\s+(?:oben|zuvor|vorher|vorigen|genannten)`,
  `alle\\s+(?:der\\s+)?(?:obigen|genannten|übrigen)`,
  `(?:keine|keines|keiner)\\s+der\\s+(?:obigen|oben genannten|genannten|übrigen)`,
  `(?:beide|beides)\\s+(?:oben|genannten)`,
  `all of the above`,
  `none of the above`,
  `both of the above`,
  `a und b`,
  `a and b`,
].map((p) => new RegExp(`(?<!${LN})${p}(?!${LN})`, 'iu'))
const NUMBER = /^[\d\s.,+\-–%€$xX]*\d[\d\s.,+\-–%€$\p{L}/²³°]{0,8}$/u
const YESNO = new Set(['ja', 'nein', 'yes', 'no', 'wahr', 'falsch', 'true', 'false', 'richtig', 'stimmt', 'stimmt nicht'])
const NEG = 'nicht|kein|keine|keiner|keinen|keinem|keines|falsch|unzutreffend|not|except|incorrect|false|wrong'
const NEGATION = new RegExp(
  `(?<!${L})(?:${NEG})(?!${L})[^.?!]{0,40}?(?<!${L})(?:richtig|korrekt|zutreffend|stimmt|correct|true|apply|applies)(?!${L})|(?<!${L})(?:welche|which)(?!${L})[^.?!]{0,60}?(?<!${L})(?:${NEG})(?!${L})[^.?!]*\\?`,
  'iu',
)
const POLL_PHRASE = new RegExp(
  `(?<!${L})(?:kein|keine|keinen) (?:richtig|falsch)(?:e|en|es)?(?:\\s+(?:oder|und|noch)\\s+(?:richtig|falsch)(?:e|en|es)?)?(?:\\s+(?:antwort|antworten|lösung|lösungen))?(?!${L})`,
  'giu',
)
const BRITISH: [string, RegExp][] = [
  'fibre', 'colour', 'centre', 'metre', 'litre', 'analogue', 'catalogue', 'behaviour', 'neighbour', 'favour', 'labour',
  'analyse(?!\\p{L})', 'analysed(?!\\p{L})', 'organis(?:e|ing|ation)', 'recognis(?:e|ing)', 'optimis(?:e|ing|ation)',
  'synchronis(?:e|ing|ation)', 'licence', 'grey(?!\\p{L})', 'defence', 'travelled', 'labelled', 'modelling',
].map((p) => [p.split(/[\\([]/)[0], new RegExp(`(?<!${L})${p}`, 'u')])
const PAGE = new RegExp(`(?<!${L})(?:folien?|seiten?|slides?|pages?)\\s+\\d+(?:[.,]\\d+)*(?![.,]?\\d)`, 'giu')
const UNIT = new RegExp(
  `^\\s*(?:[Ω%°‰µμ]|(?:Ohm|ohm|mV|kV|V|mA|A|mW|kW|W|kHz|MHz|GHz|Hz|km|cm|mm|nm|m|kg|mg|g|ms|µs|ns|s|bit|Bit|kbit|Mbit|Gbit|Byte|kB|MB|GB|TB|dB|dBm|K|J|kJ|Wh|kWh|N|Pa|bar|l|L)(?!${L}))`,
  'u',
)
const YEAR = /(?<!\d)20[2-4]\d(?!\d)/g

function blankOut(text: string, re: RegExp): string {
  return text.replace(re, (m) => ' '.repeat(m.length))
}

// The question text without its emphasised parts: a negation set in bold is seen.
function unemphasised(body: string): string {
  let s = blankOut(body, /\*\*[\s\S]*?\*\*/g)
  s = blankOut(s, /__[\s\S]*?__/g)
  s = blankOut(s, /\*(?=[^\s*])[^*]*\*/g)
  s = blankOut(s, /<(b|strong|u|em|i)(?:\s[^>]*)?>[\s\S]*?<\/\1\s*>/gi)
  return s
}

function findYear(body: string): string | null {
  for (const m of body.matchAll(YEAR)) {
    const at = m.index ?? 0
    const after = body.slice(at + 4)
    const before = body.slice(0, at)
    if (/^[/-]\d/.test(after)) continue
    if (/^\s*(?:GHz|MHz|Hz|Bit|bit|Byte|byte|[mWV](?!\p{L}))/u.test(after)) continue
    if (/[:\d./-]$/.test(before)) continue
    if (/\p{Lu}{2,}\)? $/u.test(before)) continue
    if (/(?:Port |VLAN |Nr\. |No\. )$/.test(before)) continue
    return m[0]
  }
  return null
}

function findPage(texts: string[]): string | null {
  for (const t of texts)
    for (const m of t.matchAll(PAGE)) {
      if (UNIT.test(t.slice((m.index ?? 0) + m[0].length))) continue
      return m[0]
    }
  return null
}

const normDup = (s: string) =>
  s
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/[.!?]$/, '')

export function pruefeFrage(e: PruefEingabe): PruefErgebnis {
  const lists = e.lang === 'en' ? EN : DE
  const out: Hinweis[] = []
  const add = (h: Hinweis) => out.push(h)
  const isChoice = CHOICE.includes(e.qtype)
  const isList = LIST.includes(e.qtype)
  const isMc = e.qtype === 'mc_single' || e.qtype === 'mc_multi'
  const entries = e.choices.map((c, i) => ({ ...c, i, p: plain(c.text) }))
  const options = isChoice ? entries.filter((c) => c.p !== '') : []
  const items = isList ? entries.filter((c) => c.p !== '') : []
  const kats = e.qtype === 'matching' ? e.kategorien.map((k, i) => ({ ...k, i, p: plain(k.text) })).filter((k) => k.p !== '') : []
  const right = options.filter((o) => o.correct)
  const wrong = options.filter((o) => !o.correct)
  const len = (s: string) => Array.from(s).length
  let verhaeltnis: number | null = null
  const mcBoth = isMc && right.length > 0 && wrong.length > 0

  // 1. length
  if (mcBoth) {
    const mw = mean(wrong.map((o) => len(o.p)))
    const longest = Math.max(...options.map((o) => len(o.p)))
    if (mw > 0 && longest >= 20) {
      verhaeltnis = mean(right.map((o) => len(o.p))) / mw
      if (verhaeltnis > 1.25) add({ kennung: 'laenge_lang', art: 'verraet', x: verhaeltnis })
      else if (verhaeltnis < 0.75) add({ kennung: 'laenge_kurz', art: 'verraet', x: verhaeltnis })
    }
  }
  // 2. absolute words
  if (mcBoth) {
    const softened = new RegExp(`(?<= |^)(?:${lists.weich1.join('|')}) (?:${lists.weich2.join('|')})(?= |$)`, 'gu')
    const found = (o: (typeof options)[number]) => {
      const wf = wortform(o.p).replace(softened, ' ')
      return { abs: lists.absolut.filter((w) => occurs(w, wf)), res: lists.restriktiv.filter((w) => occurs(w, wf)) }
    }
    const wrongHits = wrong.map((o) => ({ o, ...found(o) })).filter((h) => h.abs.length || h.res.length)
    const rightHit = right.some((o) => {
      const f = found(o)
      return f.abs.length || f.res.length
    })
    if (!rightHit && wrongHits.some((h) => h.abs.length) && wrongHits.length >= 2)
      add({
        kennung: 'absolut',
        art: 'verraet',
        woerter: distinct(wrongHits.flatMap((h) => [...h.abs, ...h.res])).slice(0, 4).join(', '),
        antworten: wrongHits.map((h) => letter(h.o.i)).join(', '),
      })
  }
  // 3. hedging
  if (mcBoth) {
    const hedges = (o: (typeof options)[number]) => lists.hedge.filter((w) => occurs(w, wortform(o.p)))
    if (right.every((o) => hedges(o).length) && wrong.every((o) => !hedges(o).length))
      add({ kennung: 'weich', art: 'verraet', woerter: distinct(right.flatMap(hedges)).slice(0, 4).join(', ') })
  }
  // 4. echo of the question text
  if (mcBoth) {
    const q = new Set(keywords(e.body.replace(/\([^)]*\)/g, ' ')))
    const echo = (o: (typeof options)[number]) => keywords(o.p).filter((w) => q.has(w))
    const words = distinct(right.flatMap(echo))
    if (words.length >= 2 && right.every((o) => echo(o).length) && wrong.every((o) => !echo(o).length))
      add({ kennung: 'echo', art: 'verraet', woerter: words.slice(0, 4).join(', ') })
  }
  // 5. all correct, correct block in front
  if (e.qtype === 'mc_multi' && options.length >= 2) {
    if (!wrong.length) add({ kennung: 'alle_richtig', art: 'verraet' })
    else if (!e.shuffle && right.length && options.slice(0, right.length).every((o) => o.correct))
      add({ kennung: 'block_vorn', art: 'verraet' })
  }
  // 6. the solution names an answer by its letter
  if (isChoice) {
    const m = SOLUTION_LETTER.exec(plain(e.solution))
    if (m) add({ kennung: 'loesung_buchstabe', art: 'handwerk', stelle: m[0] })
  }
  // 7. duplicates
  const dups = (list: { i: number; p: string }[], code: string, name: (i: number) => string | number) => {
    const first = new Map<string, number>()
    for (const x of list) {
      const k = normDup(x.p)
      const f = first.get(k)
      if (f === undefined) first.set(k, x.i)
      else add({ kennung: code, art: 'handwerk', a: name(f), b: name(x.i) })
    }
  }
  if (isList) {
    dups(items, 'doppelt_eintrag', (i) => i + 1)
    dups(kats, 'doppelt_kategorie', (i) => i + 1)
  }
  if (isChoice) dups(options, 'doppelt', letter)
  // 8. end punctuation
  if (isChoice) {
    const worded = options.filter((o) => /\p{L}{3}/u.test(o.p))
    const ending = worded.filter((o) => /[.!?]$/.test(o.p))
    if (ending.length && ending.length < worded.length) {
      const mit = ending.length <= worded.length / 2
      const listed = mit ? ending : worded.filter((o) => !ending.includes(o))
      add({ kennung: 'satzzeichen', art: 'handwerk', mit, antworten: listed.map((o) => letter(o.i)).join(', ') })
    }
  }
  // 9. shuffling
  if (isChoice && e.shuffle) {
    const ref = options.find((o) => ORDER_REFS.some((r) => r.test(o.p)))
    if (ref) add({ kennung: 'mischen_oben', art: 'handwerk', antwort: letter(ref.i) })
    if (options.length >= 2) {
      if (options.every((o) => NUMBER.test(o.p))) add({ kennung: 'mischen_zahlen', art: 'handwerk' })
      else if (options.every((o) => YESNO.has(o.p.toLowerCase()))) add({ kennung: 'mischen_janein', art: 'handwerk' })
    }
  }
  // 10. negation not emphasised
  if (GRADED.includes(e.qtype) || isChoice) {
    let s = unemphasised(e.body)
    if (!GRADED.includes(e.qtype)) s = blankOut(s, POLL_PHRASE)
    const m = NEGATION.exec(s)
    if (m) add({ kennung: 'verneinung', art: 'handwerk', stelle: m[0].trim().slice(0, 60) })
  }
  // 11. empty solution
  if (GRADED.includes(e.qtype) && plain(e.solution) === '') add({ kennung: 'loesung_leer', art: 'handwerk' })
  // 12. translations
  for (const a of e.andere) {
    const fehlt: string[] = []
    if (plain(e.body) && !plain(a.body)) fehlt.push('body')
    if (plain(e.solution) && !plain(a.solution)) fehlt.push('solution')
    const needs = (t: string) => !t.includes('$') && /\p{L}{3}/u.test(t)
    const missingEntries = entries.filter((c) => c.p && needs(c.text) && !plain(a.texts[c.id]))
    if (missingEntries.length) fehlt.push(isList ? 'items' : 'choices')
    const missingKats =
      e.qtype === 'matching' ? e.kategorien.map((k, i) => ({ ...k, i })).filter((k) => plain(k.text) && needs(k.text) && !plain(a.kats[k.id])) : []
    if (missingKats.length) fehlt.push('categories')
    if (fehlt.length) {
      const h: Hinweis = { kennung: 'uebersetzung', art: 'sprache', lang: a.lang, fehlt }
      if (missingEntries.length) {
        if (isList) h.eintraege = missingEntries.map((c) => c.i + 1).join(', ')
        else h.antworten = missingEntries.map((c) => letter(c.i)).join(', ')
      }
      if (missingKats.length) h.kategorien = missingKats.map((k) => k.i + 1).join(', ')
      add(h)
    }
  }
  // 13. British spelling
  if (e.lang === 'en') {
    const all = [e.body, e.solution, ...e.choices.map((c) => c.text), ...e.kategorien.map((k) => k.text)]
      .join(' ')
      .toLowerCase()
      .replace(/fibre channel|coordination centre|data centre alliance/g, ' ')
    const found = BRITISH.filter(([, re]) => re.test(all)).map(([name]) => name)
    if (found.length) add({ kennung: 'britisch', art: 'sprache', woerter: found.slice(0, 4).join(', ') })
  }
  // 14. slide or page numbers
  const page = findPage([e.body, e.solution, ...e.choices.map((c) => c.text), ...e.kategorien.map((k) => k.text)])
  if (page) add({ kennung: 'folie', art: 'zeitlos', stelle: page })
  // 15. years
  const year = findYear(e.body)
  if (year) add({ kennung: 'jahr', art: 'zeitlos', stelle: year })
  // 16. long options
  if (isChoice) {
    const long = options.filter((o) => len(o.p) > 140)
    if (long.length) add({ kennung: 'lang_am_handy', art: 'anzeige', antworten: long.map((o) => letter(o.i)).join(', '), n: 140 })
  }
  // 17. reading time
  if (e.timeBudget > 0) {
    const chars = len(plain(e.body)) + [...options, ...items, ...kats].reduce((s, o) => s + len(o.p), 0)
    const lesen = Math.round(chars / 25)
    if (lesen > e.timeBudget) add({ kennung: 'zeit_knapp', art: 'anzeige', lesen, zeit: e.timeBudget })
  }
  return {
    laengen: e.choices.map((c) => ({ id: c.id, n: len(plain(c.text)), correct: c.correct })),
    laengenKategorien: e.qtype === 'matching' ? e.kategorien.map((k) => ({ id: k.id, n: len(plain(k.text)) })) : [],
    verhaeltnis,
    hinweise: out.filter((h) => !e.ok.includes(h.kennung)),
    abgehakt: out.filter((h) => e.ok.includes(h.kennung)),
  }
}

// ---- stored questions ----------------------------------------------------------------------

function parse<T>(v: unknown, dflt: T): T {
  if (typeof v !== 'string' || !v) return dflt
  try {
    const p = JSON.parse(v)
    return p !== null && typeof p === typeof dflt && Array.isArray(p) === Array.isArray(dflt) ? p : dflt
  } catch {
    return dflt
  }
}

// Parsed JSON of a stored question (the contract carries it as text): fields are checked
// where they are read.
type JsonObject = Record<string, unknown>
const isRec = (v: unknown): v is JsonObject => v !== null && typeof v === 'object' && !Array.isArray(v)
const records = (v: unknown): JsonObject[] => (Array.isArray(v) ? v.filter(isRec) : [])

const ENTRY_LIST = new Set(['order', 'matching', 'ranking', 'budget', 'grid'])

export function pruefEingabe(
  row: Pick<PatternQuestion, 'qtype' | 'body_md' | 'solution_md' | 'options_json' | 'i18n_json' | 'hinweise_ok' | 'time_budget_s'>,
  lang: string,
  langs: readonly string[],
): PruefEingabe {
  const o = parse<JsonObject>(row.options_json, {})
  const i18n = parse<JsonObject>(row.i18n_json, {})
  const ok = parse<unknown[]>(row.hinweise_ok, [])
  const listKey = ENTRY_LIST.has(row.qtype) ? 'items' : 'choices'
  const entries = records(o[listKey])
  const cats = records(o.categories)
  const correct: unknown[] = Array.isArray(o.correct) ? o.correct : []
  const variant = (l: string): JsonObject | null => {
    const v = i18n[l]
    return isRec(v) ? v : null
  }
  const texts = (v: JsonObject | null, list: string) => {
    const vo = v && isRec(v.options_json) ? v.options_json : {}
    const m: Record<string, string> = {}
    for (const x of records(vo[list])) if (typeof x.text_md === 'string') m[String(x.id)] = x.text_md
    return m
  }
  const own = variant(lang) ?? {}
  const ownTexts = texts(own, listKey)
  const ownKats = texts(own, 'categories')
  const pick = (v: unknown, base: unknown) => (typeof v === 'string' && v.trim() ? v : typeof base === 'string' ? base : '')
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  return {
    qtype: row.qtype,
    body: pick(own.body_md, row.body_md),
    solution: pick(own.solution_md, row.solution_md),
    lang,
    shuffle: o.shuffle === true,
    timeBudget: row.time_budget_s ?? 0,
    choices: entries.map((x) => ({ id: String(x.id), text: pick(ownTexts[String(x.id)], x.text_md), correct: correct.includes(x.id) })),
    kategorien: cats.map((x) => ({ id: String(x.id), text: pick(ownKats[String(x.id)], x.text_md) })),
    ok: ok.filter((x): x is string => typeof x === 'string'),
    andere: langs
      .filter((l) => l !== lang && variant(l))
      .map((l) => {
        const v = variant(l)!
        return { lang: l, body: text(v.body_md), solution: text(v.solution_md), texts: texts(v, listKey), kats: texts(v, 'categories') }
      }),
  }
}

// ---- sentences -------------------------------------------------------------------------------

type Tr = (key: string, named?: Record<string, unknown>) => string

export function hinweisText(h: Hinweis, t: Tr, fmt: (n: number) => string, langLabel: (code: string) => string): string {
  if (h.kennung === 'uebersetzung') {
    const part = (p: string) => {
      const base = t('qcheck.teil_' + p)
      const which = p === 'choices' ? h.antworten : p === 'items' ? h.eintraege : p === 'categories' ? h.kategorien : undefined
      return which ? `${base} (${which})` : base
    }
    return t('qcheck.uebersetzung', { lang: langLabel(h.lang ?? ''), teile: (h.fehlt ?? []).map(part).join(', ') })
  }
  if (h.kennung === 'satzzeichen') return t(h.mit ? 'qcheck.satzzeichen_mit' : 'qcheck.satzzeichen_ohne', { antworten: h.antworten })
  return t('qcheck.' + h.kennung, { ...h, x: typeof h.x === 'number' ? fmt(h.x) : '' })
}

// ---- answer patterns over many questions ----------------------------------------------------

export interface Strategie {
  kennung: 'zufall' | 'immer_a' | 'laengste' | 'alle_ausser_letzter' | 'alle'
  art: 'einzel' | 'mehrfach'
  treffer: number
  fragen: number
  quote: number
}

export interface AntwortMuster {
  einzel: { fragen: number; platz: number[]; erwartet: number[]; laengste: number; kuerzeste: number; verhaeltnis_median: number | null; laengste_folge: number }
  mehrfach: { fragen: number; vorn: number; letzte_falsch: number; anzahl_richtig: [string, number][]; muster: [string, number][]; laenge_richtig: number | null; laenge_falsch: number | null }
  strategien: Strategie[]
}

// How a set of multiple-choice questions could be answered without knowing anything: where
// the correct answer stands, whether it is the longest, which patterns repeat.
export function antwortMuster(inputs: readonly PruefEingabe[]): AntwortMuster {
  const e = { fragen: 0, platz: [] as number[], erwartet: [] as number[], laengste: 0, kuerzeste: 0, laengste_folge: 0 }
  const ratios: number[] = []
  let run = 0
  let remembered: number | null = null
  let zufall = 0
  let immerA = 0
  let laengste = 0
  const mm = { fragen: 0, vorn: 0, letzte_falsch: 0 }
  const shares = new Map<string, number>()
  const patterns = new Map<string, number>()
  let lr = 0
  let lf = 0
  let lenCount = 0
  let butLast = 0
  let all = 0
  for (const q of inputs) {
    if (q.qtype !== 'mc_single' && q.qtype !== 'mc_multi') continue
    if (q.choices.length < 2 || q.choices.filter((c) => plain(c.text) !== '').length < 2) continue
    const lens = q.choices.map((c) => Array.from(plain(c.text)).length)
    const v = q.choices.length
    const pattern = q.choices.map((c) => (c.correct ? 'R' : 'f')).join('')
    const x = q.choices.filter((c) => c.correct).length
    if (q.qtype === 'mc_single') {
      if (x !== 1) continue
      const p = q.choices.findIndex((c) => c.correct)
      e.fragen++
      if (!q.shuffle) {
        while (e.platz.length < v) e.platz.push(0)
        while (e.erwartet.length < v) e.erwartet.push(0)
        e.platz[p]++
        for (let i = 0; i < v; i++) e.erwartet[i] += 1 / v
      }
      const max = Math.max(...lens)
      const min = Math.min(...lens)
      if (lens[p] === max && lens.filter((l) => l === max).length === 1) e.laengste++
      if (lens[p] === min && lens.filter((l) => l === min).length === 1) e.kuerzeste++
      const others = lens.filter((_, i) => i !== p)
      const sum = others.reduce((a, b) => a + b, 0)
      if (sum > 0) ratios.push(lens[p] / (sum / others.length))
      if (q.shuffle) {
        run = 0
        remembered = null
      } else {
        run = p === remembered ? run + 1 : 1
        remembered = p
      }
      e.laengste_folge = Math.max(e.laengste_folge, run)
      zufall += 1 / v
      immerA += q.shuffle ? 1 / v : p === 0 ? 1 : 0
      if (lens.indexOf(max) === p) laengste++
    } else {
      mm.fragen++
      patterns.set(pattern, (patterns.get(pattern) ?? 0) + 1)
      const share = `${x}/${v}`
      shares.set(share, (shares.get(share) ?? 0) + 1)
      if (x > 0 && x < v && q.choices.slice(0, x).every((c) => c.correct)) mm.vorn++
      if (pattern.endsWith('f')) mm.letzte_falsch++
      if (x > 0 && x < v) {
        lr += mean(lens.filter((_, i) => q.choices[i].correct))
        lf += mean(lens.filter((_, i) => !q.choices[i].correct))
        lenCount++
      }
      if (x === v - 1 && !q.choices[v - 1].correct) butLast++
      if (x === v) all++
    }
  }
  const sorted = [...ratios].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  const median = !sorted.length ? null : sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
  const strat = (kennung: Strategie['kennung'], art: Strategie['art'], sum: number, fragen: number, round: boolean): Strategie => ({
    kennung,
    art,
    treffer: round ? Math.round(sum) : sum,
    fragen,
    quote: fragen ? sum / fragen : 0,
  })
  return {
    einzel: { ...e, verhaeltnis_median: median },
    mehrfach: {
      ...mm,
      anzahl_richtig: [...shares].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)),
      muster: [...patterns].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)).slice(0, 8),
      laenge_richtig: lenCount ? lr / lenCount : null,
      laenge_falsch: lenCount ? lf / lenCount : null,
    },
    strategien: [
      strat('zufall', 'einzel', zufall, e.fragen, true),
      strat('immer_a', 'einzel', immerA, e.fragen, true),
      strat('laengste', 'einzel', laengste, e.fragen, false),
      strat('alle_ausser_letzter', 'mehrfach', butLast, mm.fragen, false),
      strat('alle', 'mehrfach', all, mm.fragen, false),
    ],
  }
}
