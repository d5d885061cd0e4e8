// The answer feed's state: which question it shows, its cards, the curation of answers for
// the wall, names released per card, the confidence summary, hand grades and exclusions.
import { computed, ref, watch } from 'vue'
import { usePref } from '../../prefs/usePrefs'
import { i18n } from '../../i18n'
import { answerText, feedCards, type Card, type TextTexts } from './feed'
import { isPlayed } from './rows'
import type { LivePage } from './useLivePage'
import type { PlaylistEntry } from '../../live/useLiveSession'
import type { Wall } from './useWall'
import { sessionConfidence, sessionExcludeAnswer, sessionGradeAnswer } from '@hallwerk/client/live'
import { questionGetLive } from '@hallwerk/client/questions'

type Rec = Record<string, any>

export function createFeed(p: LivePage, wall: Wall) {
  const snap = p.snapshot
  const namesDefault = usePref('session.feedNamesDefault')

  // The open question, else the selected played one, else the reveal target.
  const feedEntry = computed(() => {
    if (p.stationsOpen.value) return null
    if (p.openSq.value !== null) return snap.playlist.find((e) => e.sq_id === p.openSq.value) ?? null
    const sel = p.selectedSq.value
    if (sel && isPlayed(sel.status)) return sel
    return p.reveal.value
  })
  // The same entry as long as what the feed reads of it stands: every snapshot of a burst
  // brings the open question anew with its moved answer count.
  const feedSq = computed<PlaylistEntry | null>((old) => {
    const e = feedEntry.value
    return e && old && e.sq_id === old.sq_id && e.question_id === old.question_id && e.title === old.title && e.qtype === old.qtype && e.status === old.status ? old : e
  })
  const options = ref<Rec>({})
  watch(
    () => feedSq.value?.question_id,
    async (id) => {
      options.value = {}
      if (!id) return
      try {
        const row = await questionGetLive({ id })
        options.value = JSON.parse(row.options_json || '{}') ?? {}
      } catch {
        options.value = {}
      }
    },
    { immediate: true },
  )

  // A card that stands as it was keeps its object, so that its part of the page is not drawn
  // again when a batch brings other answers.
  // The list itself stays while every card does: a snapshot moves the participants with every
  // answer, and the feed need not be drawn again for that.
  let lastCards = new Map<string, Card>()
  const cards = computed<Card[]>((prev) => {
    const next = feedCards(p.model.answerFeed.value, feedSq.value?.sq_id ?? null, snap.participants ?? [])
    const kept = new Map<string, Card>()
    const out = next.map((c) => {
      const old = lastCards.get(c.key)
      const card = old && old.entry === c.entry && old.group === c.group && old.slot === c.slot ? old : c
      kept.set(c.key, card)
      return card
    })
    lastCards = kept
    return prev && prev.length === out.length && out.every((c, i) => c === prev[i]) ? prev : out
  })
  const locale = () => String(i18n.global.locale.value || 'de')
  // Answers never change once in: their text is made once per entry (and per option set,
  // which is read again when the question changes). Under a burst the cards redraw several
  // times a second.
  let texts = new WeakMap<object, string>()
  // The fixed words of the answers, looked up once per language rather than once per answer.
  let words: TextTexts | null = null
  watch([options, () => i18n.global.locale.value], () => {
    texts = new WeakMap()
    words = null
  })
  const textOf = (c: Card) => {
    let t = texts.get(c.entry)
    if (t === undefined) {
      words ??= {
        yes: p.hooks.t('lp.feed.yes'),
        no: p.hooks.t('lp.feed.no'),
        ok: p.hooks.t('lp.feed.ok'),
        ack: (label) => p.hooks.t('lp.feed.ack', { label }),
      }
      t = answerText(c.entry.payload, options.value, locale(), words)
      texts.set(c.entry, t)
    }
    return t
  }
  const labels = computed(() => new Map((snap.participants ?? []).map((x) => [x.client_id, x.label])))
  const labelOf = (c: Card) => labels.value.get(c.entry.client_id) || c.entry.label
  const excludedSet = computed(() => new Set((snap.excluded_answers ?? []).map((r) => `${r.sq_id}:${r.client_id}`)))
  const grades = computed(() => new Map((snap.graded ?? []).map((r) => [`${r.sq_id}:${r.client_id}`, r])))
  const excluded = (c: Card) => {
    const set = excludedSet.value
    return set.size > 0 && (set.has(`${c.entry.sq_id}:${c.entry.client_id}`) || (c.slot !== null && set.has(`${c.entry.sq_id}:${c.slot}`)))
  }
  const gradeOf = (c: Card) => {
    const map = grades.value
    if (!map.size) return null
    return map.get(`${c.entry.sq_id}:${c.entry.client_id}`) || (c.slot !== null ? map.get(`${c.entry.sq_id}:${c.slot}`) : undefined) || null
  }

  // Names released for the wall, the curated list, the card on the wall.
  const released = ref(new Set<string>())
  const curated = ref<string[]>([])
  const shownKey = ref<string | null>(null)
  const shownFile = ref<string | null>(null)
  watch(
    () => feedSq.value?.sq_id,
    () => {
      if (shownKey.value) takeOff()
      curated.value = []
    },
  )
  const byKey = computed(() => new Map(cards.value.map((c) => [c.key, c])))
  const wallLabel = (c: Card) => {
    if (!released.value.has(c.key)) return null
    return c.group !== null ? `${c.group} · ${labelOf(c)}` : labelOf(c)
  }
  function show(c: Card, file: string | null = null) {
    wall.others('answer')
    shownKey.value = c.key
    shownFile.value = file
    const i = curated.value.indexOf(c.key)
    const payload = (c.entry.payload ?? {}) as Rec
    wall.answerShown.value = { key: c.key, named: wallLabel(c) }
    wall.send('session://beamer_answer', {
      text: file ? '' : textOf(c),
      sketch: file ? null : payload.sketch ?? null,
      image: file,
      label: wallLabel(c),
      index: i >= 0 ? i + 1 : null,
      total: i >= 0 ? curated.value.length : null,
    })
  }
  function takeOff() {
    shownKey.value = null
    shownFile.value = null
    wall.answerShown.value = null
    wall.send('session://beamer_answer', { text: null })
  }
  watch(wall.answerShown, (a) => {
    if (!a) {
      shownKey.value = null
      shownFile.value = null
    }
  })
  const toggleShow = (c: Card) => (shownKey.value === c.key ? takeOff() : show(c))
  function toggleKeep(c: Card) {
    const i = curated.value.indexOf(c.key)
    if (i >= 0) curated.value.splice(i, 1)
    else curated.value.push(c.key)
  }
  function toggleName(c: Card) {
    const s = new Set(released.value)
    if (s.has(c.key)) s.delete(c.key)
    else s.add(c.key)
    released.value = s
    if (shownKey.value === c.key) show(c, shownFile.value)
  }
  const allNamed = computed(() => cards.value.length > 0 && cards.value.every((c) => released.value.has(c.key)))
  function toggleAllNames() {
    released.value = allNamed.value ? new Set() : new Set(cards.value.map((c) => c.key))
    const c = shownKey.value ? byKey.value.get(shownKey.value) : null
    if (c) show(c, shownFile.value)
  }
  function stepCurated(dir: 1 | -1) {
    const i = shownKey.value ? curated.value.indexOf(shownKey.value) : -1
    const k = curated.value[i + dir]
    const c = k ? byKey.value.get(k) : null
    if (c) show(c)
  }

  // Confidence per level, read while the question is closed or revealed.
  const confidence = ref<{ level: string; n: number; p: number | null }[]>([])
  watch(
    [() => feedSq.value?.sq_id, () => feedSq.value?.status, () => feedEntry.value?.answers],
    async ([sq, status]) => {
      if (!sq || !isPlayed(status) || !p.running.value) {
        if (confidence.value.length) confidence.value = []
        return
      }
      try {
        confidence.value = await sessionConfidence({ sqId: sq })
      } catch {
        confidence.value = []
      }
    },
    { immediate: true },
  )

  const grade = (c: Card, g: number | null, comment: string) =>
    p.run(sessionGradeAnswer({ sqId: c.entry.sq_id, clientId: c.entry.client_id, grade: g, comment }))
  const toggleExclude = (c: Card) => p.run(sessionExcludeAnswer({ sqId: c.entry.sq_id, clientId: c.entry.client_id, excluded: !excluded(c) }))

  return {
    feedSq,
    options,
    cards,
    textOf,
    labelOf,
    excluded,
    gradeOf,
    namesDefault,
    released,
    curated,
    shownKey,
    shownFile,
    show,
    takeOff,
    toggleShow,
    toggleKeep,
    toggleName,
    allNamed,
    toggleAllNames,
    stepCurated,
    confidence,
    grade,
    toggleExclude,
  }
}

export type Feed = ReturnType<typeof createFeed>
