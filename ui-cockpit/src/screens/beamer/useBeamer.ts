// The beamer page's model: the session snapshot, the lecturer's direction, the join
// information and the viewport. The real beamer drives the join polls and reports its view;
// a mirror (the same page in a frame) takes the real beamer's state and follows its reports.
import { computed, nextTick, onBeforeUnmount, onMounted, reactive, ref, shallowRef, watch, type Ref } from 'vue'
import type { CurrentSession, PickedEvent, QuestionOpen } from '@hallwerk/bridge'
import { emit, hasShell } from '@hallwerk/ui-common/shell'
import type { ResultRecord } from '../../results/chart'
import { renderMarkdown, renderUserMarkdown } from '@hallwerk/ui-common/renderMarkdown'
import { sketchSvg } from '../../results/sketch'
import { readPref } from '../../prefs/usePrefs'
import { i18n, catalogues } from '../../i18n'
import { expectedAnswers, useLiveSession } from '../../live/useLiveSession'
import { applyQuestionLang } from '../../live/qlang'
import { listenLive } from '../../live/spiegelAbos'
import { applyDirection, clearOverlays, initialZustand, JOIN_KEYS, pickKeys, resetDisplay, takeZustand, ZUSTAND_KEYS, type Zustand } from './zustand'
import { cornerContext, createCountdowns, discussionEntry, pickView, serverStamp, stationsOf, wallLocale } from './views'
import { asksSsid, joinRoute, wifiJoinText } from './wifi'
import { clampZoom, focusSelector } from './wand'
import { anchorPoint, effectiveScale, fitFactor, focusScale, fraction, numberOr0, pages, scrollForAnchor, zoomAnchor, type BeamerView } from './viewport'
import { parentTakt, TAKT_MS } from './takt'
import { asResult } from './result'
import { wallOptions } from './render'
import { participantList } from '@hallwerk/client/participants'
import { qrSvgFor } from '@hallwerk/client/samples'
import { wifiSsid } from '@hallwerk/client/services'
import { sessionCurrent } from '@hallwerk/client/sessions'

type Rec = Record<string, unknown>

const DIRECTION = [
  'session://beamer_review', 'session://beamer_solution', 'session://beamer_answer', 'session://beamer_clusters',
  'session://beamer_scenario', 'session://beamer_unit', 'session://beamer_fit', 'session://beamer_qr',
  'session://beamer_wifiqr', 'session://beamer_groups', 'session://beamer_groups_show', 'session://beamer_compare',
  'session://beamer_people', 'session://beamer_clear', 'session://pause', 'session://plenum',
]

const send = (event: string, payload: unknown) => {
  try {
    emit(event, payload)
  } catch {
    /* nobody to tell */
  }
}

