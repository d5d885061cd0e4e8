// Exchange files (.hwx): exporting with the question about personal notes, picking a file
// for import with its preview, and the import's failure dialog.
import { Dialog, Notify } from 'quasar'
import { openDialog, saveDialog, savedName } from '@hallwerk/ui-common/shell'
import { t } from '../i18n'
import { invokeLoose } from '../shared/command'

export type Counts = Partial<Record<CountName, number>>
type CountName =
  | 'topics'
  | 'questions'
  | 'scenarios'
  | 'media'
  | 'media_missing'
  | 'courses'
  | 'participants'
  | 'playlists'
  | 'items'
  | 'notes'

const SUMMARY: [CountName, string][] = [
  ['topics', 'transfer.nTopics'],
  ['questions', 'transfer.nQuestions'],
  ['scenarios', 'transfer.nScenarios'],
  ['media', 'transfer.nMedia'],
  ['media_missing', 'transfer.nMediaMissing'],
  ['courses', 'transfer.nCourses'],
  ['participants', 'transfer.nParticipants'],
  ['playlists', 'transfer.nPlaylists'],
  ['items', 'transfer.nItems'],
  ['notes', 'transfer.nNotes'],
]

// The scope word of the note count per export command; the course exports carry no notes.
const NOTE_SCOPE: Record<string, string> = {
  transfer_export_topic: 'topic',
  transfer_export_all_topics: 'all_topics',
  transfer_export_questions: 'questions',
  transfer_export_playlist: 'playlist',
  transfer_export_all_playlists: 'all_playlists',
}

export interface AppErrorLike {
  code?: string
  message?: string
}

export const errorText = (e: unknown): string =>
  e !== null && typeof e === 'object' && typeof (e as AppErrorLike).message === 'string' ? (e as AppErrorLike).message! : String(e)

const escapeHtml = (s: string) =>
  s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')

// A file name from a record's name: characters that file systems refuse become "-".
export function cleanFileName(name: string): string {
  const s = name
    .replace(/[\\/:*?"<>|]+/g, '-')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 60)
  return s || 'Export'
}

export function exportFileName(name: string, now: Date = new Date()): string {
  return `HallWerk_${cleanFileName(name)}_${now.toISOString().slice(0, 10)}.hwx`
}

export function summary(counts: Counts): string {
  return SUMMARY.filter(([k]) => (counts[k] ?? 0) !== 0)
    .map(([k, key]) => t(key, { n: counts[k] }, counts[k]!))
    .join(', ')
}

export function without(counts: Counts, ...names: CountName[]): Counts {
  const c = { ...counts }
  for (const n of names) c[n] = 0
  return c
}

// Resolves whether the notes go along, or null when the lecturer cancelled.
function askNotes(n: number): Promise<boolean | null> {
  return new Promise((resolve) => {
    Dialog.create({
      title: t('transfer.notesTitle'),
      message: t('transfer.notesMsg', { n }, n),
      options: { type: 'checkbox', model: [], items: [{ label: t('transfer.notesOption', { n }, n), value: 'notes' }] },
      cancel: true,
      ok: { label: t('common.continue') },
      persistent: true,
    })
      .onOk((v: string[]) => resolve(Array.isArray(v) && v.includes('notes')))
      .onCancel(() => resolve(null))
  })
}

export interface ExportResult extends Counts {
  missing_media?: string[]
}

export interface PickedHwx {
  path: string
  preview: unknown
  staffelstab: unknown
}

export function useHwx() {
  function importFehler(error: unknown): void {
    const message = errorText(error)
    const code = error !== null && typeof error === 'object' ? (error as AppErrorLike).code : undefined
    if (code && code !== 'invalid') {
      Notify.create({ type: 'negative', message })
      return
    }
    Dialog.create({
      title: t('transfer.failTitle'),
      message: `<b>${escapeHtml(message)}</b><br><br>${escapeHtml(t('transfer.failHint'))}`,
      html: true,
      ok: { label: t('transfer.failCopy'), icon: 'content_copy' },
      cancel: { label: t('common.close') },
    }).onOk(async () => {
      try {
        await navigator.clipboard.writeText(t('transfer.failPrompt', { meldung: message }))
        Notify.create({ type: 'positive', message: t('transfer.failCopied') })
      } catch {
        Notify.create({ type: 'negative', message: t('transfer.failCopyFailed') })
      }
    })
  }

  return {
    summary,
    without,
    importFehler,

    // `counted` adds what the command's result does not count (the course exports count
    // no courses), so that the message says what was written.
    async exportHwx(command: string, args: Record<string, unknown>, name: string, counted: Counts = {}): Promise<void> {
      let notes = false
      const scope = NOTE_SCOPE[command]
      if (scope) {
        const n = Number(await invokeLoose('transfer_export_note_count', { what: scope, ...args }).catch(() => 0)) || 0
        if (n > 0) {
          const answer = await askNotes(n)
          if (answer === null) return
          notes = answer
        }
      }
      const path = await saveDialog({
        defaultPath: exportFileName(name),
        filters: [
          { name: t('transfer.filterName'), extensions: ['hwx'] },
          { name: t('transfer.filterJson'), extensions: ['json'] },
        ],
      })
      if (!path) return
      try {
        const r = { ...(((await invokeLoose(command, { ...args, path, notes })) ?? {}) as ExportResult), ...counted }
        Notify.create({ type: 'positive', message: t('transfer.exportedMsg', { what: summary(r) }), caption: savedName(path) })
        const missing = r.missing_media?.length ?? 0
        if (missing > 0) Notify.create({ type: 'warning', message: t('transfer.missingMediaWarn', { n: missing }, missing) })
      } catch (e) {
        Notify.create({ type: 'negative', message: errorText(e) })
      }
    },

    async pickHwx(path?: string | null): Promise<PickedHwx | undefined> {
      let file = path ?? null
      if (!file) {
        const chosen = await openDialog({ filters: [{ name: t('transfer.filterName'), extensions: ['hwx', 'json'] }] })
        file = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen
      }
      if (!file) return undefined
      try {
        const [preview, staffelstab] = await Promise.all([
          invokeLoose('transfer_import_preview', { path: file }),
          invokeLoose('staffelstab_pruefen', { path: file }),
        ])
        return { path: file, preview, staffelstab }
      } catch (e) {
        importFehler(e)
        return undefined
      }
    },
  }
}
