// The answer clock and its deadline: the timer's duration, extending it, its lock and the
// planned time of the row it acts on.
import { computed, ref, watch } from 'vue'
import { clockOffset, countdown } from './clock'
import { cKey, plannedTime, qKey } from './rows'
import type { LiveCore } from './core'
import type { LiveRows } from './useLiveRows'
import type { Steering } from './useSteering'

export function useLiveTimer(x: { core: LiveCore; rows: LiveRows; steer: Steering }) {
  const c = x.core
  const r = x.rows
  const s = x.steer
  const { model, snap, timerDefault, timerLock, fail, run } = c
  const { current, items, paused, running, rows, rowByKey, itemById, openBlock, openSq, somethingOpen } = r
  const { nextKey } = s
  // ---- timer and deadline -----------------------------------------------------------------
  const useTimer = ref<boolean>(!!timerDefault.value)
  const timerSec = ref(60)
  let quietTimer = false
  const now = ref(Date.now())
  const offset = ref(0)
  watch(
    () => [snap.active?.server_now_ms, snap.active_unit?.server_now_ms] as const,
    () => {
      const o = clockOffset(snap.active, snap.active_unit, Date.now())
      if (o !== null) offset.value = o
    },
  )
  const ring = computed(() => countdown(snap.active, snap.active_unit, snap.paused_remaining_ms, offset.value, now.value))
  const deadlineRuns = computed(() => !!(snap.active?.deadline_ms ?? snap.active_unit?.deadline_ms) && !paused.value)
  const timerS = () => (useTimer.value ? timerSec.value : null)

  async function extend(s: number) {
    const c = countdown(snap.active, snap.active_unit, snap.paused_remaining_ms, offset.value, Date.now())
    if (!c) {
      timerSec.value += s
      return
    }
    try {
      await model.setDeadline(c.seconds + s)
    } catch (e) {
      fail(e)
      return
    }
    quietTimer = true
    timerSec.value += s
  }
  watch([useTimer, timerSec], () => {
    if (quietTimer) {
      quietTimer = false
      return
    }
    if (somethingOpen.value) void run(model.setDeadline(timerS()))
  })
  const toZero = () => run(model.setDeadline(0))
  watch(timerLock, (lock) => {
    if (running.value && snap.phase !== 'ended') void run(model.setDeadlineLock(!!lock))
  })
  watch(
    () => snap.phase,
    (ph, old) => {
      if ((old === undefined || old === 'ended' || old === 'lobby') && ph !== 'ended' && timerLock.value && current.value) void run(model.setDeadlineLock(true))
    },
  )
  // The planned time of the row the timer would act on.
  const timerRowKey = computed(() => (openBlock.value !== null ? cKey(openBlock.value) : openSq.value !== null ? qKey(openSq.value) : nextKey.value))
  const plannedOf = (key: string | null): number | null => {
    const r = key ? rowByKey.value.get(key) : null
    if (!r || !r.sqs.length) return null
    let sum = 0
    let any = false
    for (const e of r.sqs) {
      const item = e.playlist_item_id ? itemById.value.get(e.playlist_item_id) : undefined
      const p = plannedTime(item?.time_budget_s, e.round === 2)
      if (p !== null) {
        sum += p
        any = true
      }
    }
    return any ? sum : null
  }
  const plannedSeconds = computed(() => plannedOf(timerRowKey.value))
  // The playlist's budgets may arrive after the rows: their arrival counts as a change too.
  watch([timerRowKey, items], ([k]) => {
    const p = plannedOf(k)
    if (p !== null && p !== timerSec.value) {
      // Only the duration for what comes; an open question keeps its running deadline.
      if (somethingOpen.value) quietTimer = true
      timerSec.value = p
    }
  })


  return { useTimer, timerSec, now, offset, ring, deadlineRuns, timerS, extend, toZero, plannedSeconds }
}
export type LiveTimer = ReturnType<typeof useLiveTimer>