export function useBeamer(spiegel: boolean) {
  const live = useLiveSession()
  const s = live.snapshot
  const z = reactive(
    initialZustand({
      fit: !!readPref('session.beamerFitDefault'),
      qrTop: !!readPref('session.beamerQrTopDefault'),
      wifiQr: !!readPref('session.beamerWifiQrDefault'),
    }),
  ) as Zustand
  const picked = ref('')
  let pickedTimer: ReturnType<typeof setTimeout> | null = null
  const bigQr = ref(false)
  const running = ref(false)
  const courseNames = shallowRef<string[] | null>(null)
  const infoQr = ref('')
  const hasState = ref(false)
  const now = ref(Date.now())
  const offset = ref(0)
  const countdowns = createCountdowns()
  const stops: (() => void)[] = []
  let ended = false
  const startLocale = i18n.global.locale.value

  // ---- the views -------------------------------------------------------------------------------
  const view = computed(() => pickView(s, z, picked.value))
  const corner = computed(() => cornerContext(s, z, picked.value))
  const discussion = computed(() => discussionEntry(s))
  const shownQuestion = computed<QuestionOpen | null>(() => s.active ?? s.closed_standing ?? null)
  const result = computed<ResultRecord | null>(() => {
    const r = z.review ?? s.revealed ?? null
    return r ? asResult(r) : null
  })
  const stations = computed(() => stationsOf(s))
  const joinShown = computed(() => !s.beamer_only && !s.join_closed && !!z.qr)
  const cornerQr = computed(() => joinShown.value && corner.value !== null)
  const bigQrShown = computed(() => bigQr.value && joinShown.value)
  const cornerSsid = computed(() => (z.isRelay && !z.saalQr ? '' : z.wifiSsid || z.wlanQrSsid))
  const expected = (sqId: number) => expectedAnswers(s, sqId)
  const entryOf = (sqId: number | undefined) => s.playlist?.find((e) => e.sq_id === sqId)

  // ---- countdowns ------------------------------------------------------------------------------
  const ring = computed(() => {
    const c = corner.value
    const t = now.value
    if (c === 'stations') {
      const first = (s.stations ?? [])[0]
      return first ? countdowns.read('s' + (first.sq_id ?? first.complex_id), first.deadline_ms, t, offset.value) : null
    }
    // The corner names a unit or a question only while the snapshot holds it.
    const u = s.active_unit
    if (c === 'unit' && u) return countdowns.read('u' + u.complex_id, u.deadline_ms, t, offset.value)
    const a = s.active
    if (c === 'question' && a) return countdowns.read('q' + a.sq_id, a.deadline_ms, t, offset.value)
    return null
  })
  // Titles and the body keep clear of the ring and of a corner QR at the top.
  const qrAtTop = computed(() => cornerQr.value && z.qrTop)
  const titlePad = computed(() => {
    const two = !!z.saalQr
    let pad = 0
    if (qrAtTop.value) pad = ring.value ? (two ? 41 : 34) : two ? 26 : 19
    else if (ring.value) pad = 15
    return pad ? { paddingRight: pad + 'vmin' } : {}
  })
  const bodyPad = computed(() => (qrAtTop.value ? { paddingRight: (z.saalQr ? 26 : 19) + 'vmin' } : {}))
  const ringShift = computed(() => (qrAtTop.value ? (z.saalQr ? 24 : 17) : 0))
  watch(
    () => serverStamp(s),
    (stamp) => {
      if (typeof stamp === 'number') offset.value = stamp - Date.now()
    },
  )

  // ---- language --------------------------------------------------------------------------------
  watch(
    () => s.question_lang,
    (lang) => {
      const code = wallLocale(lang, Object.keys(catalogues), startLocale)
      i18n.global.locale.value = code
      globalThis.document?.documentElement.setAttribute('lang', code)
    },
    { immediate: true },
  )

  // ---- direction -------------------------------------------------------------------------------
  const renderers = {
    markdown: (md: string) => renderMarkdown(md),
    userMarkdown: (md: string) => renderUserMarkdown(md),
    sketch: (v: unknown) => {
      try {
        return sketchSvg(v as never) ?? ''
      } catch {
        return ''
      }
    },
    localise: (rec: Rec) => applyQuestionLang(rec, (typeof rec.lang === 'string' ? rec.lang : '') || s.question_lang || ''),
  }
  function onPicked(label: unknown) {
    const l = typeof label === 'string' ? label : ''
    if (pickedTimer) clearTimeout(pickedTimer)
    picked.value = l
    pickedTimer = l ? setTimeout(() => (picked.value = ''), 5000) : null
  }

  const keep = (p: Promise<() => void>) => p.then((stop) => (ended ? stop() : stops.push(stop))).catch(() => {})
  function subscribe() {
    for (const ev of DIRECTION) void keep(listenLive(ev, (e) => applyDirection(z, ev, e.payload, renderers)))
    void keep(listenLive<PickedEvent | null>('session://picked', (e) => onPicked(e.payload?.label)))
    void keep(listenLive<Rec>('session://beamer_qr_big', (e) => (bigQr.value = !!e.payload?.on)))
    void keep(listenLive<Rec>('session://beamer_scroll', (e) => scrollBy(numberOr0(e.payload?.dir))))
    void keep(listenLive<Rec>('session://beamer_pan', (e) => pan(numberOr0(e.payload?.dx), numberOr0(e.payload?.dy))))
    void keep(
      listenLive<Rec>('session://beamer_zoom', (e) => {
        const a = zoomAnchor(e.payload)
        void zoomTo(typeof e.payload?.zoom === 'number' ? e.payload.zoom : 1, a.ax, a.ay)
      }),
    )
    void keep(listenLive<Rec>('session://beamer_focus', (e) => void focusOn(typeof e.payload?.index === 'number' ? e.payload.index : null)))
    if (spiegel) {
      void keep(listenLive<BeamerView>('beamer://view', (e) => void followView(e.payload)))
      void (async () => {
        await keep(
          listenLive('beamer://zustand', (e) => {
            hasState.value = true
            const later = takeZustand(z, e.payload)
            if ('showSolution' in later) void nextTick(() => (z.showSolution = !!later.showSolution))
          }),
        )
        if (ended) return
        send('beamer://zustand_anfrage', null)
        const t = setTimeout(() => {
          if (!hasState.value) void fetchJoin(true)
        }, 1500)
        stops.push(() => clearTimeout(t))
      })()
    } else {
      void keep(
        listenLive('beamer://zustand_anfrage', () => {
          send('beamer://zustand', pickKeys(z, ZUSTAND_KEYS))
          lastReport = ''
          report()
        }),
      )
    }
  }

  // ---- join information ------------------------------------------------------------------------
  let lastWifiText = ''
  async function fetchJoin(withCourse: boolean): Promise<void> {
    let cur: CurrentSession | null = null
    try {
      cur = (await sessionCurrent()) ?? null
    } catch {
      cur = null
    }
    running.value = cur !== null
    z.qr = cur?.qr_svg ?? ''
    z.joinUrl = cur?.join_url ?? ''
    z.saalQr = cur?.saal_qr_svg ?? ''
    z.saalUrl = cur?.saal_url ?? ''
    z.isRelay = !!cur?.relay
    if (withCourse) z.beamerCourseId = cur?.course_id ?? null
  }
  async function wifiSteps(): Promise<void> {
    const route = joinRoute({
      running: running.value,
      isRelay: z.isRelay,
      saalQr: z.saalQr,
      session: readPref('conn.session') as Rec | null,
      mode: String(readPref('conn.mode') ?? ''),
      wlan: (m) => readPref(`conn.wlan.${m}` as never) as Rec | null,
    })
    if (asksSsid(route.mode)) {
      try {
        const r = await wifiSsid()
        z.wifiSsid = r?.status === 'ok' ? String(r.ssid ?? '') : ''
      } catch {
        /* keeps the name it had */
      }
    } else z.wifiSsid = ''
    const join = wifiJoinText(route, z.wifiSsid)
    if (!join) {
      z.wlanQr = ''
      z.wlanQrSsid = ''
      lastWifiText = ''
      return
    }
    z.wlanQrSsid = join.ssid
    if (join.text === lastWifiText) return
    lastWifiText = join.text
    try {
      z.wlanQr = String((await qrSvgFor({ data: join.text })) ?? '')
    } catch {
      z.wlanQr = ''
    }
  }
  async function poll(withCourse: boolean) {
    await fetchJoin(withCourse)
    await wifiSteps()
  }
  if (!spiegel) {
    watch(
      () => JOIN_KEYS.map((k) => z[k]),
      () => send('beamer://zustand', pickKeys(z, JOIN_KEYS)),
    )
  }

  // The information question's link as a QR code.
  const infoLink = computed(() => {
    const q = z.review ?? (view.value === 'question' ? shownQuestion.value : null)
    if (!q || q.qtype !== 'info') return null
    const o = wallOptions(q.options)
    const url = String(o.url ?? '').trim()
    return url ? { url, label: String(o.url_label ?? '').trim(), shown: url.replace(/^mailto:/i, '') } : null
  })
  watch(
    () => infoLink.value?.url ?? '',
    async (url) => {
      infoQr.value = ''
      if (!url) return
      try {
        const svg = String((await qrSvgFor({ data: url })) ?? '')
        if (infoLink.value?.url === url) infoQr.value = svg
      } catch {
        /* no code then */
      }
    },
  )

  // The course's members for the participant board, once.
  watch(
    () => view.value === 'board' && (z.peopleMode === 'all' || !s.group_phase) && z.beamerCourseId !== null && courseNames.value === null,
    async (load) => {
      if (!load || z.beamerCourseId === null) return
      courseNames.value = []
      try {
        const rows = await participantList({ courseId: z.beamerCourseId })
        courseNames.value = rows.filter((r) => r.active !== false).map((r) => String(r.display_name ?? ''))
      } catch {
        /* the board shows who is connected */
      }
    },
  )

  // ---- resets ----------------------------------------------------------------------------------
  watch(
    () => [s.active?.sq_id ?? null, s.active_unit?.complex_id ?? null, s.stations?.length ?? 0] as const,
    (cur, old) => {
      const present = cur[0] !== null || cur[1] !== null || cur[2] > 0
      if (present && (cur[0] !== old[0] || cur[1] !== old[1] || cur[2] !== old[2])) clearOverlays(z)
    },
  )
  function resetAll() {
    onPicked('')
    resetDisplay(z)
    courseNames.value = null
  }
  watch(
    () => s.phase,
    (ph) => {
      if (ph === 'ended') resetAll()
    },
  )
  watch(
    () => s.join_code,
    (code, old) => {
      if (old) resetAll()
      if (!spiegel) void poll(true)
      else if (!hasState.value) void fetchJoin(true)
    },
  )
  watch(
    () => (result.value ? (z.review ? 'r' : 'v') + String(result.value.sq_id ?? '') : ''),
    (k, old) => {
      if (k !== old && old) z.showSolution = false
    },
  )
  watch(
    () => s.active_unit?.complex_id ?? null,
    (id, old) => {
      if (id !== null && id !== old) {
        z.unitMode = 'preamble'
        z.unitQuestionSq = null
      }
    },
  )

  // ---- the viewport ----------------------------------------------------------------------------
  const container = ref<HTMLElement | null>(null)
  const stageView = ref<HTMLElement | null>(null)
  const natural = reactive({ w: 0, h: 0 })
  const zoom = ref(1)
  const focused = ref<number | null>(null)
  const focusCopy = ref('')
  const focusK = ref(1)
  const focusBox = ref<HTMLElement | null>(null)
  const page = reactive({ part: 1, parts: 1, more: false })
  let lastReport = ''
  const winH = () => globalThis.innerHeight || 0
  const winW = () => globalThis.innerWidth || 0
  const fit = computed(() => fitFactor(z.fitContent, zoom.value, natural.h, winHRef.value))
  const winHRef = ref(winH())
  const scale = computed(() => effectiveScale(zoom.value, fit.value))
  const frameStyle = computed(() =>
    scale.value !== 1 && natural.w
      ? { width: natural.w * scale.value + 'px', height: natural.h * scale.value + 'px', margin: '0 auto', overflow: 'hidden' }
      : {},
  )
  const stageStyle = computed(() =>
    scale.value !== 1 && natural.w ? { width: natural.w + 'px', transform: `scale(${scale.value})`, transformOrigin: '0 0' } : {},
  )

  function measure() {
    const el = stageView.value
    if (!el) return
    winHRef.value = winH()
    const h = el.scrollHeight
    const w = container.value?.clientWidth || winW()
    if (h !== natural.h) natural.h = h
    if (w !== natural.w) natural.w = w
    updateParts()
  }
  function updateParts() {
    const c = container.value
    if (!c) return
    const visible = c.clientHeight || winH()
    const p = pages(c.scrollHeight, visible, c.scrollTop)
    page.part = p.part
    page.parts = p.parts
    page.more = p.more
    report()
  }
  function report() {
    if (spiegel) return
    const c = container.value
    const visible = c?.clientHeight || winH()
    const range = c ? Math.max(0, c.scrollHeight - visible) : 0
    const hRange = c ? Math.max(0, c.scrollWidth - c.clientWidth) : 0
    const v: BeamerView = {
      part: page.part,
      parts: page.parts,
      top: fraction(c?.scrollTop ?? 0, range),
      left: fraction(c?.scrollLeft ?? 0, hRange),
      zoom: zoom.value,
      focus: focused.value,
      fitNeeded: natural.h > winH() + 2,
      cornerQr: cornerQr.value,
      wlanQr: !!z.wlanQr,
      w: winW(),
      h: winH(),
    }
    const text = JSON.stringify(v)
    if (text === lastReport) return
    lastReport = text
    send('beamer://view', v)
  }
  watch([cornerQr, () => !!z.wlanQr], () => report())

  function scrollBy(dir: number) {
    const c = container.value
    if (!c) return
    if (dir === 0) c.scrollTo({ top: 0, left: 0 })
    else c.scrollTop += dir * 0.85 * (c.clientHeight || winH())
    updateParts()
  }
  function pan(dx: number, dy: number) {
    const c = container.value
    if (!c) return
    c.scrollLeft += dx * c.clientWidth
    c.scrollTop += dy * c.clientHeight
    updateParts()
  }
  async function zoomTo(target: number, ax = 0.5, ay = 0.5) {
    const zz = clampZoom(target)
    const c = container.value
    if (zz === zoom.value || !c) return
    const px = anchorPoint(c.scrollLeft, c.clientWidth, ax, c.scrollWidth)
    const py = anchorPoint(c.scrollTop, c.clientHeight, ay, c.scrollHeight)
    zoom.value = zz
    await nextTick()
    measure()
    await nextTick()
    c.scrollLeft = scrollForAnchor(px, c.scrollWidth, c.clientWidth, ax)
    c.scrollTop = scrollForAnchor(py, c.scrollHeight, c.clientHeight, ay)
    updateParts()
  }
  async function focusOn(index: number | null) {
    const matches = index === null ? [] : Array.from(globalThis.document?.querySelectorAll(focusSelector) ?? [])
    const el = index !== null && index >= 0 ? (matches[index] as HTMLElement | undefined) : undefined
    focused.value = el ? index : null
    focusCopy.value = el ? el.outerHTML : ''
    focusK.value = 1
    if (el) {
      await nextTick()
      const box = focusBox.value
      if (box) focusK.value = focusScale(winW(), winH(), box.offsetWidth, box.offsetHeight)
    }
    updateParts()
  }
  async function followView(v: Partial<BeamerView> | null) {
    if (!v) return
    if (typeof v.zoom === 'number' && clampZoom(v.zoom) !== zoom.value) await zoomTo(v.zoom)
    const f = typeof v.focus === 'number' ? v.focus : null
    if (f !== focused.value) await focusOn(f)
    const c = container.value
    if (!c) return
    c.scrollTop = numberOr0(v.top) * Math.max(0, c.scrollHeight - c.clientHeight)
    c.scrollLeft = numberOr0(v.left) * Math.max(0, c.scrollWidth - c.clientWidth)
    updateParts()
  }

  // New content: back to the whole page.
  const contentKey = computed(() =>
    JSON.stringify([
      s.active?.sq_id ?? null,
      s.revealed?.sq_id ?? null,
      s.active_unit?.complex_id ?? null,
      z.unitMode,
      z.unitQuestionSq,
      z.review ? z.review.sq_id ?? z.review.id ?? 1 : null,
      picked.value,
      z.groupsView,
      z.compare?.sq_id ?? null,
      !!z.curatedAnswer,
      !!z.clusterView,
      !!z.scenario,
    ]),
  )
  watch(contentKey, async () => {
    await nextTick()
    if (focused.value !== null) await focusOn(null)
    if (zoom.value !== 1) {
      zoom.value = 1
      await nextTick()
    }
    container.value?.scrollTo({ top: 0, left: 0 })
    measure()
  })
  watch(
    () => z.fitContent,
    async () => {
      await nextTick()
      measure()
    },
  )
  // The solution turned on: in its own layout from the top, else with its start in view.
  watch(
    () => z.showSolution,
    async (on) => {
      if (!on) return
      await nextTick()
      const c = container.value
      const box = c?.querySelector('.hw-b-solution') as HTMLElement | null
      if (!c || !box) return
      if (c.querySelector('.hw-b-result--side')) c.scrollTo({ top: 0 })
      else c.scrollTop = box.getBoundingClientRect().top - c.getBoundingClientRect().top + c.scrollTop - 0.1 * winH()
      updateParts()
    },
  )

  // ---- lifecycle -------------------------------------------------------------------------------
  let resizeObs: ResizeObserver | null = null
  const onLoad = (e: Event) => {
    if ((e.target as Element)?.tagName === 'IMG') measure()
  }
  const onResize = () => measure()
  watch(stageView, (el) => {
    resizeObs?.disconnect()
    if (el && typeof ResizeObserver !== 'undefined') {
      resizeObs = resizeObs ?? new ResizeObserver(() => measure())
      resizeObs.observe(el)
    }
  })
  let pollTimer: ReturnType<typeof setInterval> | null = null
  let tickTimer: ReturnType<typeof setInterval> | null = null
  onMounted(() => {
    subscribe()
    if (hasShell() && !spiegel) {
      void poll(true)
      pollTimer = setInterval(() => void poll(false), 5000)
    }
    if (spiegel) {
      const takt = parentTakt()
      if (takt) {
        const off = takt.abonniere(() => (now.value = Date.now()))
        stops.push(off)
        globalThis.addEventListener?.('pagehide', off)
      }
    } else tickTimer = setInterval(() => (now.value = Date.now()), TAKT_MS)
    globalThis.addEventListener?.('resize', onResize)
    globalThis.addEventListener?.('load', onLoad, true)
    void globalThis.document?.fonts?.ready.then(() => measure())
    measure()
  })
  onBeforeUnmount(() => {
    ended = true
    for (const stop of stops.splice(0)) stop()
    if (pollTimer) clearInterval(pollTimer)
    if (tickTimer) clearInterval(tickTimer)
    if (pickedTimer) clearTimeout(pickedTimer)
    globalThis.removeEventListener?.('resize', onResize)
    globalThis.removeEventListener?.('load', onLoad, true)
    resizeObs?.disconnect()
  })

  return {
    s,
    z,
    spiegel,
    picked,
    bigQrShown,
    running,
    courseNames,
    infoQr,
    infoLink,
    view,
    corner,
    discussion,
    shownQuestion,
    result,
    stations,
    joinShown,
    cornerQr,
    cornerSsid,
    ring,
    ringShift,
    titlePad,
    bodyPad,
    expected,
    entryOf,
    container,
    stageView,
    focusBox,
    frameStyle,
    stageStyle,
    focused,
    focusCopy,
    focusK,
    page,
    measure,
    updateParts,
    zoom,
  }
}

export type Beamer = ReturnType<typeof useBeamer>
export type { Ref }
