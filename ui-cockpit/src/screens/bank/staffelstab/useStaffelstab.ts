// The baton hand-over as the pages offer it: the window's list of batons, handing a topic or
// playlist over, taking a package over, taking the baton back, ending and the history. Who may
// do what is the process's decision; this module asks and shows.
import { ref } from 'vue'
import { Dialog, Notify } from 'quasar'
import { saveDialog, savedName } from '@hallwerk/ui-common/shell'
import { i18n } from '../../../i18n'
import { errorText } from '@hallwerk/client'
import { formatDate, formatDateTime } from '../../../shared/datetime'
import StaffelstabWeitergebenDialog from './StaffelstabWeitergebenDialog.vue'
import StaffelstabDialog from './StaffelstabDialog.vue'
import StaffelstabVerlaufDialog from './StaffelstabVerlaufDialog.vue'
import {
  marke as markeText,
  paketDateiname,
  verlaufKurz as verlaufText,
  type Entscheidungen,
  type StabEintrag,
  type VerlaufEintrag,
  type Vorschau,
  type Weitergabe,
} from './regeln'
import './messages'

export type { StabEintrag, Vorschau, Entscheidungen } from './regeln'
import { austauschOrdner, staffelstabBeenden, staffelstabListe, staffelstabMail, staffelstabPruefen, staffelstabUebernehmen, staffelstabVerlauf, staffelstabWeitergeben, staffelstabZurueckholen } from '@hallwerk/client/staffelstab'
import { transferExportNoteCount } from '@hallwerk/client/transfer'

import type { UebernahmeErgebnis } from '@hallwerk/bridge'
export type { UebernahmeErgebnis }

const t = (key: string, named?: Record<string, unknown>, plural?: number): string =>
  plural === undefined ? (i18n.global.t as (k: string, n: object) => string)(key, named ?? {}) : (i18n.global.t as (k: string, n: object, p: number) => string)(key, named ?? {}, plural)

// Shared by every user in the window.
const eintraege = ref<StabEintrag[]>([])
let geladen = false

async function laden(): Promise<void> {
  try {
    // The stand-in backend of the development build may know no batons at all.
    const list = await staffelstabListe()
    if (Array.isArray(list)) {
      eintraege.value = list
      geladen = true
    }
  } catch {
    /* the old list stays */
  }
}

const fuer = (art: string, lokalId: number | null | undefined): StabEintrag | null =>
  lokalId === null || lokalId === undefined ? null : eintraege.value.find((e) => e.art === art && e.lokal_id === lokalId) ?? null
const markeFuer = (art: string, lokalId: number | null | undefined): StabEintrag | null => {
  const e = fuer(art, lokalId)
  return e && e.sichtbar ? e : null
}
const datum = (zeit: string) => formatDateTime(zeit)
const marke = (e: StabEintrag | null | undefined, o: { mitZeit?: boolean } = {}) => markeText(e, t, datum, (z) => formatDate(z), !!o.mitZeit)
const verlaufKurz = (e: StabEintrag) => verlaufText(e, t, datum, (z) => formatDate(z))

const negative = (e: unknown) => Notify.create({ type: 'negative', message: errorText(e) })

function dialog<T>(component: unknown, componentProps: Record<string, unknown>): Promise<T | null> {
  return new Promise((resolve) => {
    Dialog.create({ component: component as never, componentProps })
      .onOk((v: T) => resolve(v))
      .onCancel(() => resolve(null))
  })
}

async function verlauf(art: string, id: number, name: string): Promise<void> {
  let list: VerlaufEintrag[]
  try {
    list = (await staffelstabVerlauf({ art, id })) ?? []
  } catch (e) {
    negative(e)
    return
  }
  Dialog.create({ component: StaffelstabVerlaufDialog, componentProps: { name, verlauf: list } })
}

