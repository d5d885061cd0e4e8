// Merging another database into the open one, and the merge report that outlives the page
// reload every merge ends with.
import { Dialog, Notify } from 'quasar'
import { openDialog, savedName } from '@hallwerk/ui-common/shell'
import { readRaw, remove, writeRaw } from '@hallwerk/ui-common/storage'
import { errorText } from '@hallwerk/client'
import type { Zusammenfuehrung } from '@hallwerk/bridge'
import type { Bestand } from './datenordner'
import { tr } from './messages'
import { bestandZusammenfuehren } from '@hallwerk/client/zusammenfuehren'

export const BERICHT_KEY = 'hw-merge-bericht'


const counted = (key: string, n: number) => tr(key, { n }, n)

export function bestandText(b: Bestand): string {
  return tr('datenordner.einrichtenBestand', {
    fragen: counted('merge.nFragen', b.fragen),
    themen: counted('merge.nThemen', b.themen),
    kurse: counted('merge.nKurse', b.kurse),
    sessions: counted('merge.nSessions', b.sessions),
    playlists: counted('merge.nPlaylists', b.playlists),
  })
}

export function berichtText(result: Zusammenfuehrung | null | undefined): string {
  const tabellen = result?.tabellen ?? {}
  const neu = (t: string) => tabellen[t]?.neu ?? 0
  let gleich = 0
  let uebersprungen = 0
  for (const z of Object.values(tabellen)) {
    gleich += z?.gleich ?? 0
    uebersprungen += z?.uebersprungen ?? 0
  }
  const parts = [
    tr('merge.bericht', {
      fragen: counted('merge.nFragen', neu('questions')),
      themen: counted('merge.nThemen', neu('topics')),
      kurse: counted('merge.nKurse', neu('courses')),
      sessions: counted('merge.nSessions', neu('sessions')),
      playlists: counted('merge.nPlaylistsAbschnitte', neu('playlists')),
    }),
    counted('merge.gleich', gleich),
  ]
  if (uebersprungen > 0) parts.push(counted('merge.uebersprungen', uebersprungen))
  return parts.join(' ')
}

export function bestaetigen(title: string, message: string, okLabel: string, okColor = 'primary'): Promise<boolean> {
  return new Promise((resolve) => {
    Dialog.create({
      title,
      message,
      persistent: true,
      style: 'white-space: pre-line',
      ok: { label: okLabel, color: okColor, unelevated: true },
      cancel: { label: tr('common.cancel'), flat: true },
    })
      .onOk(() => resolve(true))
      .onCancel(() => resolve(false))
  })
}

// Reloads the page; what the merge brought is shown by the next start.
function fertig(result: Zusammenfuehrung | null | undefined, reload: () => void = () => globalThis.location.reload()): void {
  writeRaw(BERICHT_KEY, berichtText(result), 'session')
  reload()
}

function berichtNachStartZeigen(): void {
  const text = readRaw(BERICHT_KEY, 'session')
  if (text === null) return
  remove(BERICHT_KEY, 'session')
  Notify.create({ type: 'positive', message: tr('merge.fertig'), caption: text, timeout: 10_000, multiLine: true })
}

async function dateiZusammenfuehren(): Promise<void> {
  let picked: string | string[] | null
  try {
    picked = await openDialog({ multiple: false, filters: [{ name: tr('merge.filterName'), extensions: ['db'] }] })
  } catch (e) {
    Notify.create({ type: 'negative', message: errorText(e) })
    return
  }
  const pfad = Array.isArray(picked) ? picked[0] : picked
  if (!pfad) return
  if (!(await bestaetigen(tr('merge.titel'), tr('merge.frageDatei', { datei: savedName(pfad) }), tr('merge.los')))) return
  try {
    fertig(await bestandZusammenfuehren({ pfad }))
  } catch (e) {
    Notify.create({ type: 'negative', message: errorText(e) })
  }
}

export function useZusammenfuehren() {
  return { berichtText, bestandText, bestaetigen, fertig, berichtNachStartZeigen, dateiZusammenfuehren }
}
