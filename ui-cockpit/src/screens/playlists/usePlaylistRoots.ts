// The main playlists' own commands: their order, archiving and duplicating.
import { Dialog, Notify } from 'quasar'
import type { PlaylistRoot } from '@hallwerk/bridge'
import { type Direction } from './model'
import { fail, info } from './notify'
import { playlistDuplicate, playlistMove, playlistSetArchived } from '@hallwerk/client/playlists'
import type { PlaylistsState } from './usePlaylistsState'
import type { PlaylistsTable } from './usePlaylistsTable'

export function usePlaylistRoots(st: PlaylistsState, tbl: PlaylistsTable) {
  const { t, signalArchiveChange, selectedRoot, shownRoots, loadList } = st
  const { pagination } = tbl

  const rootMoves = [
    { dir: 'top' as Direction, label: 'pl.moveTop', hint: '' },
    { dir: 'up' as Direction, label: 'pl.moveUpOne', hint: '⇧↑' },
    { dir: 'down' as Direction, label: 'pl.moveDownOne', hint: '⇧↓' },
    { dir: 'bottom' as Direction, label: 'pl.moveBottom', hint: '' },
  ]
  function rootPlace(id: number, dir: Direction): number | null {
    const list = shownRoots.value
    const i = list.findIndex((r) => r.id === id)
    const last = list.length - 1
    const p = dir === 'top' ? 0 : dir === 'bottom' ? last : dir === 'up' ? i - 1 : i + 1
    return i < 0 || p < 0 || p > last || p === i ? null : p
  }
  const canMoveRoot = (id: number, dir: Direction) => rootPlace(id, dir) !== null
  async function moveRoot(id: number, dir: Direction): Promise<void> {
    const position = rootPlace(id, dir)
    if (position === null) return
    pagination.value = { ...pagination.value, sortBy: null, descending: false }
    try {
      await playlistMove({ id, parentId: null, position })
      await loadList()
    } catch (e) {
      fail(e)
    }
  }

  async function setArchived(row: PlaylistRoot, archived: boolean): Promise<void> {
    const before = selectedRoot.value
    try {
      await playlistSetArchived({ id: row.id, archived })
      await loadList()
    } catch (e) {
      fail(e)
      return
    }
    if (!archived) {
      info(t('pl.unarchived', { name: row.name }), 'positive', 3000)
      return
    }
    Notify.create({
      type: 'positive',
      message: t('pl.archived', { name: row.name }),
      timeout: 8000,
      actions: [
        {
          label: t('pl.undo'),
          color: 'white',
          handler: async () => {
            try {
              await playlistSetArchived({ id: row.id, archived: false })
              await loadList()
              if (before !== null && shownRoots.value.some((r) => r.id === before)) selectedRoot.value = before
              signalArchiveChange('playlist')
            } catch (e) {
              fail(e)
            }
          },
        },
      ],
    })
  }

  function duplicateRoot(row: PlaylistRoot): void {
    Dialog.create({ title: t('pl.duplicate'), prompt: { model: t('pl.copyName', { title: row.name }), type: 'text' }, cancel: true }).onOk(async (name: string) => {
      try {
        const id = await playlistDuplicate({ id: row.id, newName: name.trim() || null, newCourseId: row.course_id, newSemester: row.semester })
        await loadList()
        selectedRoot.value = id
      } catch (e) {
        fail(e)
      }
    })
  }

  return { rootMoves, rootPlace, canMoveRoot, moveRoot, setArchived, duplicateRoot }
}
export type PlaylistRoots = ReturnType<typeof usePlaylistRoots>
