// Table pieces of the list pages: column widths, hidden columns and the sort order, each
// kept in the table's preference so that it survives restarts.
import { computed, ref, watch, type Ref } from 'vue'
import { usePref, type PrefKey } from '../prefs/usePrefs'

export const MIN_COL_WIDTH = 80

export function useColWidths(key: PrefKey, defaults: Record<string, number>) {
  const stored = usePref<PrefKey, Record<string, number> | null>(key)
  const widths = ref<Record<string, number>>({ ...defaults, ...(stored.value ?? {}) })
  watch(widths, (w) => (stored.value = { ...w }), { deep: true })

  // Dragging a header's edge: the width follows the pointer, never below the minimum.
  function startResize(column: string, down: MouseEvent): void {
    const startX = down.clientX
    const startW = widths.value[column] ?? defaults[column] ?? MIN_COL_WIDTH
    const move = (e: MouseEvent) => {
      widths.value[column] = Math.max(MIN_COL_WIDTH, Math.round(startW + e.clientX - startX))
    }
    const up = () => {
      window.removeEventListener('mousemove', move)
      window.removeEventListener('mouseup', up)
    }
    window.addEventListener('mousemove', move)
    window.addEventListener('mouseup', up)
    down.preventDefault?.()
  }

  const px = (column: string) => `${widths.value[column] ?? defaults[column] ?? MIN_COL_WIDTH}px`
  return {
    widths,
    startResize,
    colStyle: (column: string) => ({
      width: px(column),
      maxWidth: px(column),
      overflow: 'hidden',
      textOverflow: 'ellipsis',
      whiteSpace: 'nowrap',
    }),
    colHeaderStyle: (column: string) => ({ width: px(column), maxWidth: px(column) }),
  }
}

export interface Column {
  name: string
  label: string
  menuLabel?: string
}

export function useColumnVisibility(key: PrefKey, hiddenByDefault: string[] = []) {
  const stored = usePref<PrefKey, string[] | null>(key)
  const hidden = ref(new Set<string>(Array.isArray(stored.value) ? stored.value : hiddenByDefault))
  watch(hidden, (h) => (stored.value = [...h]), { deep: true })
  return {
    hidden,
    toggle(name: string) {
      const next = new Set(hidden.value)
      if (!next.delete(name)) next.add(name)
      hidden.value = next
    },
    visible: <C extends { name: string }>(columns: readonly C[]): C[] => columns.filter((c) => !hidden.value.has(c.name)),
  }
}

export interface TablePagination {
  rowsPerPage: number
  sortBy: string | null
  descending: boolean
}

// The table's paging state, sorted as last time; a change of the sort stores both fields.
export function useTableSort(key: PrefKey, rowsPerPage = 0): Ref<TablePagination> {
  const stored = usePref<PrefKey, { sortBy?: string | null; descending?: boolean } | null>(key)
  const s = stored.value ?? {}
  const pagination = ref<TablePagination>({
    rowsPerPage,
    sortBy: typeof s.sortBy === 'string' ? s.sortBy : null,
    descending: s.descending === true,
  })
  const sort = computed(() => [pagination.value.sortBy, pagination.value.descending] as const)
  watch(sort, ([sortBy, descending]) => (stored.value = { sortBy: sortBy ?? null, descending: !!descending }))
  return pagination
}

// The columns that fit into `room` pixels: those named in `order` fold away first to last
// until the rest fits; the others always stay.
export function foldColumns<C extends { name: string }>(chosen: readonly C[], widthOf: (name: string) => number, room: number, order: readonly string[]): C[] {
  let total = chosen.reduce((a, c) => a + widthOf(c.name), 0)
  const folded = new Set<string>()
  for (const name of order) {
    if (total <= room) break
    if (!chosen.some((c) => c.name === name)) continue
    folded.add(name)
    total -= widthOf(name)
  }
  return chosen.filter((c) => !folded.has(c.name))
}
