// The live page's state and actions: the selection in the playlist column, the steering of
// the next question, the primary action with its lock, opening, closing and revealing, the
// timer and the session-wide controls, each in its own part. Sub-components take the page
// through `useLive()` (context.ts).
import { watch } from 'vue'
import type { CurrentSession } from '@hallwerk/bridge'
import { ohneAufloesung, ohneAufloesungLaden, ohneAufloesungMerken, startSteuerung } from '../../live/useLiveSession'
import { dKey } from './rows'
import { liveCore, partsHolder, type LiveCore, type PageHooks } from './core'
import { useLiveRows, type LiveRows } from './useLiveRows'
import { useSteering, type Steering } from './useSteering'
import { useLiveTimer, type LiveTimer } from './useLiveTimer'
import { useLiveActions, type LiveActions, type TellsWall } from './useLiveActions'
import { useLiveAppend, type LiveAppend } from './useLiveAppend'
import { useLiveControls, type LiveControls } from './useLiveControls'
import { sessionCurrent } from '@hallwerk/client/sessions'

export type { Confirm, Notice, PageHooks } from './core'

// The live page's parts by name (see `partsHolder`).
export interface LiveParts {
  core: LiveCore
  rows: LiveRows
  steer: Steering
  timer: LiveTimer
  actions: LiveActions
  append: LiveAppend
  controls: LiveControls
  wall: TellsWall
}

// The page without its wall and feed (context.ts adds them): its parts, and the page's own
// names for what they do, as the template and the wall read them.
export function livePage(hooks: PageHooks) {
  const c = liveCore(hooks)
  const { model, snap, einfach, experte, fail, run, prios, timerLock } = c
  const x = partsHolder<LiveParts>({ core: c }, ['rows', 'steer', 'timer', 'actions', 'append', 'controls', 'wall'])
  const r = (x.rows = useLiveRows(x))
  const steer = (x.steer = useSteering(x))
  const tm = (x.timer = useLiveTimer(x))
  const a = (x.actions = useLiveActions(x))
  const ap = (x.append = useLiveAppend(x))
  const ctl = (x.controls = useLiveControls(x))
  const { current, discussionRound, questionLang, paused, presenting, loadNodeInfo, loadTree, loadNextBeyond } = r

  async function startUp() {
    let s: CurrentSession | null = null
    try {
      s = await sessionCurrent()
    } catch {
      s = null
    }
    current.value = s
    if (!s) return
    discussionRound.value = s.beamer_only
    questionLang.value = s.question_lang || 'de'
    paused.value = s.paused
    presenting.value = s.paused && s.pause_talk
    if (startSteuerung.umfrage) {
      startSteuerung.umfrage = false
      ohneAufloesung.value = true
      ohneAufloesungMerken(s.session_id, true)
    } else ohneAufloesungLaden(s.session_id)
    steer.loadMarks()
    void ctl.readRemote()
    if (s.playlist_id !== null) {
      await loadNodeInfo()
      await loadTree()
    }
    await loadNextBeyond()
  }


  // Running starts (again): read the session afresh.
  watch(
    () => snap.phase,
    (ph, old) => {
      if (ph && ph !== 'ended' && (old === 'ended' || current.value === null)) void startUp()
    },
  )

  const { running, sessionId, probe, nodeInfo, items, nodes, treeLoaded, nextBeyond, rows, treeRows, hasTree, collapsed, toggleFold, goTo, clickTreeRow,
    wallDiscussion, selectedGhost, itemOfKey, treeRoot, rowByKey, expanded, selectedKey, selectedRow, selectedSq, select, step, nav, stationsOpen,
    openBlock, openSq, somethingOpen, priorityOf } = r
  const { steerMode, marks, markNumbers, toggleMark, pinnedKey, randomRun, drawnKey, setSteer, startRandom, endRandom, next, nextKey, reveal,
    askAgain, action, nextSection, lastRunning } = steer
  const { useTimer, timerSec, ring, deadlineRuns, extend, toZero, plannedSeconds, now } = tm
  const { weiter, lockOn, nextQuestion, revealSmart, revealAll, revealAllList, closeQuestion, closeUnit, closeStations, askAgainRun,
    appendNextSection, dismissDiscussion, setPlenumSaver } = a
  const { appendSection, appendGhost, toggleTreeMark, pinGhost, setTreePriority, randomFromNode, addDialog, openAdd, ensurePoolSection,
    poolAdded, poolClosed, addFromPlaylist, addExitTicket } = ap
  const { presentingBusy, langBusy, setPause, togglePresenting, cycleLanguage, toggleDiscussionRound, toggleJoin, toggleReview, podium,
    excludeQuestion, suspend, end, picked, onPicked, relayLost, relayReason, onRelay, remoteActive, remoteState, elapsedS, expected,
    openAnswers } = ctl

  const page = {
    model,
    snapshot: snap,
    einfach,
    experte,
    hooks,
    fail,
    run,
    // session
    current,
    running,
    sessionId,
    probe,
    nodeInfo,
    items,
    nodes,
    treeLoaded,
    nextBeyond,
    discussionRound,
    questionLang,
    paused,
    presenting,
    presentingBusy,
    langBusy,
    startUp,
    loadTree,
    // rows
    rows,
    treeRows,
    hasTree,
    collapsed,
    toggleFold,
    goTo,
    clickTreeRow,
    wallDiscussion,
    selectedGhost,
    itemOfKey,
    appendSection,
    appendGhost,
    toggleTreeMark,
    pinGhost,
    setTreePriority,
    randomFromNode,
    addDialog,
    openAdd,
    treeRoot,
    ensurePoolSection,
    poolAdded,
    poolClosed,
    addFromPlaylist,
    rowByKey,
    expanded,
    selectedKey,
    selectedRow,
    selectedSq,
    select,
    step,
    nav,
    stationsOpen,
    openBlock,
    openSq,
    somethingOpen,
    priorityOf,
    // steering
    steerMode,
    marks,
    markNumbers,
    toggleMark,
    pinnedKey,
    randomRun,
    drawnKey,
    setSteer,
    startRandom,
    endRandom,
    prios,
    next,
    nextKey,
    reveal,
    askAgain,
    action,
    nextSection,
    lastRunning,
    // actions
    weiter,
    lockOn,
    nextQuestion,
    revealSmart,
    revealAll,
    revealAllList,
    closeQuestion,
    closeUnit,
    closeStations,
    askAgainRun,
    appendNextSection,
    addExitTicket,
    dismissDiscussion,
    excludeQuestion,
    setPlenumSaver,
    // timer
    useTimer,
    timerSec,
    timerLock,
    ring,
    deadlineRuns,
    extend,
    toZero,
    plannedSeconds,
    // status
    setPause,
    togglePresenting,
    cycleLanguage,
    toggleDiscussionRound,
    toggleJoin,
    toggleReview,
    podium,
    suspend,
    end,
    picked,
    onPicked,
    relayLost,
    relayReason,
    onRelay,
    remoteActive,
    remoteState,
    elapsedS,
    expected,
    openAnswers,
    now,
    dKey,
  }
  return { page, x }
}

// What the wall and the feed read of the page.
export type LivePage = ReturnType<typeof livePage>['page']
