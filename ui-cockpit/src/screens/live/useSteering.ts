// What runs next: the order, the bookmarks, a pinned row or a random run, and the primary
// action that follows from them.
import { computed, ref, watch } from 'vue'
import { readRaw, remove, writeRaw } from '@hallwerk/ui-common/storage'
import { ohneAufloesung } from '../../live/useLiveSession'
import { primaryAction, type PrimaryAction } from './primary'
import { askAgainTarget, cKey, drawRandom, isPlayed, nextTarget, qKey, revealTarget, type RandomRun, type Row, type SteerMode } from './rows'
import { drawFromItems } from './tree'
import type { PlaylistItem } from '@hallwerk/bridge'
import type { LiveCore } from './core'
import type { LiveRows } from './useLiveRows'

// Appending is made after the steering, which draws through it when it acts.
export interface AppendsItems {
  appendItems: (list: readonly PlaylistItem[], silent?: boolean) => Promise<string | null>
}

export function useSteering(x: { core: LiveCore; rows: LiveRows; append: AppendsItems }) {
  const c = x.core
  const r = x.rows
  const { snap, prios, hooks, run } = c
  const {
    items, nodes, nextBeyond, sessionId, loadNextBeyond, rows, rowByKey, priorityOf, selectedKey, selectedRow,
    selectedGhost, itemOfKey, selectedSq, stationsOpen, openBlock, openSq, somethingOpen
  } = r
  // ---- steering -------------------------------------------------------------------------
  const steerMode = ref<SteerMode>('order')
  const marks = ref<string[]>([])
  const pinnedKey = ref<string | null>(null)
  const randomRun = ref<RandomRun | null>(null)
  const drawnKey = ref<string | null>(null)
  const lastRunning = ref<Set<string>>(new Set())

  // Bookmarks are kept per session: join codes recur across sessions.
  const marksKey = () => (sessionId.value !== null ? 'live.merk.' + sessionId.value : null)
  function loadMarks() {
    const k = marksKey()
    if (!k) return
    try {
      const v = JSON.parse(readRaw(k) ?? '[]')
      if (Array.isArray(v) && v.length) {
        marks.value = v.filter((x) => typeof x === 'string')
        steerMode.value = 'marks'
      }
    } catch {
      /* a damaged list is no list */
    }
  }
  watch(
    marks,
    (m) => {
      const k = marksKey()
      if (!k) return
      try {
        if (m.length) writeRaw(k, JSON.stringify(m))
        else remove(k)
      } catch {
        /* storage is optional */
      }
    },
    { deep: true },
  )

  function toggleMark(key: string | null = selectedKey.value) {
    const ghost = key ? itemOfKey(key) : null
    if (ghost) {
      void x.append.appendItems([ghost], true).then((k) => k && addMark(k))
      return
    }
    let r = key ? rowByKey.value.get(key) : undefined
    if (!r) return
    if (r.sub && r.complexId !== null) {
      const block = rowByKey.value.get(cKey(r.complexId))
      if (block && block.status === 'queued') r = block
    }
    const i = marks.value.indexOf(r.key)
    if (i >= 0) marks.value.splice(i, 1)
    else {
      if (r.status !== 'queued') return
      marks.value.push(r.key)
    }
    if (marks.value.length && steerMode.value === 'order') steerMode.value = 'marks'
  }
  // The old map itself while it holds the same numbers: the rows are built anew with every
  // snapshot, the numbers move only when a marked row is played.
  const markNumbers = computed<Map<string, number>>((old) => {
    const out = new Map<string, number>()
    let n = 0
    for (const k of marks.value) if (rowByKey.value.get(k)?.status === 'queued') out.set(k, ++n)
    return old && old.size === out.size && [...out].every(([k, v]) => old.get(k) === v) ? old : out
  })
  // The marks by their keys, not deeply through the rows: the rows come anew with every snapshot.
  watch([() => marks.value.join('\n'), rows], () => {
    if (steerMode.value !== 'marks') return
    if (!marks.value.length) steerMode.value = 'order'
    else if (marks.value.every((k) => rowByKey.value.get(k)?.status !== 'queued')) {
      marks.value = []
      steerMode.value = 'order'
      hooks.notify({ type: 'info', message: hooks.t('lp.list.marksDone') })
    }
  })

  function setSteer(mode: SteerMode) {
    if (mode === 'random') {
      startRandom({ name: hooks.t('lp.list.thisSession'), limit: null, keys: null })
      return
    }
    endRandom()
    steerMode.value = mode
  }
  // A run from a section of the tree draws over its playlist items, appending what is not
  // in the session yet.
  const runItems = ref<number[] | null>(null)
  function startRandom(r: { name: string; limit: number | null; keys: string[] | null; itemIds?: number[] }) {
    runItems.value = r.itemIds ?? null
    randomRun.value = { name: r.name, limit: r.limit, keys: r.keys, done: 0 }
    steerMode.value = 'random'
    draw()
  }
  function endRandom(notice?: string) {
    if (notice) hooks.notify({ type: 'info', message: notice })
    if (steerMode.value === 'random') steerMode.value = 'order'
    randomRun.value = null
    runItems.value = null
    drawnKey.value = null
  }
  function draw() {
    const run = randomRun.value
    if (!run) return
    if (runItems.value) {
      const d = drawFromItems({ ...run, itemIds: runItems.value }, { nodes: nodes.value, items: items.value }, snap.playlist ?? [], String(prios.value))
      if ('end' in d) endRandom(d.end === 'limit' ? hooks.t('lp.list.randomDone', { n: run.done }, run.done) : hooks.t('lp.list.randomEmpty', { name: run.name }))
      else if ('key' in d) drawnKey.value = d.key
      else
        void x.append.appendItems(d.append, true).then((k) => {
          if (k && randomRun.value === run) drawnKey.value = k
        })
      return
    }
    const d = drawRandom(run, rows.value, prios.value, priorityOf)
    if ('end' in d) {
      endRandom(d.end === 'limit' ? hooks.t('lp.list.randomDone', { n: run.done }, run.done) : hooks.t('lp.list.randomEmpty', { name: run.name }))
      return
    }
    drawnKey.value = d.key
  }
  // The drawn row left "queued": one more played, and the next draw.
  watch(
    () => (drawnKey.value ? rowByKey.value.get(drawnKey.value)?.status : undefined),
    (s, old) => {
      if (!randomRun.value || !drawnKey.value || old !== 'queued' || s === 'queued' || s === undefined) return
      // It counts once it was played, not while it is open.
      if (s === 'open') return
      randomRun.value.done += 1
      draw()
    },
  )
  // An open drawn row that closes counts as well (it went queued → open → closed).
  watch(
    () => (drawnKey.value ? rowByKey.value.get(drawnKey.value)?.status : undefined),
    (s, old) => {
      if (!randomRun.value || !drawnKey.value || old !== 'open' || !isPlayed(s)) return
      randomRun.value.done += 1
      draw()
    },
  )
  // A pin drops when its row leaves "queued".
  watch(rows, () => {
    if (pinnedKey.value && rowByKey.value.get(pinnedKey.value)?.status !== 'queued') pinnedKey.value = null
  })
  // The keys of what ran most recently, kept while nothing is open.
  watch(
    () => [openSq.value, openBlock.value, (snap.stations ?? []).map((s) => s.complex_id).join(',')] as const,
    ([sq, block]) => {
      const keys = new Set<string>()
      if (sq !== null) {
        keys.add(qKey(sq))
        const e = snap.playlist.find((x) => x.sq_id === sq)
        if (e?.complex_id) keys.add(cKey(e.complex_id))
      }
      if (block !== null) keys.add(cKey(block))
      for (const s of snap.stations ?? []) keys.add(cKey(s.complex_id as number))
      if (keys.size) lastRunning.value = keys
    },
  )

  const next = computed<Row | null>(() =>
    nextTarget({
      rows: rows.value,
      stationsOpen: stationsOpen.value,
      openBlock: openBlock.value,
      openSq: openSq.value,
      selectedKey: selectedKey.value,
      pinnedKey: pinnedKey.value,
      steerMode: steerMode.value,
      marks: marks.value,
      drawnKey: drawnKey.value,
      prios: prios.value,
      priorityOf,
    }),
  )
  watch(next, (n) => {
    if (!n) void loadNextBeyond()
  })
  const nextKey = computed(() => {
    if (stationsOpen.value) return null
    let k: string | null
    if (steerMode.value === 'order' && !somethingOpen.value && selectedRow.value && !isPlayed(selectedRow.value.status)) k = selectedKey.value
    else k = next.value?.key ?? null
    const r = k ? rowByKey.value.get(k) : null
    if (r?.sub && r.complexId !== null && rowByKey.value.get(cKey(r.complexId))?.status === 'queued') return cKey(r.complexId)
    return k
  })
  const reveal = computed(() => revealTarget({ playlist: snap.playlist ?? [], stationsOpen: stationsOpen.value, selectedSq: selectedSq.value?.sq_id ?? null }))
  const askAgain = computed(() => askAgainTarget(snap.playlist ?? [], rowByKey.value, selectedKey.value, stationsOpen.value, openSq.value))
  const nextSection = computed(() =>
    nextBeyond.value && nextBeyond.value.question_ids.length ? { name: nextBeyond.value.node_name, n: nextBeyond.value.question_ids.length } : null,
  )
  const action = computed<PrimaryAction | null>(() =>
    primaryAction({
      playlist: snap.playlist ?? [],
      rows: rows.value,
      selectedKey: selectedKey.value,
      ghostSelected: !!selectedGhost.value,
      stationsOpen: stationsOpen.value,
      openBlock: openBlock.value,
      openSq: openSq.value,
      steerMode: steerMode.value,
      survey: ohneAufloesung.value,
      next: next.value,
      reveal: reveal.value,
      askAgain: askAgain.value,
      lastRunning: lastRunning.value,
      nextSection: nextSection.value,
    }),
  )

  function addMark(key: string) {
    if (!marks.value.includes(key)) marks.value.push(key)
    if (steerMode.value === 'order') steerMode.value = 'marks'
  }

  return {
    steerMode, marks, pinnedKey, randomRun, drawnKey, lastRunning, loadMarks, toggleMark, markNumbers, setSteer,
    startRandom, endRandom, draw, next, nextKey, reveal, askAgain, nextSection, action, addMark
  }
}
export type Steering = ReturnType<typeof useSteering>
