// The session-wide controls: pause and presenting, the question language, joining and review,
// suspending and ending, the picked name, the relay, the phone remote and the one-second clock.
import { computed, onScopeDispose, ref, watch } from 'vue'
import { expectedAnswers, startSteuerung } from '../../live/useLiveSession'
import { contentLangCodes } from '../../shared/useContentLang'
import { nextLanguage } from './status'
import { sessionCloseStations, sessionCloseUnit, sessionExcludeQuestion, sessionSetBeamerOnly, sessionSetJoinClosed, sessionSetReview } from '@hallwerk/client/live'
import { fernStand, fernStatus } from '@hallwerk/client/services'
import { sessionCurrent, sessionDismissDiscussion, sessionPause, sessionPodium, sessionSetQuestionLang } from '@hallwerk/client/sessions'
import { sessionSuspend } from '@hallwerk/client/suspend'
import type { LiveCore } from './core'
import type { LiveRows } from './useLiveRows'
import type { Steering } from './useSteering'
import type { LiveTimer } from './useLiveTimer'

export function useLiveControls(x: { core: LiveCore; rows: LiveRows; steer: Steering; timer: LiveTimer }) {
  const c = x.core
  const r = x.rows
  const s = x.steer
  const tm = x.timer
  const { model, snap, hooks, fail, run } = c
  const {
    current, nodeInfo, nodeInfoAt, treeLoaded, discussionRound, questionLang, paused, presenting, running, sessionId,
    probe, loadNodeInfo, rows, selectedKey, selectedRow, locField, selectedGhost, stationsOpen, openBlock, openSq,
    somethingOpen, nav
  } = r
  const { steerMode, marks, startRandom, reveal, action } = s
  const { now } = tm
  // ---- pause, presenting, language, joining ---------------------------------------------------
  const presentingBusy = ref(false)
  async function setPause(p: boolean, talk: boolean) {
    try {
      await sessionPause({ paused: p, talk })
    } catch (e) {
      fail(e)
      return false
    }
    paused.value = p
    presenting.value = p && talk
    if (nodeInfo.value) {
      try {
        current.value = (await sessionCurrent()) ?? current.value
      } catch {
        /* keep what we had */
      }
      await loadNodeInfo()
    }
    return true
  }
  async function togglePresenting() {
    if (presenting.value) return setPause(false, true)
    presentingBusy.value = true
    try {
      if (stationsOpen.value) await run(sessionCloseStations())
      if (openBlock.value !== null) await run(sessionCloseUnit({ complexId: openBlock.value }))
      if (openSq.value !== null) await run(model.closeQuestion(openSq.value))
      await run(sessionDismissDiscussion())
      await setPause(true, true)
    } finally {
      presentingBusy.value = false
    }
  }
  // Opening something ends a pause.
  watch(somethingOpen, (o) => {
    if (o && paused.value && !presentingBusy.value) void setPause(false, presenting.value)
  })

  const langBusy = ref(false)
  async function cycleLanguage() {
    const nextLang = nextLanguage(questionLang.value, contentLangCodes())
    langBusy.value = true
    try {
      await sessionSetQuestionLang({ lang: nextLang })
      questionLang.value = nextLang
    } catch (e) {
      fail(e)
    } finally {
      langBusy.value = false
    }
  }
  watch(
    () => snap.question_lang,
    (l) => {
      if (l && l !== questionLang.value) questionLang.value = l
    },
  )
  watch(questionLang, () => void loadNodeInfo())

  async function toggleDiscussionRound() {
    const on = !discussionRound.value
    if (await run(sessionSetBeamerOnly({ on }).then(() => true))) discussionRound.value = on
  }
  const toggleJoin = () => run(sessionSetJoinClosed({ closed: !snap.join_closed }))
  const toggleReview = () => run(sessionSetReview({ on: !snap.review }))
  async function podium(show: boolean, names: boolean) {
    const r = await run(sessionPodium({ show, names }))
    if (show && r !== undefined && !(r?.places?.length ?? 0)) hooks.notify({ type: 'warning', message: hooks.t('lp.status.podiumEmpty') })
  }
  const excludeQuestion = (sqId: number, excluded: boolean) => run(sessionExcludeQuestion({ sqId, excluded }))

  async function suspend() {
    const ok = await hooks.confirm({
      title: hooks.t('lp.status.suspendTitle'),
      message: hooks.t('lp.status.suspendText'),
      ok: hooks.t('lp.status.suspend'),
      cancel: hooks.t('lp.status.cancel'),
      color: 'warning',
    })
    if (!ok) return
    if (await run(sessionSuspend().then(() => true))) {
      current.value = null
      hooks.back()
    }
  }
  async function end() {
    const wasProbe = probe.value
    const id = sessionId.value
    const ok = await hooks.confirm({
      title: hooks.t(wasProbe ? 'lp.status.endProbeTitle' : 'lp.status.endTitle'),
      message: wasProbe ? hooks.t('lp.status.endProbeText') : undefined,
      ok: hooks.t(wasProbe ? 'lp.status.endDiscard' : 'lp.status.end'),
      cancel: hooks.t('lp.status.cancel'),
      color: 'negative',
    })
    if (!ok) return
    if (!(await run(model.end().then(() => true)))) return
    picked.value = ''
    current.value = null
    hooks.back()
    if (!wasProbe && id !== null)
      hooks.notify({
        type: 'positive',
        message: hooks.t('lp.status.ended'),
        timeout: 10_000,
        actions: [{ label: hooks.t('lp.status.openAnalysis'), color: 'white', handler: () => hooks.go('/cockpit/archive', { session: String(id) }) }],
      })
  }

  // ---- picked name, relay ---------------------------------------------------------------------
  const picked = ref('')
  let pickedTimer: ReturnType<typeof setTimeout> | null = null
  function onPicked(label: string) {
    picked.value = label
    if (pickedTimer) clearTimeout(pickedTimer)
    pickedTimer = setTimeout(() => (picked.value = ''), 5000)
  }
  watch(
    () => snap.phase,
    (ph) => {
      if (ph === 'ended') picked.value = ''
    },
  )
  const relayLost = ref(false)
  const relayReason = ref<string | null>(null)
  function onRelay(connected: boolean, reason: string | null) {
    const wasLost = relayLost.value
    if (reason === 'replaced' && relayReason.value !== 'replaced')
      hooks.notify({ type: 'warning', message: hooks.t('lp.status.relayReplaced'), caption: hooks.t('lp.status.relayReplacedTip'), timeout: 0, actions: [{ icon: 'close', color: 'white' }] })
    if (wasLost && connected) hooks.notify({ type: 'positive', message: hooks.t('lp.status.relayRestored') })
    relayLost.value = !connected
    relayReason.value = reason
  }

  // ---- the phone remote ---------------------------------------------------------------------
  // Active while a phone is logged in (or its login code is open); every change of what the
  // remote should show is pushed to it.
  const remoteActive = ref(false)
  async function readRemote() {
    try {
      const st = await fernStatus()
      remoteActive.value = st.angemeldet || st.code_offen
    } catch {
      remoteActive.value = false
    }
  }
  watch(running, (r) => {
    if (!r) remoteActive.value = false
  })
  const remoteState = computed(() => {
    if (!running.value) return { session: false }
    const list = nav.value
    const i = list.findIndex((r) => r.key === selectedKey.value)
    const a = action.value
    const open = openSq.value !== null ? snap.playlist.find((e) => e.sq_id === openSq.value) : null
    return {
      session: true,
      titel: selectedRow.value?.title ?? (selectedGhost.value ? locField(selectedGhost.value.title, selectedGhost.value.titles_json, 'title', questionLang.value) : ''),
      position: i >= 0 ? hooks.t('lp.remote.position', { n: i + 1, m: list.length }) : '',
      haupt: a ? hooks.t(a.label) : '',
      hauptAus: !a || a.disabled,
      vor: i >= 0 ? i < list.length - 1 : list.length > 0,
      zurueck: i > 0,
      aufloesen: !!reveal.value,
      offen: open?.title ?? '',
      antworten: open ? open.answers : null,
      teilnehmende: open ? expectedAnswers(snap, open.sq_id) : null,
    }
  })
  // Worked out only while a remote listens: without one a snapshot costs it nothing.
  let lastRemote = ''
  watch(
    () => (remoteActive.value ? JSON.stringify(remoteState.value) : ''),
    (json) => {
      if (!json || json === lastRemote) return
      lastRemote = json
      fernStand({ stand: JSON.parse(json) }).catch(() => {})
    },
  )

  // ---- the start dialog's steering, used once both the session and the tree are known -------
  watch(
    () => [rows.value.length, treeLoaded.value] as const,
    () => {
      const v = startSteuerung.vorgabe
      if (!v || !rows.value.length || !treeLoaded.value) return
      startSteuerung.vorgabe = null
      // Bookmarks in the order the start dialog gave, without repeats.
      const keys: string[] = []
      for (const id of v.itemIds) {
        const r = rows.value.find((x) => !x.sub && x.kind !== 'd' && x.status === 'queued' && x.sqs.some((e) => e.playlist_item_id === id))
        if (r && !keys.includes(r.key)) keys.push(r.key)
      }
      if (v.mode === 'random') startRandom({ name: v.name, limit: v.limit, keys: null, itemIds: [...v.itemIds] })
      else if (keys.length) {
        marks.value = keys
        steerMode.value = 'marks'
      }
    },
  )

  // ---- the one-second clock -----------------------------------------------------------------
  const tick = setInterval(() => (now.value = Date.now()), 1000)
  onScopeDispose(() => {
    clearInterval(tick)
    if (pickedTimer) clearTimeout(pickedTimer)
  })

  const elapsedS = computed(() => {
    const base = nodeInfo.value?.time_s ?? 0
    return paused.value ? base : base + Math.max(0, (now.value - nodeInfoAt.value) / 1000)
  })
  const expected = computed(() => (openSq.value !== null ? expectedAnswers(snap, openSq.value) : 0))
  const openAnswers = computed(() => snap.playlist.find((e) => e.sq_id === openSq.value)?.answers ?? 0)


  return {
    presentingBusy, setPause, togglePresenting, langBusy, cycleLanguage, toggleDiscussionRound, toggleJoin,
    toggleReview, podium, excludeQuestion, suspend, end, picked, onPicked, relayLost, relayReason, onRelay,
    remoteActive, readRemote, remoteState, elapsedS, expected, openAnswers
  }
}
export type LiveControls = ReturnType<typeof useLiveControls>
