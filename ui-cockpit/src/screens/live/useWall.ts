// Directing the projector wall from the live page: overlays (look-back, preview, one answer,
// the model solution, a scenario or task list, the people board), kept exclusive; the large
// QR code; scrolling and zooming; the block steps. Every change goes out as a window event.
import { computed, onScopeDispose, ref, watch } from 'vue'
import { emit, listen } from '@hallwerk/ui-common/shell'
import { usePref } from '../../prefs/usePrefs'
import { applyQuestionLang } from '../../live/qlang'
import { reuseEqual } from '../../live/useLiveSession'
import { cKey, dKey, isFirstRound, isPlayed, qKey } from './rows'
import type { LivePage } from './useLivePage'
import { beamerView, wallText, zoomStep, type BeamerView } from './wall'
import { questionPreviewData, sessionReviewData, sessionSendSolution } from '@hallwerk/client/live'

type Rec = Record<string, any>

const send = (event: string, payload: unknown) => {
  try {
    emit(event, payload)
  } catch {
    /* a wall that is not there misses nothing it needs later */
  }
}

export function createWall(p: LivePage) {
  const snap = p.snapshot
  const qrTop = usePref('session.beamerQrTopDefault')
  const fit = usePref('session.beamerFitDefault')
  const wifiQr = usePref('session.beamerWifiQrDefault')

  const reviewKey = ref<string | number | null>(null)
  const reviewTitle = ref('')
  const reviewHasSolution = ref(false)
  const reviewSolution = ref(false)
  const solutionOnBeamer = ref(false)
  const scenarioKey = ref<string | null>(null)
  const scenarioTitle = ref('')
  const unitStep = ref<string>('preamble')
  const compareSq = ref<number | null>(null)
  const peopleOn = ref(false)
  const peopleMode = ref<'groups' | 'all'>('all')
  // The card shown on the wall, set by the feed.
  const answerShown = ref<{ key: string; named: string | null } | null>(null)
  const largeQr = ref(false)
  const view = ref<BeamerView>(beamerView(null))

  // Takes every overlay off the wall but the one named.
  function others(keep: 'review' | 'answer' | 'scenario' | 'compare' | 'people' | 'solution' | null) {
    if (keep !== 'review' && reviewKey.value !== null) {
      reviewKey.value = null
      reviewSolution.value = false
      send('session://beamer_review', null)
    }
    if (keep !== 'answer' && answerShown.value) {
      answerShown.value = null
      send('session://beamer_answer', { text: null })
    }
    if (keep !== 'scenario' && scenarioKey.value !== null) {
      scenarioKey.value = null
      send('session://beamer_scenario', { text: null })
    }
    if (keep !== 'compare' && compareSq.value !== null) {
      compareSq.value = null
      send('session://beamer_compare', { sq_id: null })
    }
    if (keep !== 'people' && peopleOn.value) {
      peopleOn.value = false
      send('session://beamer_people', { show: false, mode: peopleMode.value })
    }
    if (keep !== 'solution' && solutionOnBeamer.value) {
      solutionOnBeamer.value = false
      send('session://beamer_solution', { show: false })
    }
  }
  const anyOverlay = computed(
    () => reviewKey.value !== null || !!answerShown.value || scenarioKey.value !== null || compareSq.value !== null || peopleOn.value || solutionOnBeamer.value,
  )

  // Opening anything clears the wall of overlays.
  watch(
    () => [p.openSq.value, p.openBlock.value, p.stationsOpen.value] as const,
    ([sq, block, st], [oldSq, oldBlock, oldSt]) => {
      const opened = (sq !== null && sq !== oldSq) || (block !== null && block !== oldBlock) || (st && !oldSt)
      if (!opened) return
      others(null)
      if (block !== null && block !== oldBlock) {
        unitStep.value = 'preamble'
        send('session://beamer_unit', { mode: 'preamble' })
      }
    },
  )

  function setUnitStep(s: string) {
    unitStep.value = s
    send('session://beamer_unit', s.startsWith('q') ? { mode: 'question', sq_id: Number(s.slice(1)) } : { mode: s })
  }

  // ---- look-back and preview -------------------------------------------------------------------
  const solutionMd = (rec: Rec) => {
    const tr = applyQuestionLang(rec, (rec.lang as string) || p.questionLang.value)
    return typeof tr?.solution_md === 'string' && tr.solution_md.trim() !== ''
  }
  function showRecord(key: string | number, title: string, rec: Rec) {
    others('review')
    reviewKey.value = key
    reviewTitle.value = title
    reviewSolution.value = false
    reviewHasSolution.value = solutionMd(rec)
    send('session://beamer_review', rec)
  }
  function takeReviewOff() {
    reviewKey.value = null
    reviewSolution.value = false
    send('session://beamer_review', null)
  }
  const reviewCandidate = computed(() => {
    if (p.stationsOpen.value) return null
    const e = p.selectedSq.value
    if (e && isPlayed(e.status)) return { kind: 'review' as const, e }
    if (e && (e.status === 'queued' || (e.status === 'open' && e.complex_id !== null))) return { kind: 'preview' as const, e }
    return null
  })
  const onWall = computed(() => {
    if (p.picked.value || reviewKey.value !== null || scenarioKey.value !== null || compareSq.value !== null || peopleOn.value) return false
    const k = p.selectedKey.value
    return !!k && (k === beamerKey.value || (!p.somethingOpen.value && snap.revealed?.sq_id !== undefined && k === qKey(snap.revealed.sq_id as number)))
  })
  const wallButton = computed(() => {
    const c = reviewCandidate.value
    if (p.stationsOpen.value) return null
    if (c && reviewKey.value !== null && (reviewKey.value === c.e.sq_id || reviewKey.value === 'prev-' + c.e.question_id)) return { label: 'lp.wall.takeOff', tip: 'lp.wall.clearTip', filled: true }
    if (onWall.value || !c) return null
    return c.kind === 'review' ? { label: 'lp.wall.reviewOn', tip: 'lp.wall.reviewTip', filled: false } : { label: 'lp.wall.previewOn', tip: 'lp.wall.previewTip', filled: false }
  })
  async function pressWallButton() {
    const c = reviewCandidate.value
    if (reviewKey.value !== null && (!c || reviewKey.value === c.e.sq_id || reviewKey.value === 'prev-' + c.e.question_id)) {
      takeReviewOff()
      return
    }
    if (!c || !wallButton.value) return
    if (c.kind === 'review') {
      const rec = await p.run(sessionReviewData({ sqId: c.e.sq_id }))
      if (rec) showRecord(c.e.sq_id, c.e.title, rec)
    } else {
      const rec = await p.run(questionPreviewData({ questionId: c.e.question_id }))
      if (rec) showRecord('prev-' + c.e.question_id, c.e.title, rec)
    }
  }
  // The shown look-back's question changed (a word hidden, say): read it again while shown.
  async function refreshReview(sqId: number) {
    if (reviewKey.value !== sqId) return
    const rec = await p.run(sessionReviewData({ sqId }))
    if (rec && reviewKey.value === sqId) send('session://beamer_review', rec)
  }
  function toggleReviewSolution() {
    reviewSolution.value = !reviewSolution.value
    if (reviewSolution.value) send('session://beamer_solution', { show: true })
    else if (!solutionOnBeamer.value) send('session://beamer_solution', { show: false })
  }

  // ---- the model solution of the revealed question -------------------------------------------
  const solutionTarget = computed(() => {
    if (p.somethingOpen.value) return null
    const sel = p.selectedSq.value
    const t = sel && isPlayed(sel.status) ? sel : [...snap.playlist].reverse().find((e) => e.status === 'revealed') ?? null
    return t && t.status === 'revealed' ? t : null
  })
  watch(solutionTarget, (t, old) => {
    if (t?.sq_id !== old?.sq_id && solutionOnBeamer.value) {
      solutionOnBeamer.value = false
      send('session://beamer_solution', { show: false })
    }
  })
  function toggleSolution() {
    const on = !solutionOnBeamer.value
    if (on) others('solution')
    solutionOnBeamer.value = on
    send('session://beamer_solution', { show: on })
  }
  const sendSolution = () => {
    const t = solutionTarget.value
    if (t) void p.run(sessionSendSolution({ sqId: t.sq_id }))
  }

  // ---- scenario of a block --------------------------------------------------------------------
  const scenarioOf = (complexId: number) => {
    const c = (snap.complexes?.[String(complexId)] ?? {}) as Rec
    return { title: String(c.title ?? ''), text: String(c.preamble_md ?? '') }
  }
  function toggleScenario(complexId: number) {
    if (p.openBlock.value === complexId) {
      setUnitStep(unitStep.value === 'preamble' ? 'tasks' : 'preamble')
      return
    }
    if (scenarioKey.value === cKey(complexId)) {
      scenarioKey.value = null
      send('session://beamer_scenario', { text: null })
      return
    }
    others('scenario')
    const s = scenarioOf(complexId)
    scenarioKey.value = cKey(complexId)
    scenarioTitle.value = s.title
    send('session://beamer_scenario', { text: s.text, title: s.title })
  }
  // A closed block leaves its scenario or its task list on the wall.
  function afterUnitClosed(complexId: number) {
    const s = scenarioOf(complexId)
    const sqs = snap.playlist.filter((e) => e.complex_id === complexId)
    if (unitStep.value === 'preamble' && s.text.trim()) {
      scenarioKey.value = cKey(complexId)
      send('session://beamer_scenario', { text: s.text, title: s.title })
    } else {
      scenarioKey.value = 'tasks-' + cKey(complexId)
      send('session://beamer_scenario', { text: sqs.map((e, i) => `${i + 1}. ${e.title}`).join('\n'), title: s.title })
    }
    scenarioTitle.value = s.title
  }
  function afterReveal() {
    if (scenarioKey.value !== null) {
      scenarioKey.value = null
      send('session://beamer_scenario', { text: null })
    }
  }

  // ---- block steps --------------------------------------------------------------------------
  const blockStops = computed(() => {
    const block = p.openBlock.value
    if (block !== null) {
      const unit = snap.active_unit as Rec
      const qs: Rec[] = unit?.questions ?? []
      const stops: { step: string; label: string; params?: Rec; key: string }[] = []
      if (String(unit?.preamble_md ?? '').trim()) stops.push({ step: 'preamble', label: 'lp.wall.stepScenario', key: cKey(block) })
      stops.push({ step: 'tasks', label: 'lp.wall.stepTasks', key: cKey(block) })
      qs.forEach((q, i) => stops.push({ step: 'q' + q.sq_id, label: 'lp.wall.stepTask', params: { n: i + 1, total: qs.length }, key: qKey(q.sq_id) }))
      return stops
    }
    return []
  })
  const blockStopIndex = computed(() => blockStops.value.findIndex((s) => s.step === unitStep.value))

  // ---- the people board and the large QR ---------------------------------------------------------
  function setPeople(on: boolean, mode: 'groups' | 'all' = peopleMode.value) {
    if (on) {
      others('people')
      compareSq.value = null
    }
    peopleOn.value = on
    peopleMode.value = mode
    send('session://beamer_people', { show: on, mode })
  }
  const qrAllowed = computed(() => p.running.value && !p.discussionRound.value && !snap.join_closed)
  // A played question's results beside the running one on the wall (group phase).
  function toggleCompare(sqId: number) {
    if (compareSq.value === sqId) {
      compareSq.value = null
      send('session://beamer_compare', { sq_id: null })
      return
    }
    others('compare')
    compareSq.value = sqId
    send('session://beamer_compare', { sq_id: sqId })
  }
  function toggleLargeQr(on = !largeQr.value) {
    if (on && !qrAllowed.value) return
    largeQr.value = on
    send('session://beamer_qr_big', { on })
  }
  watch(qrAllowed, (ok) => {
    if (!ok && largeQr.value) toggleLargeQr(false)
  })

  // ---- scroll and zoom ------------------------------------------------------------------------
  const scroll = (dir: 1 | -1 | 0) => send('session://beamer_scroll', { dir })
  const zoom = (z: number, ax = 0.5, ay = 0.5) => send('session://beamer_zoom', { zoom: zoomStep(z), ax, ay })
  function fullView() {
    send('session://beamer_focus', { index: null })
    zoom(1)
    scroll(0)
  }

  function clearWall() {
    send('session://beamer_clear', {})
    compareSq.value = null
    takeReviewOff()
    answerShown.value = null
    send('session://beamer_answer', { text: null })
    scenarioKey.value = null
    peopleOn.value = false
    solutionOnBeamer.value = false
    send('session://beamer_solution', { show: false })
  }

  // ---- the wall's key and its text -------------------------------------------------------------
  const discussionKey = computed(() => {
    if (p.stationsOpen.value || (snap.standing_stations?.length ?? 0) > 0 || p.openBlock.value !== null || p.openSq.value !== null) return null
    if ('discussion_sq' in snap) return snap.discussion_sq ? dKey(snap.discussion_sq) : null
    const played = [...snap.playlist].reverse().find((e) => isPlayed(e.status))
    if (played && played.status === 'closed' && isFirstRound(snap.playlist, played.sq_id)) return dKey(played.sq_id)
    return null
  })
  const beamerKey = computed(() => {
    if (p.stationsOpen.value) return null
    if (p.openBlock.value !== null) return unitStep.value.startsWith('q') ? unitStep.value : cKey(p.openBlock.value)
    if (p.openSq.value !== null) return qKey(p.openSq.value)
    if (discussionKey.value) return discussionKey.value
    if (snap.closed_standing) return qKey(snap.closed_standing.sq_id as number)
    if (snap.revealed) return qKey(snap.revealed.sq_id as number)
    return null
  })
  const titleOf = (sq: number | null | undefined) => snap.playlist.find((e) => e.sq_id === sq)?.title ?? ''
  // The old value itself while equal: the line is decided afresh with every snapshot.
  const wandInfo = computed<ReturnType<typeof wallText>>((old) => {
    const stop = blockStops.value[blockStopIndex.value]
    const compare = compareSq.value !== null ? { sq_id: compareSq.value } : null
    const info = wallText(snap, {
      facts: {
        paused: p.paused.value,
        review: reviewKey.value,
        curatedAnswer: answerShown.value,
        clusterView: null,
        scenario: scenarioKey.value,
        compare,
        groupsView: peopleOn.value,
      },
      picked: p.picked.value,
      presenting: p.presenting.value,
      reviewKey: reviewKey.value,
      reviewTitle: reviewTitle.value,
      reviewSolution: reviewSolution.value,
      answerNamed: answerShown.value?.named ?? null,
      scenarioKey: scenarioKey.value,
      scenarioTitle: scenarioTitle.value,
      compareTitle: compare ? titleOf(compare.sq_id) : '',
      peopleMode: peopleMode.value,
      blockStep: stop ? p.hooks.t(stop.label, stop.params) : '—',
      solutionOnBeamer: solutionOnBeamer.value,
      discussionRound: p.discussionRound.value,
    })
    return reuseEqual(old, info)
  })

  // ---- events: start, the beamer's reports ----------------------------------------------------
  send('session://beamer_qr_big', { on: largeQr.value })
  send('session://beamer_qr', { top: !!qrTop.value })
  send('session://beamer_fit', { on: !!fit.value })
  send('session://beamer_wifiqr', { on: !!wifiQr.value })
  watch(qrTop, (v) => send('session://beamer_qr', { top: !!v }))
  watch(fit, (v) => send('session://beamer_fit', { on: !!v }))
  watch(wifiQr, (v) => send('session://beamer_wifiqr', { on: !!v }))
  let stopView: (() => void) | null = null
  try {
    stopView = listen('beamer://view', (e) => (view.value = beamerView(e.payload)))
    send('beamer://zustand_anfrage', null)
  } catch {
    /* no shell: nothing to listen to */
  }
  onScopeDispose(() => {
    stopView?.()
    if (reviewKey.value !== null) send('session://beamer_review', null)
  })

  return {
    afterUnitClosed,
    afterReveal,
    reviewKey,
    reviewTitle,
    reviewHasSolution,
    reviewSolution,
    showRecord,
    toggleReviewSolution,
    refreshReview,
    solutionOnBeamer,
    solutionTarget,
    toggleSolution,
    sendSolution,
    scenarioKey,
    toggleScenario,
    unitStep,
    setUnitStep,
    blockStops,
    blockStopIndex,
    compareSq,
    toggleCompare,
    peopleOn,
    peopleMode,
    setPeople,
    answerShown,
    others,
    anyOverlay,
    largeQr,
    qrAllowed,
    toggleLargeQr,
    view,
    scroll,
    zoom,
    fullView,
    clearWall,
    beamerKey,
    discussionKey,
    wandInfo,
    wallButton,
    pressWallButton,
    onWall,
    send,
    qrTop,
  }
}

export type Wall = ReturnType<typeof createWall>
