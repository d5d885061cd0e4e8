// Deleting a record that may still be in use: a plain confirmation when nothing uses it,
// else the usage dialog that explains what must go first and offers archiving instead.
import { Dialog } from 'quasar'
import type { SessionLabel } from '@hallwerk/bridge'
import { t } from '../../../i18n'
import VerwendetDialog from './VerwendetDialog.vue'

export interface DeleteOrArchive {
  title: string
  name: string
  usage: string
  deleteMsg: string
  sessionList?: SessionLabel[]
  playlistNames?: string[]
  onDelete: () => void | Promise<void>
  onArchive: () => void | Promise<void>
}

export function useConfirmDeleteOrArchive() {
  return function confirmDeleteOrArchive(o: DeleteOrArchive): void {
    if (!o.usage) {
      Dialog.create({
        title: o.title,
        message: o.deleteMsg,
        persistent: true,
        cancel: { label: t('common.cancel') },
        ok: { label: t('common.delete'), color: 'negative' },
      }).onOk(() => void o.onDelete())
      return
    }
    Dialog.create({
      component: VerwendetDialog,
      componentProps: { title: o.title, name: o.name, usage: o.usage, sessionList: o.sessionList ?? [], playlistNames: o.playlistNames ?? [] },
    }).onOk(() => void o.onArchive())
  }
}
