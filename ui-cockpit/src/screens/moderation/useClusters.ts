// Answer groups of an open-answer question in the feed: the summary, the filter, the moves
// and the groups on the projector. The groups live in the session; every change is a command.
import { computed, ref, watch } from 'vue'
import { Dialog } from 'quasar'
import { belongsTo, type Card } from '../live/feed'
import type { LiveContext } from '../live/context'
import { cleanName, clusterSummary } from './model'
import { sessionClusterAnswer, sessionClusterRename } from '@hallwerk/client/live'

export function createClusters(p: LiveContext) {
  const snap = p.snapshot
  const t = p.hooks.t
  const sq = computed(() => (p.feed.feedSq.value?.qtype === 'open' ? p.feed.feedSq.value : null))
  const cards = computed(() => (sq.value ? p.feed.cards.value : []))
  const nameOf = (c: Card) => (snap.clusters ?? []).find((r) => belongsTo(r, c))?.name ?? ''
  const summary = computed(() => clusterSummary(cards.value.map(nameOf)))
  // null: every answer; '': answers without a group; else one group's name.
  const filter = ref<string | null>(null)
  const onWall = ref(false)

  const passes = (c: Card) => filter.value === null || nameOf(c) === filter.value
  const filtered = (list: readonly Card[]) => (sq.value && filter.value !== null ? list.filter(passes) : list)

  watch(
    () => p.feed.feedSq.value?.sq_id,
    () => {
      filter.value = null
      if (onWall.value) toggleWall(false)
    },
  )
  watch(summary, (s) => {
    if (filter.value === '' && !s.ungrouped) filter.value = null
    else if (filter.value && !s.groups.some((g) => g.name === filter.value)) filter.value = null
    if (onWall.value) sendWall()
  })

  function sendWall() {
    p.wall.send('session://beamer_clusters', { title: sq.value?.title ?? '', groups: summary.value.groups, ungrouped: summary.value.ungrouped })
  }
  function toggleWall(on = !onWall.value) {
    if (on) {
      p.wall.others(null)
      onWall.value = true
      sendWall()
    } else {
      onWall.value = false
      p.wall.send('session://beamer_clusters', { title: sq.value?.title ?? '', groups: null, ungrouped: 0 })
    }
  }

  const assign = (c: Card, name: string) => p.run(sessionClusterAnswer({ sqId: c.entry.sq_id, clientId: c.entry.client_id, name }))
  const prompt = (title: string, message: string, model: string) =>
    new Promise<string | null>((resolve) =>
      Dialog.create({
        title,
        message,
        prompt: { model, type: 'text', maxlength: 60, isValid: (v: string) => cleanName(v).length >= 1 && cleanName(v).length <= 60 },
        cancel: { label: t('mod.cancel'), flat: true, noCaps: true },
        ok: { noCaps: true, unelevated: true },
      })
        .onOk((v: string) => resolve(String(v ?? '')))
        .onCancel(() => resolve(null))
        .onDismiss(() => resolve(null)),
    )
  async function assignNew(c: Card) {
    const v = await prompt(t('mod.cluster.newTitle'), t('mod.cluster.newText'), '')
    if (v !== null && v.trim()) await assign(c, v.trim())
  }
  async function rename(old: string) {
    const v = await prompt(t('mod.cluster.renameTitle'), t('mod.cluster.renameText'), old)
    const name = v === null ? '' : cleanName(v)
    if (!name || name === old || !sq.value) return
    const ok = await p.run(sessionClusterRename({ sqId: sq.value.sq_id, old, new: name }).then(() => true))
    if (ok && filter.value === old) filter.value = name
  }

  return { sq, cards, nameOf, summary, filter, filtered, onWall, toggleWall, assign, assignNew, rename }
}

export type Clusters = ReturnType<typeof createClusters>
