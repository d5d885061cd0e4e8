// The live page's side of the moderation tools: the course list, the wheel, the group phase
// and its projector switches, member moves, the dialogs' visibility and the replies from the
// question wall. The panels and dialogs take it through `useModeration()`.
import { computed, inject, provide, reactive, ref, watch, type InjectionKey } from 'vue'
import { emit } from '@hallwerk/ui-common/shell'
import { usePref } from '../../prefs/usePrefs'
import type { LiveContext } from '../live/context'
import { createClusters } from './useClusters'
import { courseCount, devicesOf, moveCommand, nearBlocks, peopleList, weightedPick, wheelUsesCourse, type Block, type MoveRequest } from './model'
import { sessionFreeGrouping, sessionGroupsEnd, sessionGroupsRound, sessionGuestToCourse, sessionMoveMember, sessionMoveToGroup } from '@hallwerk/client/live'
import { participantList } from '@hallwerk/client/participants'
import { playlistTree } from '@hallwerk/client/playlists'
import { sessionRemoveParticipant } from '@hallwerk/client/sessions'


const send = (event: string, payload: unknown) => {
  try {
    emit(event, payload)
  } catch {
    /* a wall that is not there misses nothing it needs later */
  }
}

export interface StartRequest {
  stations: boolean
  taskAssignments: [number, number][] | null
  round: number
}