async function weitergeben(art: string, id: number, name: string, o: { lese?: boolean } = {}): Promise<boolean> {
  const lese = !!o.lese
  const notizen = await transferExportNoteCount({ what: art, topicId: art === 'topic' ? id : null, playlistId: art === 'playlist' ? id : null, questionIds: null }).catch(() => 0)
  const ordner = (await austauschOrdner().catch(() => null)) || null
  const wahl = await dialog<Weitergabe>(StaffelstabWeitergebenDialog, { name, partner: fuer(art, id)?.partner ?? '', ordner, lese, notizen })
  if (!wahl) return false
  try {
    let path: string | null = null
    if (wahl.ziel === 'datei') {
      path = await saveDialog({ defaultPath: paketDateiname(name), filters: [{ name: t('transfer.filterName'), extensions: ['hwx'] }] })
      if (!path) return false
    }
    const r = await staffelstabWeitergeben({ art, id, partner: wahl.partner, stab: wahl.stab, path, notes: wahl.notes, ziel: wahl.ziel })
    await laden()
    const named = { name: r.name, lauf: r.lauf, partner: wahl.partner || '—' }
    const shown = path ? savedName(path) : r.pfad
    if (wahl.ziel === 'mail') {
      const angehaengt = await staffelstabMail({
        pfad: r.pfad,
        betreff: t('stab.mailBetreff', named),
        text: t(wahl.stab ? 'stab.mailTextStab' : 'stab.mailTextLese', { name: r.name, partner: wahl.partner }),
      })
      // This platform's mail programs take no attachment from a mailto link.
      if (angehaengt === true) Notify.create({ type: 'positive', message: t('stab.wgMailDone', named), caption: shown })
      else
        Notify.create({
          type: 'warning',
          message: t('stab.wgMailDatei', named),
          caption: shown,
          timeout: 0,
          actions: [{ icon: 'close', round: true, color: 'white' }],
        })
    } else if (!wahl.stab) Notify.create({ type: 'positive', message: t('stab.wgLeseDone', named), caption: shown })
    else Notify.create({ type: 'positive', message: t(wahl.ziel === 'ordner' ? 'stab.wgOrdnerDone' : 'stab.wgDone', named), caption: shown })
    const missing = r.missing_media?.length ?? 0
    if (missing > 0) Notify.create({ type: 'warning', message: t('transfer.missingMediaWarn', { n: missing }, missing) })
    return true
  } catch (e) {
    negative(e)
    return false
  }
}

async function pruefen(path: string): Promise<Vorschau | null> {
  return staffelstabPruefen({ path })
}

async function uebernehmen(path: string, vorschau: Vorschau): Promise<UebernahmeErgebnis | null> {
  const entscheidungen = await dialog<Entscheidungen>(StaffelstabDialog, { vorschau, path })
  if (!entscheidungen) return null
  try {
    const r = await staffelstabUebernehmen({ path, entscheidungen })
    await laden()
    let message = t('stab.ueDone', { neu: r.neu, geaendert: r.geaendert, entfernt: r.entfernt })
    if (r.kopien > 0) message += ', ' + t('stab.ueKopien', { n: r.kopien }, r.kopien)
    Notify.create({ type: 'positive', message, caption: savedName(path) })
    return r
  } catch (e) {
    negative(e)
    return null
  }
}

async function zurueckholen(art: string, id: number): Promise<boolean> {
  const ok = await new Promise<boolean>((resolve) => {
    Dialog.create({
      title: t('stab.zurueckholen'),
      message: t('stab.zurueckConfirm'),
      cancel: { label: t('stab.cancel'), flat: true },
      ok: { label: t('stab.zurueckholen'), unelevated: true, color: 'primary' },
    })
      .onOk(() => resolve(true))
      .onCancel(() => resolve(false))
  })
  if (!ok) return false
  try {
    await staffelstabZurueckholen({ art, id })
  } catch (e) {
    negative(e)
    return false
  }
  await laden()
  Notify.create({ type: 'positive', message: t('stab.zurueckDone') })
  return true
}

async function beenden(art: string, id: number): Promise<boolean> {
  try {
    await staffelstabBeenden({ art, id })
  } catch (e) {
    negative(e)
    return false
  }
  await laden()
  Notify.create({ type: 'positive', message: t('stab.beendenDone') })
  return true
}

export function useStaffelstab() {
  if (!geladen) void laden()
  return { eintraege, laden, fuer, markeFuer, marke, datum, verlaufKurz, verlauf, weitergeben, pruefen, uebernehmen, zurueckholen, beenden }
}
