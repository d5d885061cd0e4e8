// The data folder as the settings page shows it: its state, moving the data into a folder
// (showing first what goes along), and leaving it. Both end in a restart of the process.
import { ref } from 'vue'
import { datenordnerBestand, datenordnerStatus, datenordnerVerlassen, datenordnerWaehlen } from '@hallwerk/client/datenordner'
import { fehlerZeigen } from './fehler'
import { bestandLeer, type OrdnerStatus } from '../frame/datenordner'
import { tr } from '../frame/messages'
import { useZusammenfuehren } from '../frame/useZusammenfuehren'
import { ordnerWaehlen } from './ordnerDialog'
import { t } from '../../i18n'

export function useDatenordner() {
  const ordner = ref<OrdnerStatus | null>(null)
  const merge = useZusammenfuehren()
  const fail = fehlerZeigen

  async function laden(): Promise<void> {
    try {
      ordner.value = ((await datenordnerStatus()) as OrdnerStatus | null) ?? null
    } catch {
      /* shown as it was */
    }
  }

  async function waehlen(): Promise<void> {
    try {
      const pfad = await ordnerWaehlen()
      if (!pfad) return
      const bestand = await datenordnerBestand()
      const message = merge.bestandText(bestand) + '\n\n' + tr(bestandLeer(bestand) ? 'datenordner.einrichtenLeer' : 'datenordner.einrichtenHinweis')
      if (!(await merge.bestaetigen(tr('datenordner.einrichtenTitel'), message, tr('datenordner.einrichtenOk')))) return
      await datenordnerWaehlen({ pfad, einrichten: true })
    } catch (e) {
      fail(e)
    }
  }

  async function verlassen(): Promise<void> {
    if (!(await merge.bestaetigen(t('einst.ordnerVerlassen'), t('einst.ordnerVerlassenFrage'), t('einst.ordnerVerlassen')))) return
    await datenordnerVerlassen().catch(fail)
  }

  return { ordner, laden, waehlen, verlassen }
}
