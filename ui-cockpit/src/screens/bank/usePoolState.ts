// The pool page's state: the chosen topic and question, the filters, the lists the commands
// answered, the table's columns and widths.
import { computed, ref, shallowRef, watch } from 'vue'
import { useI18n } from 'vue-i18n'
import { useRouter } from 'vue-router'
import type { QuestionRow, ScenarioRow, TopicNode } from '@hallwerk/bridge'
import { usePref } from '../../prefs/usePrefs'
import { useModus } from '../../shared/useModus'
import { useContentLang } from '../../shared/useContentLang'
import { useSampleVisibility } from '../../shared/useSampleVisibility'
import { formatDuration } from '../../shared/duration'
import { formatDateTime } from '../../shared/datetime'
import { foldColumns, useColWidths, useColumnVisibility } from '../../lists/tables'
import { useHwx } from '../../lists/useHwx'
import TopicTree from './components/TopicTree.vue'
import { useConfirmDeleteOrArchive } from './components/useConfirmDeleteOrArchive'
import { usePoolAnsicht } from './state'
import { type Scope } from './poolStart'
import { parentPath, toTreeOptions } from './model/tree'
import { useStaffelstab } from './staffelstab/useStaffelstab'
import { useSpontan } from '../playlists/useSpontan'
import { useLiveRunning } from '../../live/useLiveSession'

export type Row = QuestionRow & { langs: string[] }

// The page's width when it was last shown: a page opened again starts with it, so that the
// observer's first call finds it unchanged instead of laying out the columns a second time.
let lastPageWidth = 1200

