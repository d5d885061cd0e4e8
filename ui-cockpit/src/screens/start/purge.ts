// The texts of the dialog before a course's names are purged. The dialog shows markup (the
// catalogue's message has some), so the course's name, which may come from a merged
// database or an imported file, goes in escaped.
import type { PurgePreview } from '@hallwerk/bridge'
import { escapeHtml } from '@hallwerk/ui-common/escape'
import { i18n } from '../../i18n'
import './messages'

export function purgeDialogTexts(name: string, preview: PurgePreview): { title: string; message: string } {
  const t = i18n.global.t
  return {
    title: t('start.purgeDialogTitle', { name: escapeHtml(name) }),
    message: t('start.purgeDialogMessage', {
      names: preview.participant_names,
      sessions: preview.sessions,
      answers: preview.answers,
    }),
  }
}
