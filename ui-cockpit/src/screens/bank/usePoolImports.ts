// Imports into the pool: question files, exchange files and batons, and the files the program was opened with.
import { ref } from 'vue'
import { Dialog, Notify } from 'quasar'
import { savedName } from '@hallwerk/ui-common/shell'
import { summary, without, type Counts } from '../../lists/useHwx'
import KiDialog from './KiDialog.vue'
import { austauschErledigt } from '@hallwerk/client/staffelstab'
import { transferImport } from '@hallwerk/client/transfer'
import type { TransferImportResult } from '@hallwerk/bridge'
import type { PoolState } from './usePoolState'
import type { PoolLoading } from './usePoolLoading'

export interface Preview extends Counts {
  source_path?: string[]
  topic_names?: string[]
  playlist_names?: string[]
}

export function usePoolImports(st: PoolState, ld: PoolLoading) {
  const { t, router, hwx, stab, selectedTopic, scenarios, treeRef } = st
  const { reload } = ld

  const importPicker = ref(false)
  const importNote = ref('')
  const importPath = ref<string | null>(null)
  const importOpen = ref(false)
  const kiOpen = ref(false)
  const kiPicker = ref(false)
  const kiRef = ref<InstanceType<typeof KiDialog> | null>(null)

  async function showImported(r: TransferImportResult) {
    if (r.first_playlist_id) {
      if (r.first_topic_id) selectedTopic.value = r.first_topic_id
      void router.push({ path: '/cockpit/playlists', query: { root: String(r.first_playlist_id) } })
      return
    }
    await treeRef.value?.reload()
    if (r.first_topic_id) selectedTopic.value = r.first_topic_id
    else await reload()
  }
  async function runImport(path: string, targetTopicId: number | null) {
    try {
      const r = await hwx.importing(() => transferImport({ path, targetTopicId }))
      Notify.create({ type: 'positive', message: t('pool.imported', { what: summary(r) }), caption: savedName(path) })
      void austauschErledigt({ pfad: path }).catch(() => undefined)
      void stab.laden()
      kiOpen.value = false
      await showImported(r)
    } catch (e) {
      hwx.importFehler(e)
    }
  }
  let draining = false
  async function importHwx(path?: string | null) {
    const got = await hwx.pickHwx(path ?? null)
    if (!got) return
    // A baton package is taken over item by item, not imported.
    if (got.staffelstab) {
      const r = await stab.uebernehmen(got.path, got.staffelstab)
      if (!r) return
      void austauschErledigt({ pfad: got.path }).catch(() => undefined)
      kiOpen.value = false
      if (r.art === 'playlist') {
        void router.push({ path: '/cockpit/playlists', query: { root: String(r.lokal_id) } })
        return
      }
      await treeRef.value?.reload()
      selectedTopic.value = r.lokal_id
      await reload()
      return
    }
    const p = (got.preview ?? {}) as Preview
    if (!p.topics && !p.questions) {
      const what = summary(without(p, 'topics', 'questions'))
      Dialog.create({
        title: t('pool.importTitle'),
        message: t('bankImportHwx.nothing', { what }),
        cancel: { label: t('common.cancel') },
        ok: { label: t('bankImportHwx.anyway') },
      }).onOk(() => void runImport(got.path, null))
      return
    }
    const extra = summary(without(p, 'topics', 'questions', 'scenarios', 'media'))
    importNote.value = [
      p.source_path?.length ? t('bankImportHwx.origin', { path: p.source_path.join(' › ') }) : '',
      t('bankImportHwx.content', { what: summary(p) }),
      p.topic_names?.length ? t('ki.topicsLine', { what: p.topic_names.join(', ') }) : '',
      p.playlist_names?.length ? t('ki.playlistsLine', { what: p.playlist_names.join(', ') }) : '',
      extra ? t('bankImportHwx.extra', { what: extra }) : '',
    ]
      .filter(Boolean)
      .join('\n')
    importPath.value = got.path
    importPicker.value = true
  }
  // Files opened with the program wait in the window's queue and are imported one at a time.
  const onOpened = () => void drainOpened()
  async function drainOpened() {
    if (draining) return
    draining = true
    try {
      const w = window as unknown as { __hwxDateien?: string[] }
      while (w.__hwxDateien?.length) await importHwx(w.__hwxDateien.shift()!)
    } finally {
      draining = false
    }
  }

  return {
    importPicker, importNote, importPath, importOpen, kiOpen, kiPicker, kiRef, showImported, runImport, importHwx,
    onOpened, drainOpened
  }
}
export type PoolImports = ReturnType<typeof usePoolImports>
