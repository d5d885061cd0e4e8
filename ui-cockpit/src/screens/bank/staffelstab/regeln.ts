// The baton's rules that the dialogs apply: the proposed package name, the folder's short
// name, the default decisions of a take-over, the badge and its tooltip. No I/O.
import type { LokalEintrag, Staffelstab, Uebernahme, VerlaufEintrag, WertungEintrag } from '@hallwerk/bridge'

// The baton's records as the contract has them: a baton of the list, the preview of a take-over.
export type StabEintrag = Staffelstab
export type Vorschau = Uebernahme
export type { LokalEintrag, VerlaufEintrag, WertungEintrag }
export type WertungWahl = 'uebernehmen' | 'kopie' | 'auslassen'
export type LokalWahl = 'eingehend' | 'behalten'
export interface Entscheidungen {
  wertung: Record<string, WertungWahl>
  lokal: Record<string, LokalWahl>
}
export type Ziel = 'ordner' | 'datei' | 'mail'
export interface Weitergabe {
  partner: string
  stab: boolean
  notes: boolean
  ziel: Ziel
}

// Characters no file system of the lecturers' computers takes in a name.
const VERBOTEN = /[\\/:*?"<>|]+/g

export function paketName(name: string): string {
  const clean = name.replace(VERBOTEN, '-').replace(/\s+/g, ' ').trim().slice(0, 60)
  return clean || 'Staffelstab'
}

export function paketDateiname(name: string, now: Date = new Date()): string {
  return `HallWerk_Staffelstab_${paketName(name)}_${now.toISOString().slice(0, 10)}.hwx`
}

// The folder's last path component, for the radio label.
export function ordnerName(pfad: string): string {
  const trimmed = pfad.replace(/[\\/]+$/, '')
  const parts = trimmed.split(/[\\/]/)
  return parts[parts.length - 1] || trimmed
}

export function vorgabe(v: Pick<Vorschau, 'wertung' | 'lokal' | 'vorgabe_behalten'>): Entscheidungen {
  const out: Entscheidungen = { wertung: {}, lokal: {} }
  for (const w of v.wertung) out.wertung[w.uid] = 'kopie'
  for (const l of v.lokal) out.lokal[l.uid] = v.vorgabe_behalten || l.lage === 'neu' ? 'behalten' : 'eingehend'
  return out
}

type T = (key: string, named?: Record<string, unknown>) => string

export function marke(e: StabEintrag | null | undefined, t: T, datum: (z: string) => string, tag: (z: string) => string, mitZeit = false): string {
  if (!e) return ''
  if (e.inhaber === 'ich') return t('stab.badgeMine')
  return t('stab.badgeOther', { name: e.partner || '?', date: mitZeit ? datum(e.seit) : tag(e.seit) })
}

export function verlaufKurz(e: StabEintrag, t: T, datum: (z: string) => string, tag: (z: string) => string): string {
  const lines: string[] = []
  if (e.inhaber !== 'ich') lines.push(marke(e, t, datum, tag, true), '')
  for (const v of e.verlauf_kurz ?? []) {
    let line = `${datum(v.zeit)} · ${t('stab.ereignis_' + v.ereignis)}`
    if (v.partner) line += ` · ${v.partner}`
    lines.push(line)
  }
  return lines.join('\n')
}

// Why a topic cannot be handed over: the baton is elsewhere, or another shared topic covers
// an ancestor or a descendant of it. `chain` is the topic's own ancestors, `below` its subtree.
export function sperreThema(
  topicId: number,
  eintraege: readonly StabEintrag[],
  ancestors: ReadonlySet<number>,
  below: ReadonlySet<number>,
  t: T,
  nameOf: (id: number) => string,
): string | null {
  const own = eintraege.find((e) => e.art === 'topic' && e.lokal_id === topicId)
  if (own && own.inhaber === 'andere') return t('stab.sperreAndere', { name: own.partner || '?' })
  const other = eintraege.find((e) => e.art === 'topic' && e.lokal_id !== null && e.lokal_id !== topicId && (ancestors.has(e.lokal_id) || below.has(e.lokal_id)))
  return other ? t('stab.sperreAst', { name: other.name || nameOf(other.lokal_id ?? topicId) }) : null
}
