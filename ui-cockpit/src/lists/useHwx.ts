// Exchange files (.hwx): exporting with the question about personal notes, picking a file
// for import with its preview, and the import's failure dialog.
import { errorText } from '@hallwerk/client'
import { Dialog, Notify } from 'quasar'
import { listen, openDialog, saveDialog, savedName } from '@hallwerk/ui-common/shell'
import { t } from '../i18n'
import type { CommandArgs, TransferExportResult, TransferPreview, Uebernahme } from '@hallwerk/bridge'
import { importAbbrechen } from '@hallwerk/client/import'
import { staffelstabPruefen } from '@hallwerk/client/staffelstab'
import {
  transferExportAllCourses,
  transferExportAllPlaylists,
  transferExportAllTopics,
  transferExportCourse,
  transferExportNoteCount,
  transferExportPlaylist,
  transferExportQuestions,
  transferExportTopic,
  transferImportPreview,
} from '@hallwerk/client/transfer'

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

// The export commands, each writing one kind of package to `path`.
const EXPORTS = {
  transfer_export_topic: transferExportTopic,
  transfer_export_all_topics: transferExportAllTopics,
  transfer_export_questions: transferExportQuestions,
  transfer_export_playlist: transferExportPlaylist,
  transfer_export_all_playlists: transferExportAllPlaylists,
  transfer_export_course: transferExportCourse,
  transfer_export_all_courses: transferExportAllCourses,
}
export type ExportCommand = keyof typeof EXPORTS
// What an export is asked for besides the file and the notes.
export type ExportArgs<K extends ExportCommand> = Omit<CommandArgs<K>, 'path' | 'notes'>

// The scope word of the note count per export command; the course exports carry no notes.
const NOTE_SCOPE: Partial<Record<ExportCommand, string>> = {
  transfer_export_topic: 'topic',
  transfer_export_all_topics: 'all_topics',
  transfer_export_questions: 'questions',
  transfer_export_playlist: 'playlist',
  transfer_export_all_playlists: 'all_playlists',
}

// The settings and course pages still take the error text from here until they move onto the clients.
export { errorText }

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

export interface PickedHwx {
  path: string
  preview: TransferPreview
  // The package's baton, when it carries one.
  staffelstab: Uebernahme | null
}

export function useHwx() {
  // An import runs in the background: after a moment a notice says so, counts the questions
  // written so far, then (a report with a total) how far the saving of a large file is, and
  // can stop it (nothing of a stopped import stays).
  async function importing<T>(work: () => Promise<T>): Promise<T> {
    let notice: ((props?: { caption?: string }) => void) | null = null
    let done = 0
    let total = 0
    const caption = () =>
      total > 0
        ? t('transfer.saving', { pct: Math.floor((100 * done) / total) })
        : done > 0
          ? t('transfer.nQuestions', { n: done }, done)
          : undefined
    const stopListening = listen('import://fortschritt', (e) => {
      done = e.payload.done
      total = e.payload.total
      notice?.({ caption: caption() })
    })
    const slow = setTimeout(() => {
      notice = Notify.create({
        message: t('transfer.importing'),
        caption: caption(),
        spinner: true,
        timeout: 0,
        actions: [{ label: t('transfer.stopReading'), color: 'white', handler: () => void importAbbrechen() }],
      })
    }, 500)
    try {
      return await work()
    } finally {
      clearTimeout(slow)
      stopListening()
      ;(notice as ((props?: { caption?: string }) => void) | null)?.()
    }
  }

  function importFehler(error: unknown): void {
    const message = errorText(error)
    const code = error !== null && typeof error === 'object' ? (error as { code?: string }).code : undefined
    if (code && code !== 'invalid') {
      Notify.create({ type: 'negative', message })
      return
    }
    Dialog.create({
      title: t('transfer.failTitle'),
      message: `<b>${escapeHtml(message)}</b><br><br>${escapeHtml(t('transfer.failHint'))}`,
      html: true,
      ok: { label: t('transfer.failCopy'), icon: 'sym_r_content_copy' },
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
    importing,
    summary,
    without,
    importFehler,

    // `counted` adds what the command's result does not count (the course exports count
    // no courses), so that the message says what was written.
    async exportHwx<K extends ExportCommand>(command: K, args: ExportArgs<K>, name: string, counted: Counts = {}): Promise<void> {
      let notes = false
      const scope = NOTE_SCOPE[command]
      if (scope) {
        const n = await transferExportNoteCount({ what: scope, ...args }).catch(() => 0)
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
        // Each command of the table takes its own arguments with the file and the notes.
        const write = EXPORTS[command] as (a: CommandArgs<K>) => Promise<TransferExportResult>
        const r = await write({ ...args, path, notes } as CommandArgs<K>)
        Notify.create({ type: 'positive', message: t('transfer.exportedMsg', { what: summary({ ...r, ...counted }) }), caption: savedName(path) })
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
      // A large file is read in the background: after a moment a notice says so and can stop it.
      let dismiss: (() => void) | null = null
      const slow = setTimeout(() => {
        dismiss = Notify.create({
          message: t('transfer.reading'),
          spinner: true,
          timeout: 0,
          actions: [{ label: t('transfer.stopReading'), color: 'white', handler: () => void importAbbrechen() }],
        })
      }, 500)
      try {
        const [preview, staffelstab] = await Promise.all([
          transferImportPreview({ path: file }),
          staffelstabPruefen({ path: file }),
        ])
        return { path: file, preview, staffelstab }
      } catch (e) {
        importFehler(e)
        return undefined
      } finally {
        clearTimeout(slow)
        ;(dismiss as (() => void) | null)?.()
      }
    },
  }
}
