// Opening, closing and revealing, and the primary action with its lock.
import { computed, ref } from 'vue'
import { createLock } from './clock'
import { type PrimaryAction } from './primary'
import { cKey, isFirstRound, qKey, revealable, secondRoundOf, type Row } from './rows'
import { sessionAppendPlaylistItems, sessionCloseStations, sessionCloseUnit, sessionSendSolution } from '@hallwerk/client/live'
import { sessionDismissDiscussion, sessionOpenUnit } from '@hallwerk/client/sessions'
import type { LiveCore } from './core'
import type { LiveRows } from './useLiveRows'
import type { Steering } from './useSteering'
import type { LiveTimer } from './useLiveTimer'

// The wall is made after the page, and hears from it when a block closes or a result shows.
export interface TellsWall {
  afterUnitClosed: (complexId: number) => void
  afterReveal: () => void
}

export function useLiveActions(x: { core: LiveCore; rows: LiveRows; steer: Steering; timer: LiveTimer; wall: TellsWall }) {
  const c = x.core
  const r = x.rows
  const s = x.steer
  const tm = x.timer
  const { model, snap, hooks, run } = c
  const { nodes, nextBeyond, loadNextBeyond, rows, rowByKey, selectedRow, stationsOpen, openBlock, openSq, select } = r
  const { next, reveal, askAgain, action } = s
  const { timerS } = tm
  // ---- the plenary answer hook (set by the plenary panel) ------------------------------------
  let savePlenum: (sqId: number) => Promise<void> = async () => {}
  const setPlenumSaver = (f: (sqId: number) => Promise<void>) => (savePlenum = f)

  // ---- opening, closing, revealing ------------------------------------------------------------
  async function stationsCheck(complexId: number): Promise<boolean> {
    if ((snap.group_phase?.groups?.length ?? 0) > 0) return true
    // Blocks side by side in one section are likely stations for group work.
    const node = nodes.value.find((n) => n.id === complexId)
    if (!node || !nodes.value.some((n) => n.id !== node.id && n.parent_id === node.parent_id && n.kind === 'complex')) return true
    return hooks.confirm({
      title: hooks.t('lp.stations.title'),
      message: hooks.t('lp.stations.text'),
      ok: hooks.t('lp.stations.ok'),
      cancel: hooks.t('lp.status.cancel'),
      color: 'primary',
    })
  }

  async function openRow(r: Row): Promise<boolean> {
    if (r.kind === 'c' && r.complexId !== null) {
      if (!(await stationsCheck(r.complexId))) return false
      return (await run(sessionOpenUnit({ complexId: r.complexId, timerS: timerS() }).then(() => true))) ?? false
    }
    const e = r.sqs[0]
    if (!e) return false
    const ok = (await run(model.openQuestion(e.sq_id, timerS()).then(() => true))) ?? false
    if (ok) select(r.key)
    return ok
  }

  async function closeQuestion(sqId: number): Promise<boolean> {
    await savePlenum(sqId)
    const ok = (await run(model.closeQuestion(sqId).then(() => true))) ?? false
    if (!ok) return false
    const pl = snap.playlist
    if (isFirstRound(pl, sqId)) {
      const second = secondRoundOf(pl, sqId)
      if (second && second.status === 'queued') select(qKey(second.sq_id))
    } else select(qKey(sqId))
    return true
  }

  async function closeUnit(complexId: number): Promise<boolean> {
    const ok = (await run(sessionCloseUnit({ complexId }).then(() => true))) ?? false
    if (!ok) return false
    const first = snap.playlist.find((e) => e.complex_id === complexId && revealable(e))
    if (first) select(qKey(first.sq_id))
    x.wall.afterUnitClosed(complexId)
    return true
  }

  async function closeStations(): Promise<boolean> {
    const blocks = (snap.stations ?? []).map((s) => s.complex_id as number)
    const ok = (await run(sessionCloseStations().then(() => true))) ?? false
    if (!ok) return false
    const first = snap.playlist.find((e) => e.complex_id !== null && blocks.includes(e.complex_id) && revealable(e))
    if (first) select(qKey(first.sq_id))
    return true
  }

  async function closeOpen(): Promise<boolean> {
    if (stationsOpen.value) return closeStations()
    if (openBlock.value !== null) return closeUnit(openBlock.value)
    if (openSq.value !== null) return closeQuestion(openSq.value)
    return true
  }

  async function revealSmart(sqId: number | null | undefined) {
    if (sqId === null || sqId === undefined) return
    if (openSq.value === sqId && !(await closeQuestion(sqId))) return
    await savePlenum(sqId)
    const ok = await run(model.reveal(sqId).then(() => true))
    if (ok) {
      select(qKey(sqId))
      x.wall.afterReveal()
    }
  }

  async function nextQuestion() {
    const target = next.value
    if (!target) return
    if (target.kind === 'c' && target.complexId !== null && !(await stationsCheck(target.complexId))) return
    if (!(await closeOpen())) return
    select(target.key)
    await openRow(target)
  }

  async function openSelection() {
    const r = selectedRow.value ?? rows.value.find((x) => x.kind === 'q' && !x.sub && x.status === 'queued')
    if (!r || r.kind === 'd' || r.status !== 'queued') return
    await openRow(r.sub && r.complexId !== null ? rowByKey.value.get(cKey(r.complexId)) ?? r : r)
  }

  async function askAgainRun() {
    const a = askAgain.value
    if (!a) return
    const groups = (snap.group_phase?.groups?.length ?? 0) > 0
    if (a.block && !groups && a.row.complexId !== null && !(await stationsCheck(a.row.complexId))) return
    if (!(await closeOpen())) return
    const sqs = a.row.sqs
    const res = await run(
      sessionAppendPlaylistItems({
        questionIds: sqs.map((e) => e.question_id),
        playlistItemIds: sqs.map((e) => e.playlist_item_id ?? 0),
        peerInstructionIds: [],
        repeatRun: a.block ? a.run : null,
      }),
    )
    const first = res?.[0]
    if (!first) return
    await loadNextBeyond()
    if (a.block && first.complex_id !== null) {
      select(cKey(first.complex_id))
      if (groups) hooks.notify({ type: 'info', message: hooks.t('lp.list.appendedBlock', { n: a.run }) })
      else await run(sessionOpenUnit({ complexId: first.complex_id, timerS: timerS() }))
    } else {
      select(qKey(first.sq_id))
      await run(model.openQuestion(first.sq_id, timerS()))
    }
  }

  async function appendNextSection() {
    const nb = nextBeyond.value
    if (!nb || !nb.question_ids.length) return
    if (!(await closeOpen())) return
    const res = await run(
      sessionAppendPlaylistItems({ questionIds: nb.question_ids, playlistItemIds: nb.item_ids, peerInstructionIds: nb.pi_question_ids }),
    )
    await loadNextBeyond()
    const first = res?.[0]
    if (!first) return
    if (first.complex_id !== null) {
      select(cKey(first.complex_id))
      await run(sessionOpenUnit({ complexId: first.complex_id, timerS: timerS() }))
    } else {
      select(qKey(first.sq_id))
      await run(model.openQuestion(first.sq_id, timerS()))
    }
  }


  async function dismissDiscussion() {
    await run(sessionDismissDiscussion())
  }

  // "Alle auflösen": the block's closed revealable questions, last to first.
  const revealAllList = computed(() => {
    const r = selectedRow.value
    if (!r || r.complexId === null) return []
    const block = rowByKey.value.get(cKey(r.complexId))
    return (block?.sqs ?? []).filter((e) => e.status === 'closed' && revealable(e) && !isFirstRound(snap.playlist, e.sq_id))
  })
  async function revealAll() {
    const list = revealAllList.value
    if (list.length < 2) return
    for (const e of [...list].reverse()) {
      await savePlenum(e.sq_id)
      if (!(await run(model.reveal(e.sq_id).then(() => true)))) return
      if (e.has_solution) await run(sessionSendSolution({ sqId: e.sq_id }))
    }
    select(qKey(list[0].sq_id))
  }

  // ---- the primary action and its lock --------------------------------------------------------
  const lock = createLock()
  const lockOn = ref(false)
  async function runAction(a: PrimaryAction) {
    switch (a.runs) {
      case 'closeStations':
        await closeStations()
        break
      case 'closeUnit':
        if (openBlock.value !== null) await closeUnit(openBlock.value)
        break
      case 'closeQuestion':
        if (a.sqId !== null) await closeQuestion(a.sqId)
        break
      case 'next':
        await nextQuestion()
        break
      case 'startDiscussion':
        if (a.target) select(a.target.key)
        break
      case 'reveal':
        await revealSmart(a.sqId)
        break
      case 'askAgain':
        await askAgainRun()
        break
      case 'open':
        await openSelection()
        break
      default:
        break
    }
  }
  function weiter(viaKey = false) {
    const a = action.value
    if (!a || a.disabled || lock.locked) return
    if (!lock.take()) return
    lockOn.value = true
    setTimeout(() => (lockOn.value = false), 700)
    // Space and the remote's main key run the next question where the action is click-only.
    if (viaKey && a.clickOnly) void nextQuestion()
    else void runAction(a)
  }


  return {
    setPlenumSaver, stationsCheck, openRow, closeQuestion, closeUnit, closeStations, closeOpen, revealSmart,
    nextQuestion, openSelection, askAgainRun, appendNextSection, dismissDiscussion, revealAllList, revealAll, lockOn,
    runAction, weiter
  }
}
export type LiveActions = ReturnType<typeof useLiveActions>
