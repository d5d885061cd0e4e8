// Printing a playlist and importing exchange files.
import { Dialog, Notify } from 'quasar'
import { savedName } from '@hallwerk/ui-common/shell'
import { type Counts } from '../../lists/useHwx'
import { buildPrintDoc, escHtml, printHtml } from '../../print/usePrint'
import { todayText } from '../../shared/datetime'
import { indexOf } from './model'
import { printBody } from './printPlaylist'
import { fail } from './notify'
import { playlistPrintData } from '@hallwerk/client/playlists'
import { transferImport } from '@hallwerk/client/transfer'
import type { PlaylistsState } from './usePlaylistsState'

export function usePlaylistPrintImport(st: PlaylistsState) {
  const {
    t, locNode, contentLang, pickHwx, importing, summary, without, importFehler, stab, selectedRoot, tree, topics, preview,
    loadList, root, anchorItem, anchorNode, target
  } = st

  async function printTree(withSolutions: boolean, sheet: boolean): Promise<void> {
    const nodeId = sheet ? anchorNode.value?.id : (target.value ?? root.value?.id)
    if (nodeId === undefined || nodeId === null) return
    try {
      const data = await playlistPrintData({ id: nodeId, lang: contentLang.value })
      const i = anchorItem.value
      const body = printBody(data, { nodeId, withSolutions, lang: contentLang.value, only: i && !sheet ? { nodeId: i.playlist_id, questionId: i.question_id } : null, locNode })
      const n = indexOf(tree.value).nodes.get(nodeId)
      const name = n ? String(locNode(n).name) : ''
      await printHtml(buildPrintDoc(escHtml(sheet ? t('pl.sheetTitle', { name }) : name), `${escHtml(data.path)} · ${escHtml(todayText())}`, body))
    } catch (e) {
      fail(e)
    }
  }

  async function importFile(): Promise<void> {
    const picked = await pickHwx()
    if (!picked) return
    if (picked.staffelstab) {
      const r = await stab.uebernehmen(picked.path, picked.staffelstab)
      if (!r) return
      await loadList()
      if (r.art === 'playlist') selectedRoot.value = r.lokal_id
      return
    }
    const counts = ((picked.preview ?? {}) as Counts) || {}
    const has = (counts.playlists ?? 0) > 0
    const rest = without(counts, 'playlists', 'items')
    const others = without(counts, 'playlists', 'items', 'topics', 'questions', 'scenarios', 'media', 'media_missing')
    const message = has
      ? t('pl.importContent', { what: summary(counts) }) + (Object.values(others).some((v) => (v ?? 0) > 0) ? ' ' + t('pl.importAlso', { what: summary(others) }) : '')
      : t('pl.importNoKind', { kind: t('pl.importKind'), what: summary(rest) })
    Dialog.create({ title: t('pl.importTitle'), message, cancel: true, ok: { label: t(has ? 'pl.importButton' : 'pl.importAnyway'), unelevated: true } }).onOk(async () => {
      try {
        const r = await importing(() => transferImport({ path: picked.path, targetTopicId: null }))
        Notify.create({ type: 'positive', message: t('pl.imported', { what: summary({ ...r }) }), caption: savedName(picked.path) })
        void stab.laden()
        await loadList()
        if (typeof r?.first_playlist_id === 'number') selectedRoot.value = r.first_playlist_id
      } catch (e) {
        importFehler(e)
      }
    })
  }

  return { printTree, importFile }
}
export type PlaylistPrintImport = ReturnType<typeof usePlaylistPrintImport>
