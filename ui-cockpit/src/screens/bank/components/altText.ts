// Asking for a picture's alternative text: the text of an OK (possibly empty), or null when
// the dialog was dismissed.
import { Dialog } from 'quasar'
import AltTextDialog from './AltTextDialog.vue'

export function altTextErfragen(o: { alt?: string; imageSrc?: string; skippable?: boolean }): Promise<string | null> {
  return new Promise((resolve) => {
    Dialog.create({ component: AltTextDialog, componentProps: o })
      .onOk((v: string) => resolve(typeof v === 'string' ? v : ''))
      .onCancel(() => resolve(null))
  })
}
