// The update feed: one state per window page, a check at start and a ten-minute tick that
// checks again once the configured interval has passed and announces a new version once.
import { ref } from 'vue'
import { Dialog } from 'quasar'
import { usePref } from '../../prefs/usePrefs'
import { useLiveRunning } from '../../live/useLiveSession'
import { uiLocale } from '../../shared/uiLocale'
import { tr } from './messages'
import { umgebungVorgaben, updateCheck, updateOpen } from '@hallwerk/client/services'
import type { UpdateInfo } from '@hallwerk/bridge'

export type { UpdateInfo }

export const TICK_MS = 600_000

const available = ref<UpdateInfo | null>(null)
const dismissed = ref(false)
let lastCheck = 0
let announced: string | null = null
let started = false
let timer: ReturnType<typeof setInterval> | null = null
// Whether the process has a feed to ask, once per page. Without one every check fails,
// so the page's own checks leave it be; the user's "check now" still asks and is told.
let feed: Promise<boolean> | null = null
const hasFeed = () => (feed ??= umgebungVorgaben().then((v) => v.update_feed, () => true))

// The defaults a test starts from again.
export function resetUpdateCheck(): void {
  available.value = null
  dismissed.value = false
  lastCheck = 0
  announced = null
  started = false
  feed = null
  if (timer) clearInterval(timer)
  timer = null
}

export function newsUrlOf(info: UpdateInfo | null, locale: string): string | null {
  const news = info?.news ?? {}
  const lang = locale.slice(0, 2).toLowerCase()
  return news[lang] ?? news.en ?? news.de ?? Object.values(news)[0] ?? null
}

export function useUpdateCheck() {
  const checkOnStart = usePref('update.checkOnStart')
  const intervalHours = usePref('update.intervalHours')
  const { liveRunning } = useLiveRunning()

  async function checkNow(): Promise<UpdateInfo | null> {
    const found = (await updateCheck()) ?? null
    if ((found?.version ?? null) !== (available.value?.version ?? null)) dismissed.value = false
    available.value = found
    lastCheck = Date.now()
    return found
  }

  const openDownload = () => updateOpen({ url: available.value?.url ?? '' })
  const newsUrl = (info: UpdateInfo | null = available.value) => newsUrlOf(info, uiLocale())
  const openNews = (info: UpdateInfo | null = available.value) => updateOpen({ url: newsUrl(info) ?? '' })

  function announce(info: UpdateInfo): void {
    const message = [info.notes ? info.notes : null, tr('start.updateNote')].filter(Boolean).join('\n\n')
    Dialog.create({
      title: tr('start.updateAvailable', { version: info.version }),
      message,
      style: 'white-space: pre-line',
      ok: { label: tr('start.updateDownload'), color: 'primary', unelevated: true },
      cancel: { label: tr('start.updateLater'), flat: true },
    }).onOk(() => void openDownload().catch(() => undefined))
  }

  async function checkIfDue(now: number = Date.now()): Promise<void> {
    if (!checkOnStart.value || !(Number(intervalHours.value) > 0)) return
    if (now - lastCheck >= Number(intervalHours.value) * 3_600_000) {
      if (!(await hasFeed())) return
      try {
        await checkNow()
      } catch {
        return
      }
    }
    const info = available.value
    if (info && info.version !== announced && !liveRunning.value) {
      announced = info.version
      announce(info)
    }
  }

  async function checkAtStart(): Promise<void> {
    if (started) return
    started = true
    timer = setInterval(() => void checkIfDue(), TICK_MS)
    if (!checkOnStart.value || !(await hasFeed())) return
    try {
      announced = (await checkNow())?.version ?? null
    } catch {
      available.value = null
    }
  }

  return { checkOnStart, intervalHours, checkIfDue, available, dismissed, checkNow, checkAtStart, openDownload, newsUrl, openNews }
}
