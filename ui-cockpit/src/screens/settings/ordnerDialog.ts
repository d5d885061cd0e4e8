// The folder dialog's one answer: a path, or null when it was cancelled. A browser cannot
// choose a folder of this computer: the page then says so.
import { Notify } from 'quasar'
import { NoFolderInBrowser, openDialog } from '@hallwerk/ui-common/shell'
import { t } from '../../i18n'
import './messages'

export async function ordnerWaehlen(title?: string): Promise<string | null> {
  try {
    const picked = await openDialog({ directory: true, title })
    return (Array.isArray(picked) ? picked[0] : picked) || null
  } catch (e) {
    if (!(e instanceof NoFolderInBrowser)) throw e
    Notify.create({ type: 'warning', message: t('einst.keinOrdnerImBrowser'), multiLine: true, timeout: 10_000 })
    return null
  }
}
