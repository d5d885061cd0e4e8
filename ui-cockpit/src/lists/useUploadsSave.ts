// Saving the files participants uploaded in a session into a folder the lecturer picks.
import { Notify } from 'quasar'
import { ordnerWaehlen } from '../screens/settings/ordnerDialog'
import { t } from '../i18n'
import { errorText } from '@hallwerk/client'
import { uploadsSave } from '@hallwerk/client/uploads'

export interface UploadsSaveRequest {
  sessionId: number
  sessionQuestionId?: number | null
  anonym?: boolean
  lang?: string | null
}

export function useUploadsSave() {
  return async function save(req: UploadsSaveRequest): Promise<void> {
    const ziel = await ordnerWaehlen(t('uploads.saveChoose'))
    if (!ziel) return
    try {
      const r = await uploadsSave({
        sessionId: req.sessionId,
        sessionQuestionId: req.sessionQuestionId ?? null,
        ziel,
        anonym: req.anonym ?? false,
        lang: req.lang ?? null,
      })
      if (r.dateien === 0) {
        Notify.create({ type: 'warning', message: t('uploads.saveNone') })
        return
      }
      let message = t('uploads.saved', { n: r.dateien, ordner: r.ordner }, r.dateien)
      if (r.fehlend > 0) message += ' ' + t('uploads.saveMissing', { n: r.fehlend }, r.fehlend)
      Notify.create({ type: 'positive', message })
    } catch (e) {
      Notify.create({ type: 'negative', message: errorText(e) })
    }
  }
}