export function createModeration(p: LiveContext) {
  const snap = p.snapshot
  const t = p.hooks.t
  const pickScope = usePref('live.pickScope')

  const courseId = computed<number | null>(() => p.current.value?.course_id ?? null)
  const anonymous = computed(() => p.current.value?.join_mode === 'anonymous')

  // ---- course list ------------------------------------------------------------------------
  const courseNames = ref<string[]>([])
  let courseLoaded = false
  async function loadCourse(force = false) {
    if (courseId.value === null || (courseLoaded && !force)) return
    try {
      const rows = await participantList({ courseId: courseId.value })
      courseNames.value = rows.filter((r) => r.active).map((r) => r.display_name).filter((n) => n)
      courseLoaded = true
    } catch {
      courseNames.value = []
    }
  }
  const people = computed(() => peopleList(snap.participants ?? [], courseNames.value, courseId.value !== null && courseLoaded))
  const courseHeads = computed(() => (anonymous.value ? courseCount(snap.participants ?? [], courseNames.value, true) : devicesOf(people.value).length))

  // ---- the wheel ----------------------------------------------------------------------------
  const pickCounts = reactive<Record<string, number>>({})
  const lastPicked = ref('')
  async function doPick() {
    try {
      if (wheelUsesCourse({ scope: pickScope.value === 'course' ? 'course' : 'connected', courseId: courseId.value, expert: p.experte.value, anonymous: anonymous.value })) {
        await loadCourse()
        if (!courseNames.value.length) {
          lastPicked.value = t('mod.people.noCourseList')
          return
        }
        const name = weightedPick(courseNames.value, pickCounts, Math.random())!
        pickCounts[name] = (pickCounts[name] ?? 0) + 1
        lastPicked.value = name
        send('session://picked', { label: name })
        return
      }
      const label = await p.model.pick(false)
      lastPicked.value = label || t('mod.people.nobody')
    } catch (e) {
      p.fail(e)
    }
  }

  // ---- dialogs --------------------------------------------------------------------------------
  const peopleOpen = ref(false)
  const groupOpen = ref(false)
  const stationsDialog = ref(false)
  const handoutOpen = ref(false)
  const replyTo = ref<string | null>(null)
  const instantOpen = ref(false)
  const remoteOpen = ref(false)

  function openPeople() {
    void loadCourse()
    if (!(snap.group_phase?.groups?.length ?? 0)) p.wall.peopleMode.value = 'all'
    peopleOpen.value = true
  }
  const openGroupDialog = () => (groupOpen.value = true)
  function openHandout(reply: string | null = null) {
    replyTo.value = reply
    handoutOpen.value = true
  }

  // ---- group phase ----------------------------------------------------------------------------
  const beamerNames = ref(true)
  const beamerTasks = ref(true)
  watch([beamerNames, beamerTasks], ([names, tasks]) => send('session://beamer_groups', { names, tasks }))
  let keptTasks: [number, number][] | null = null

  function showGroupsOnWall() {
    p.wall.clearWall()
    send('session://beamer_groups_show', {})
    p.wall.setPeople(true, 'groups')
  }
  async function startRound(req: StartRequest) {
    const fresh = !snap.group_phase
    keptTasks = req.taskAssignments
    const ok = (await p.run(sessionGroupsRound({ round: req.round || 1, taskAssignments: keptTasks }).then(() => true))) ?? false
    if (ok && fresh) showGroupsOnWall()
    groupOpen.value = false
    if (req.stations) stationsDialog.value = true
  }
  async function activateRound(round: number) {
    const ok = (await p.run(sessionGroupsRound({ round, taskAssignments: keptTasks }).then(() => true))) ?? false
    if (ok) showGroupsOnWall()
  }
  const endGroups = () => p.run(sessionGroupsEnd())

  const freeGrouping = ref(false)
  watch(
    () => snap.free_grouping,
    (v) => {
      if (typeof v === 'boolean') freeGrouping.value = v
    },
    { immediate: true },
  )
  async function toggleFreeGrouping() {
    const on = !freeGrouping.value
    const ok = (await p.run(sessionFreeGrouping({ on }).then(() => true))) ?? false
    if (!ok) return
    freeGrouping.value = on
    p.wall.peopleMode.value = 'groups'
    if (on !== p.wall.peopleOn.value) p.wall.setPeople(on, 'groups')
  }
  function togglePeopleBeamer() {
    p.wall.setPeople(!p.wall.peopleOn.value, p.wall.peopleMode.value)
  }
  watch(
    () => p.wall.peopleMode.value,
    (mode) => {
      if (p.wall.peopleOn.value) send('session://beamer_people', { show: true, mode })
    },
  )

  async function move(req: MoveRequest) {
    const c = moveCommand(req)
    await p.run(c.name === 'session_move_to_group' ? sessionMoveToGroup(c.args) : sessionMoveMember(c.args))
  }
  async function adopt(person: { client_id: string; label: string }) {
    const ok = (await p.run(sessionGuestToCourse({ clientId: person.client_id, name: person.label }).then(() => true))) ?? false
    if (!ok) return
    await loadCourse(true)
    p.hooks.notify({ type: 'positive', message: t('mod.people.adopted', { name: person.label }) })
  }
  async function removeDevice(person: { client_id: string; label: string }) {
    const yes = await p.hooks.confirm({ title: t('mod.people.remove'), message: t('mod.people.removeText', { name: person.label }), ok: t('mod.people.remove'), cancel: t('mod.cancel'), color: 'negative' })
    if (!yes) return
    const ok = (await p.run(sessionRemoveParticipant({ clientId: person.client_id }).then(() => true))) ?? false
    if (ok) p.hooks.notify({ type: 'positive', message: t('mod.people.removed', { name: person.label }) })
  }

  // ---- blocks: assignable items and station candidates ----------------------------------------
  // The playlist's nodes, for the section each block sits in; read again with the items.
  const nodes = ref<{ id: number; parent_id: number | null; name: string }[]>([])
  async function loadNodes() {
    const root = p.nodeInfo.value?.root_id ?? p.current.value?.playlist_id
    if (root === null || root === undefined) return
    try {
      const tree = await playlistTree({ rootId: root })
      nodes.value = tree.nodes.map((n) => ({ id: n.id, parent_id: n.parent_id ?? null, name: n.name }))
    } catch {
      /* sections stay unnamed */
    }
  }
  watch(() => p.items.value, () => void loadNodes(), { immediate: true })
  const sectionOf = (playlistId: number) => {
    const node = nodes.value.find((n) => n.id === playlistId)
    const parent = node?.parent_id !== null && node?.parent_id !== undefined ? nodes.value.find((n) => n.id === node.parent_id) : undefined
    // A block directly in the main playlist has no section.
    return parent && parent.parent_id !== null ? parent.name : ''
  }
  const itemOf = (id: number | null) => (id ? p.items.value.find((i) => i.id === id) : undefined)
  const blocks = computed<(Block & { planned: number | null })[]>(() => {
    const out: (Block & { planned: number | null })[] = []
    const seen = new Set<number>()
    for (const r of p.rows.value) {
      if (r.kind !== 'c' || r.complexId === null || seen.has(r.complexId)) continue
      seen.add(r.complexId)
      const first = itemOf(r.sqs[0]?.playlist_item_id ?? null)
      const budgets = r.sqs.map((e) => itemOf(e.playlist_item_id)?.time_budget_s).filter((x): x is number => typeof x === 'number')
      out.push({
        complex_id: r.complexId,
        title: r.title,
        status: String(r.status),
        items: r.sqs.map((e) => ({ sq_id: e.sq_id, title: e.title })),
        section: first ? sectionOf(first.playlist_id) : '',
        planned: budgets.length ? budgets.reduce((a, b) => a + b, 0) : null,
      })
    }
    return out
  })
  const stationsPossible = computed(() => blocks.value.length > 0)
  const assignableItems = computed(() => {
    const sel = p.selectedRow.value
    const b = (sel?.kind === 'c' ? blocks.value.find((x) => x.complex_id === sel.complexId) : null) ?? blocks.value.find((x) => x.status !== 'revealed')
    return (b?.items ?? []) as { sq_id: number; title: string }[]
  })
  const stationComplexes = computed(() => {
    const open = snap.stations?.[0]?.complex_id ?? snap.standing_stations?.[0]?.complex_id
    const sel = p.selectedRow.value
    const selBlock = sel?.kind === 'c' ? sel.complexId : null
    const selIdx = sel ? p.rows.value.findIndex((r) => r.key === sel.key) : 0
    const queuedAfter = p.rows.value.slice(Math.max(0, selIdx)).find((r) => r.kind === 'c' && r.status === 'queued')?.complexId
    const queued = blocks.value.find((b) => b.status === 'queued')?.complex_id
    const ref = open ?? selBlock ?? queuedAfter ?? queued ?? blocks.value[0]?.complex_id ?? null
    return nearBlocks(blocks.value, ref)
  })
  const stationSeconds = computed(() => {
    const near = stationComplexes.value.filter((b) => b.near)
    const list = (near.length ? near : stationComplexes.value) as (Block & { planned?: number | null })[]
    let best: number | null = null
    for (const b of list) if (typeof b.planned === 'number' && (best === null || b.planned > best)) best = b.planned
    return best
  })
  watch(stationsDialog, (open) => {
    if (!open) return
    if (stationSeconds.value !== null) p.timerSec.value = stationSeconds.value
  })

  // ---- instant questions ----------------------------------------------------------------------
  const runningLabel = computed(() => {
    if (p.stationsOpen.value) return t('mod.instant.stations')
    if (p.openBlock.value !== null) return String(snap.complexes?.[String(p.openBlock.value)]?.title ?? '')
    if (p.openSq.value !== null) return snap.playlist.find((e) => e.sq_id === p.openSq.value)?.title ?? ''
    return ''
  })
  // A new instant question becomes the selection once its row exists.
  const pendingSelect = ref<number | null>(null)
  function instantAdded(sqId: number) {
    pendingSelect.value = sqId
  }
  watch(
    () => [pendingSelect.value, p.rows.value.length] as const,
    ([sq]) => {
      if (sq === null) return
      const row = p.rows.value.find((r) => r.sqs.some((e) => e.sq_id === sq) && r.kind === 'q')
      if (!row) return
      pendingSelect.value = null
      p.select(row.key)
    },
  )

  const clusters = createClusters(p)

  return {
    clusters,
    courseId,
    anonymous,
    courseNames,
    loadCourse,
    people,
    courseHeads,
    pickScope,
    pickCounts,
    lastPicked,
    doPick,
    peopleOpen,
    openPeople,
    groupOpen,
    openGroupDialog,
    stationsDialog,
    handoutOpen,
    replyTo,
    openHandout,
    instantOpen,
    remoteOpen,
    beamerNames,
    beamerTasks,
    startRound,
    activateRound,
    endGroups,
    freeGrouping,
    toggleFreeGrouping,
    togglePeopleBeamer,
    move,
    adopt,
    removeDevice,
    blocks,
    stationsPossible,
    assignableItems,
    stationComplexes,
    stationSeconds,
    runningLabel,
    instantAdded,
  }
}

export type Moderation = ReturnType<typeof createModeration>
const KEY: InjectionKey<Moderation> = Symbol('hallwerk.moderation')
export const provideModeration = (m: Moderation) => provide(KEY, m)
export function useModeration() {
  const m = inject(KEY)
  if (!m) throw new Error('useModeration outside the live page')
  return m
}
