// A session without preparation on a new playlist named by the date, and "ask now": one
// question through today's spontaneous playlist and its start dialog.
import { ref } from 'vue'
import { useRouter } from 'vue-router'
import { i18n } from '../../i18n'
import { usePref } from '../../prefs/usePrefs'
import { intlLocale } from '../../shared/datetime'
import { uiLocale } from '../../shared/uiLocale'
import { useConnectionMode } from '../connection/useConnectionMode'
import { fail, info } from './notify'
import { playlistAddQuestions, playlistCreate, playlistDelete, playlistRoots, playlistTree, playlistUsedItems } from '@hallwerk/client/playlists'
import { sessionCurrent, sessionPrepare } from '@hallwerk/client/sessions'
import './messages'

const t = (key: string, named?: Record<string, unknown>) => (i18n.global.t as (k: string, n?: object) => string)(key, named ?? {})

export const spontaneousName = (now: Date = new Date()): string =>
  t('pl.spontaneousName', { date: new Intl.DateTimeFormat(intlLocale(uiLocale()), { dateStyle: 'short' }).format(now) })

const MODE_TEXT: Record<string, string> = { anonymous: 'pl.modeAnonymous', pseudonym: 'pl.modePseudonym', named: 'pl.modeNamed' }

export function useSpontan() {
  const router = useRouter()
  const laeuft = ref(false)
  const selectedRoot = usePref('playlists.selectedRoot')
  const joinPref = usePref('playlists.joinMode')
  const reviewDefault = usePref('session.reviewDefault')
  const followupDefault = usePref('session.followupDefault')
  const questionLang = usePref('playlists.questionLang')
  const { wegFuerSession } = useConnectionMode()

  async function running(): Promise<boolean> {
    if ((await sessionCurrent()) !== null) {
      fail({ message: t('pl.sessionRunning') })
      return true
    }
    return false
  }

  async function spontaneSession(): Promise<void> {
    if (laeuft.value) return
    laeuft.value = true
    let created: number | null = null
    try {
      if (await running()) return
      created = await playlistCreate({ parentId: null, name: spontaneousName() })
      selectedRoot.value = created
      // Without a course there is no list to check names against.
      const joinMode = joinPref.value === 'verified' ? 'named' : joinPref.value
      const { relayUrl, saal } = wegFuerSession()
      await sessionPrepare({
        courseId: null,
        joinMode,
        questionIds: [],
        peerInstructionIds: [],
        relayUrl,
        saal,
        beamerOnly: false,
        playlistId: created,
        playlistItemIds: [],
        allowEmpty: true,
        allowReview: !!reviewDefault.value,
        followupDays: Number(followupDefault.value) || 0,
        questionLang: questionLang.value,
      })
      await router.push('/cockpit/live')
      if (MODE_TEXT[joinMode]) info(t('pl.spontaneousJoinMode', { mode: t(MODE_TEXT[joinMode]) }), 'info', 5000)
    } catch (e) {
      if (created !== null) await playlistDelete({ id: created }).catch(() => undefined)
      fail(e)
    } finally {
      laeuft.value = false
    }
  }

  async function jetztStellen(questionId: number): Promise<void> {
    if (laeuft.value) return
    laeuft.value = true
    try {
      if (await running()) return
      const name = spontaneousName()
      const roots = (await playlistRoots()) ?? []
      const id = roots.find((r) => r.name === name && !r.archived)?.id ?? (await playlistCreate({ parentId: null, name }))
      const [tree, used] = await Promise.all([playlistTree({ rootId: id }), playlistUsedItems({ rootId: id })])
      const played = new Set(used ?? [])
      if (!(tree?.items ?? []).some((i) => i.question_id === questionId && !played.has(i.id)))
        await playlistAddQuestions({ playlistId: id, questionIds: [questionId], erneut: true })
      selectedRoot.value = id
      await router.push({ path: '/cockpit/playlists', query: { start: String(id) } })
    } catch (e) {
      fail(e)
    } finally {
      laeuft.value = false
    }
  }

  return { laeuft, spontaneSession, jetztStellen }
}
