// The list of main playlists as a table: its columns, filter, printing and export.
import { computed, nextTick, onBeforeUnmount, ref, watch } from 'vue'
import type { PlaylistRoot, SuspendedSessionRow } from '@hallwerk/bridge'
import { foldColumns, useColWidths, useColumnVisibility } from '../../lists/tables'
import { zeigeBereich } from '../../lists/navigation'
import { listeDrucken, listeExportieren, type ListColumn } from '../../print/useListExport'
import { formatDuration } from '../../shared/duration'
import { formatDateTime } from '../../shared/datetime'
import { intlLocale } from '../../shared/datetime'
import { uiLocale } from '../../shared/uiLocale'
import { emptySelection } from './model'
import { fail } from './notify'
import type { PlaylistsState } from './usePlaylistsState'

interface Col {
  name: string
  label: string
  field: (r: PlaylistRoot) => unknown
  sortable?: boolean
  align?: 'left' | 'right' | 'center'
  format?: (v: unknown) => string
  sort?: (a: unknown, b: unknown, ra: PlaylistRoot, rb: PlaylistRoot) => number
}

export function usePlaylistsTable(st: PlaylistsState) {
  const { t, experte, exportHwx, selectedRoot, used, sel, showArchived, workEl, tableRef, shownRoots, selectedRow, loadList } = st

  const WIDTHS = { name: 260, semester: 110, course_name: 200, topic_name: 150, progress: 110, plan_s: 100, time_s: 110, created_at: 175, updated_at: 175 }
  const { colStyle, colHeaderStyle, startResize, widths } = useColWidths('playlists.colWidths', WIDTHS)
  const colVis = useColumnVisibility('playlists.hiddenCols', ['created_at', 'updated_at'])
  const ratio = (r: PlaylistRoot) => (r.total > 0 ? r.used / r.total : 0)
  const columns = computed<Col[]>(() => [
    { name: 'name', label: t('pl.col.name'), field: (r) => r.name, sortable: true, align: 'left' },
    { name: 'semester', label: t('pl.col.semester'), field: (r) => r.semester ?? '', sortable: true, align: 'left' },
    { name: 'course_name', label: t('pl.col.course'), field: (r) => r.course_name ?? '', sortable: true, align: 'left' },
    { name: 'topic_name', label: t('pl.col.topic'), field: (r) => r.topic_name ?? '', sortable: true, align: 'left' },
    { name: 'progress', label: t('pl.col.progress'), field: (r) => ratio(r), sortable: true, align: 'left' },
    { name: 'plan_s', label: t('pl.col.planned'), field: (r) => r.plan_s ?? 0, sortable: true, align: 'right' },
    { name: 'time_s', label: t('pl.col.timeUsed'), field: (r) => r.time_s, sortable: true, align: 'right' },
    { name: 'created_at', label: t('pl.col.created'), field: (r) => r.created_at ?? '', sortable: true, align: 'left', format: (v) => formatDateTime(v as string) },
    { name: 'updated_at', label: t('pl.col.updated'), field: (r) => r.updated_at ?? '', sortable: true, align: 'left', format: (v) => formatDateTime(v as string) },
    { name: 'actions', label: t('pl.col.actions'), field: () => '', align: 'center' },
  ])
  const SIMPLE = new Set(['name', 'course_name', 'topic_name', 'progress', 'plan_s', 'actions'])
  // The room the table has; columns that do not fit fold away, the least needed first, so
  // that the page never scrolls sideways and the names keep their width.
  const room = ref(Number.POSITIVE_INFINITY)
  const FOLD_ORDER = ['updated_at', 'created_at', 'semester', 'time_s', 'course_name', 'plan_s', 'topic_name']
  const colWidth = (name: string) => (name === 'actions' ? 130 : ((widths.value as Record<string, number>)[name] ?? 100))
  let watcher: ResizeObserver | null = null
  // The table comes and goes with the list's collapse; its parent is measured while it is shown.
  watch(tableRef, (table) => {
    watcher?.disconnect()
    const el = (table as { $el?: HTMLElement } | null)?.$el?.parentElement
    if (!el || typeof ResizeObserver === 'undefined') return
    const pad = (s: CSSStyleDeclaration) => parseFloat(s.paddingLeft) + parseFloat(s.paddingRight)
    watcher = new ResizeObserver(() => (room.value = el.clientWidth - pad(getComputedStyle(el))))
    watcher.observe(el)
  }, { flush: 'post' })
  onBeforeUnmount(() => watcher?.disconnect())
  const visibleColumns = computed(() => {
    const chosen = columns.value.filter((c) => (experte.value ? c.name === 'actions' || !colVis.hidden.value.has(c.name) : SIMPLE.has(c.name)))
    return foldColumns(chosen, colWidth, room.value, FOLD_ORDER)
  })
  const menuColumns = computed(() => columns.value.filter((c) => c.name !== 'actions').map((c) => ({ name: c.name, label: c.label })))
  const tableMinWidth = computed(() => visibleColumns.value.reduce((a, c) => a + colWidth(c.name), 0))
  const pagination = ref({ rowsPerPage: 0, sortBy: null as string | null, descending: false })

  function filterRows(list: readonly PlaylistRoot[], terms: string): PlaylistRoot[] {
    const n = (terms ?? '').toLowerCase()
    if (!n) return [...list]
    const cols = visibleColumns.value.filter((c) => c.name !== 'actions')
    return list.filter((r) => cols.some((c) => String(c.format ? c.format(c.field(r)) : c.field(r)).toLowerCase().includes(n)))
  }

  function tableRows(): PlaylistRoot[] {
    return tableRef.value?.filteredSortedRows ?? tableRef.value?.computedRows ?? shownRoots.value
  }

  function listColumns(all: boolean): ListColumn<PlaylistRoot>[] {
    return (all ? columns.value : visibleColumns.value)
      .filter((c) => c.name !== 'actions')
      .map((c) => ({
        label: c.label,
        rechts: c.align === 'right',
        wert: (r: PlaylistRoot) =>
          c.name === 'progress' ? `${r.used}/${r.total}` : c.name === 'plan_s' || c.name === 'time_s' ? formatDuration(c.field(r) as number, { withUnit: true }) : String(c.format ? c.format(c.field(r)) : c.field(r)),
      }))
  }
  const printOverview = () => void listeDrucken({ titel: 'Playlists', spalten: listColumns(false), zeilen: tableRows() }).catch(fail)
  const exportCsv = () => void listeExportieren({ dateiname: 'Playlists', spalten: listColumns(true), zeilen: tableRows() }).catch(fail)
  const exportSelected = () => selectedRow.value && void exportHwx('transfer_export_playlist', { playlistId: selectedRow.value.id }, selectedRow.value.name)

  function selectRoot(id: number): void {
    if (selectedRoot.value !== id) selectedRoot.value = id
    else sel.value = emptySelection()
    void nextTick(() => zeigeBereich(workEl.value, { sanft: true }))
  }

  function toggleArchived(): void {
    showArchived.value = !showArchived.value
    void loadList()
  }

  const pauseDay = (s: SuspendedSessionRow) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(s.suspended_at)
    if (!m) return ''
    return new Intl.DateTimeFormat(intlLocale(uiLocale()), { day: '2-digit', month: '2-digit' }).format(new Date(+m[1], +m[2] - 1, +m[3]))
  }
  const pausedTip = (s: SuspendedSessionRow) => t('pl.pausedTip', { date: formatDateTime(s.suspended_at), done: s.done_count, total: s.question_count })

  return {
    WIDTHS, colStyle, colHeaderStyle, startResize, widths, colVis, ratio, columns, SIMPLE, visibleColumns, menuColumns,
    tableMinWidth, pagination, filterRows, tableRows, listColumns, printOverview, exportCsv, exportSelected,
    selectRoot, toggleArchived, pauseDay, pausedTip
  }
}
export type PlaylistsTable = ReturnType<typeof usePlaylistsTable>
