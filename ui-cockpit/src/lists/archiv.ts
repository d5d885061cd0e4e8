// Small state of the report and list pages shared within one window.
import { getCurrentScope, onScopeDispose, reactive } from 'vue'
import { usePref } from '../prefs/usePrefs'

export type ArchiveKind = 'playlist' | 'course'

// Archiving on one page makes the others of the window reload their lists.
const handlers = { playlist: new Set<() => void>(), course: new Set<() => void>() }
export const archiveCounters = reactive({ playlist: 0, course: 0 })

export function useArchivWechsel() {
  return {
    signalArchiveChange(kind: ArchiveKind) {
      archiveCounters[kind]++
      for (const h of [...handlers[kind]]) h()
    },
    onArchiveChange(kind: ArchiveKind, handler: () => void): () => void {
      handlers[kind].add(handler)
      const stop = () => void handlers[kind].delete(handler)
      if (getCurrentScope()) onScopeDispose(stop)
      return stop
    },
  }
}

export function useArchiveDefaults() {
  return {
    analysisDefault: usePref('archive.analysisDefault'),
    anonymizeDefault: usePref('archive.anonymizeDefault'),
  }
}