export function usePoolState() {

  const { t, locale } = useI18n()
  const router = useRouter()
  const { experte, einfach } = useModus()
  const { contentLang, locMeta, locField, locQuestion, locScenario } = useContentLang()
  const samples = useSampleVisibility()
  const ansicht = usePoolAnsicht()
  const hwx = useHwx()
  const stab = useStaffelstab()
  const { laeuft: stelltGerade, jetztStellen } = useSpontan()
  const { liveRunning } = useLiveRunning()
  const confirmDeleteOrArchive = useConfirmDeleteOrArchive()

  const selectedTopic = usePref<'pool.selectedTopic', number | null>('pool.selectedTopic')
  const selectedQuestion = usePref<'pool.selectedQuestion', number | null>('pool.selectedQuestion')
  const expertScope = usePref<'pool.scope', Scope>('pool.scope')
  const topicWidth = usePref<'pool.topicWidth', number>('pool.topicWidth')
  const topicCollapsed = usePref('pool.topicCollapsed')
  const previewWidth = usePref<'pool.previewWidth', number>('pool.previewWidth')
  const previewCollapsed = usePref('pool.previewCollapsed')


  const search = ref('')
  const typeFilter = ref<string | null>(null)
  const simpleScope = ref<Scope>('topic')
  const scenarioFilter = ref<number | 'none' | null>(null)
  // Lists from the commands, replaced as a whole on each reload and never changed in place:
  // shallow, so that thousands of rows are not wrapped one property at a time.
  const rows = shallowRef<Row[]>([])
  const tree = shallowRef<TopicNode[]>([])
  const scenarios = shallowRef<ScenarioRow[]>([])
  const current = ref<QuestionRow | null>(null)
  const marked = ref<number[]>([])
  const openScenarios = ref<Record<number, boolean>>({})
  const firstPage = () => ({ rowsPerPage: 25, sortBy: null as string | null, descending: false, page: 1 })
  const pagination = ref(firstPage())
  const treeRef = ref<InstanceType<typeof TopicTree> | null>(null)
  const tableRef = ref<{ filteredSortedRows?: Row[]; computedRows?: Row[] } | null>(null)
  const pageEl = ref<{ $el: HTMLElement } | null>(null)
  const pageWidth = ref(lastPageWidth)
  watch(pageWidth, (w) => (lastPageWidth = w))

  // Shown again, the kept page starts as a new visit did: the search, the filters, the marks,
  // the list's page and sort and the opened scenarios as new; the chosen topic and question,
  // the scope of expert mode, the columns and widths stay, as they are stored. Only what
  // differs is written, so that an unchanged page draws nothing. True when the list's filters
  // were other than a new visit's.
  function startAfresh(): boolean {
    const filtered = search.value !== '' || typeFilter.value !== null || simpleScope.value !== 'topic' || scenarioFilter.value !== null
    if (filtered) {
      search.value = ''
      typeFilter.value = null
      simpleScope.value = 'topic'
      scenarioFilter.value = null
    }
    if (marked.value.length) marked.value = []
    if (Object.keys(openScenarios.value).length) openScenarios.value = {}
    const p = pagination.value
    const f = firstPage()
    if (p.rowsPerPage !== f.rowsPerPage || p.sortBy !== f.sortBy || p.descending !== f.descending || p.page !== f.page) pagination.value = f
    return filtered
  }

  const scope = computed<Scope>(() => (selectedTopic.value === null ? 'all' : experte.value ? expertScope.value : simpleScope.value))
  function setScope(s: Scope) {
    if (experte.value) expertScope.value = s
    else simpleScope.value = s
  }

  const topicLabel = (r: TopicNode) => locField(r.name, r.i18n_json, 'name')
  const treeOptions = computed(() => toTreeOptions(tree.value, topicLabel))
  // A path reads its topic's ancestors only: the page's caption needs one, and the options of
  // all topics (each label read from its texts) cost more than the page's first draw can spare.
  const topicById = computed(() => new Map(tree.value.map((r) => [r.id, r])))
  const pathOf = (id: number | null | undefined) => parentPath(topicById.value, id, topicLabel)
  const topicPath = computed(() => pathOf(selectedTopic.value))

  const belowCount = computed(() => {
    if (scope.value !== 'topic' || search.value.trim() || typeFilter.value || selectedTopic.value === null) return 0
    const below = new Set<number>()
    let grew = true
    while (grew) {
      grew = false
      for (const r of tree.value)
        if (!below.has(r.id) && r.parent_id !== null && (r.parent_id === selectedTopic.value || below.has(r.parent_id))) {
          below.add(r.id)
          grew = true
        }
    }
    return tree.value.filter((r) => below.has(r.id)).reduce((s, r) => s + r.question_count, 0)
  })

  const shownRows = computed<Row[]>(() => {
    let list = rows.value
    if (ansicht.nurMitNotiz) list = list.filter((r) => r.note && r.note.trim())
    const f = scenarioFilter.value
    if (f === 'none') list = list.filter((r) => r.scenario_id === null)
    else if (typeof f === 'number') {
      list = list
        .filter((r) => r.scenario_id === f)
        .sort(
          (a, b) =>
            Number(b.topic_id === selectedTopic.value) - Number(a.topic_id === selectedTopic.value) ||
            (a.topic_id ?? 0) - (b.topic_id ?? 0) ||
            a.sort_order - b.sort_order ||
            a.id - b.id,
        )
    }
    return list
  })


  const WIDTHS: Record<string, number> = { qtype: 80, title: 320, tags: 150, scenario_title: 160, difficulty: 70, time_budget_s: 80, created_at: 175, updated_at: 175, source: 190 }
  const { colStyle, colHeaderStyle, startResize, widths } = useColWidths('pool.colWidths', WIDTHS)
  const visibility = useColumnVisibility('pool.hiddenCols', ['created_at', 'updated_at', 'source'])
  const ALL_COLUMNS = computed(() => [
    { name: 'qtype', label: t('pool.colType'), field: 'qtype', sortable: true, align: 'left' as const },
    { name: 'title', label: t('pool.colTitle'), field: 'title', sortable: true, align: 'left' as const },
    { name: 'tags', label: t('pool.colTags'), field: 'tags', sortable: true, align: 'left' as const },
    { name: 'scenario_title', label: t('pool.colScenario'), field: 'scenario_title', sortable: true, align: 'left' as const },
    { name: 'difficulty', label: t('pool.colDifficulty'), menuLabel: t('pool.colDifficultyLong'), field: 'difficulty', sortable: true, align: 'center' as const },
    { name: 'time_budget_s', label: t('pool.colTime'), field: 'time_budget_s', sortable: true, align: 'center' as const, format: (v: number | null) => (v ? formatDuration(v) : '') },
    { name: 'created_at', label: t('pool.colCreated'), field: 'created_at', sortable: true, align: 'left' as const, format: (v: string) => formatDateTime(v) },
    { name: 'updated_at', label: t('pool.colUpdated'), field: 'updated_at', sortable: true, align: 'left' as const, format: (v: string) => formatDateTime(v) },
    { name: 'source', label: t('pool.colSource'), field: 'source', sortable: true, align: 'left' as const, format: (v: string | null) => v || '—' },
  ])
  const TITLE_MIN = 200
  const POOL_FOLD = ['source', 'updated_at', 'created_at', 'tags', 'difficulty', 'scenario_title', 'time_budget_s', 'qtype']
  const SIMPLE_COLUMNS = ['qtype', 'title', 'time_budget_s']
  const fixedWidth = (name: string) => (name === 'mark' ? 40 : name === 'actions' ? 148 : name === 'title' ? TITLE_MIN : (widths.value[name] ?? 148))
  // A secondary column that no listed question fills gives its room to the titles.
  const OPTIONAL = ['tags', 'scenario_title', 'difficulty', 'time_budget_s', 'source']
  const emptyColumns = computed(() => {
    const list = shownRows.value
    if (!list.length) return new Set<string>()
    const filled = (v: unknown) => v !== null && v !== undefined && v !== '' && v !== 0 && !(Array.isArray(v) && !v.length)
    return new Set(OPTIONAL.filter((name) => !list.some((r) => filled((r as unknown as Record<string, unknown>)[name]))))
  })
  const shownColumns = computed(() => {
    const empty = emptyColumns.value
    const list = (experte.value ? visibility.visible(ALL_COLUMNS.value) : ALL_COLUMNS.value.filter((c) => SIMPLE_COLUMNS.includes(c.name))).filter((c) => !empty.has(c.name))
    const all = [...(experte.value ? [{ name: 'mark', label: '', field: 'id', align: 'center' as const }] : []), ...list, { name: 'actions', label: t('pool.colActions'), field: 'id', align: 'right' as const }]
    // The titles get the room first: secondary columns fold away while the list is too narrow.
    return foldColumns(all, (n) => (n === 'title' ? (widths.value.title ?? 320) : fixedWidth(n)), middleW.value - 40, POOL_FOLD)
  })
  // The title takes all that the other columns leave: capped at the width it was given, a wide
  // window cut titles beside empty room. The given width decides only what folds away.
  const titleW = computed(() => {
    const others = shownColumns.value.reduce((s, c) => s + (c.name === 'title' ? 0 : fixedWidth(c.name)), 0)
    return Math.max(TITLE_MIN, middleW.value - 40 - others)
  })
  const titleStyle = computed(() => ({ width: `${titleW.value}px`, maxWidth: `${titleW.value}px`, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }))
  const tableMinWidth = computed(() => 40 + shownColumns.value.reduce((s, c) => s + (c.name === 'title' ? titleW.value : fixedWidth(c.name)), 0))
  // One object while the width stays: a new style object on every draw of the page would draw
  // the table and all its rows again.
  const tableStyle = computed(() => ({ '--hw-table-min': tableMinWidth.value + 'px' }))
  const showTopicLine = computed(() => scope.value !== 'topic' || typeof scenarioFilter.value === 'number')


  // The question list's least width; the preview yields to it first.
  const MIDDLE = 560
  const topicW = computed(() => (topicCollapsed.value ? 0 : Math.max(260, Math.min(topicWidth.value ?? 300, 600, pageWidth.value - (previewCollapsed.value ? 0 : previewW.value) - MIDDLE))))
  const previewW = computed(() => (previewCollapsed.value ? 0 : Math.max(260, Math.min(previewWidth.value ?? 430, 700, pageWidth.value - (topicCollapsed.value ? 0 : (topicWidth.value ?? 300)) - MIDDLE))))
  // Less the splitters, the padding and a scroll bar.
  const middleW = computed(() => pageWidth.value - topicW.value - previewW.value - 56)
  function drag(which: 'topic' | 'preview', down: MouseEvent) {
    const x0 = down.clientX
    const w0 = which === 'topic' ? topicW.value : previewW.value
    const move = (e: MouseEvent) => {
      const w = which === 'topic' ? w0 + e.clientX - x0 : w0 - (e.clientX - x0)
      if (which === 'topic') topicWidth.value = Math.round(Math.max(260, Math.min(600, w)))
      else previewWidth.value = Math.round(Math.max(260, Math.min(700, w)))
    }
    const up = () => {
      window.removeEventListener('mousemove', move)
      window.removeEventListener('mouseup', up)
    }
    window.addEventListener('mousemove', move)
    window.addEventListener('mouseup', up)
    down.preventDefault()
  }

  return {
    t, locale, router, experte, einfach, contentLang, locMeta, locField, locQuestion, locScenario, samples, ansicht,
    hwx, stab, stelltGerade, jetztStellen, liveRunning, confirmDeleteOrArchive, selectedTopic, selectedQuestion,
    expertScope, topicWidth, topicCollapsed, previewWidth, previewCollapsed, search, typeFilter, simpleScope,
    scenarioFilter, rows, tree, scenarios, current, marked, openScenarios, pagination, treeRef, tableRef, pageEl,
    pageWidth, scope, setScope, treeOptions, pathOf, topicPath, belowCount, shownRows, WIDTHS, colStyle,
    colHeaderStyle, startResize, widths, visibility, ALL_COLUMNS, SIMPLE_COLUMNS, shownColumns, tableMinWidth,
    tableStyle, showTopicLine, MIDDLE, topicW, previewW, drag, titleStyle, startAfresh
  }
}
export type PoolState = ReturnType<typeof usePoolState>
