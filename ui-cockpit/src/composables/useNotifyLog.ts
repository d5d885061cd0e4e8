// The notification log of this window: every notification shown, newest first, at most
// 200, in memory only (empty again after a reload).
import { computed, reactive, ref } from 'vue'

export type NotifyType = 'positive' | 'negative' | 'warning' | 'info'

export interface LogEntry {
  id: number
  at: Date
  type: NotifyType
  message: string
  caption: string
}

export const LOG_LIMIT = 200

const entries = reactive<LogEntry[]>([])
const seenId = ref(0)
let nextId = 1

const TYPES: readonly string[] = ['positive', 'negative', 'warning', 'info']

export function logNotification(n: string | { type?: string; message?: unknown; caption?: unknown }): void {
  const rec = typeof n === 'string' ? { message: n } : n
  const type = (TYPES.includes(rec.type ?? '') ? rec.type : 'info') as NotifyType
  entries.unshift({
    id: nextId++,
    at: new Date(),
    type,
    message: rec.message == null ? '' : String(rec.message),
    caption: rec.caption == null ? '' : String(rec.caption),
  })
  if (entries.length > LOG_LIMIT) entries.splice(LOG_LIMIT)
}

const unseenErrors = computed(() => entries.filter((e) => e.type === 'negative' && e.id > seenId.value).length)

export function useNotifyLog() {
  return {
    entries,
    unseenErrors,
    markSeen(): void {
      seenId.value = entries.length ? entries[0].id : 0
    },
    clear(): void {
      entries.splice(0)
      seenId.value = 0
    },
  }
}
