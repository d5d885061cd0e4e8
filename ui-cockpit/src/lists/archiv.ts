// Small state of the report and list pages shared within one window.
import { getCurrentScope, onScopeDispose, ref } from 'vue'
import { statsMindestgroesse, statsMindestgroesseSet } from '@hallwerk/client/stats'
import { usePref } from '../prefs/usePrefs'

export type ArchiveKind = 'playlist' | 'course'

// Archiving on one page makes the others of the window reload their lists.
const handlers = { playlist: new Set<() => void>(), course: new Set<() => void>() }

export function useArchivWechsel() {
  return {
    signalArchiveChange(kind: ArchiveKind) {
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

// The minimum group size of the reports: 5 until the process has told its own.
const mindest = ref(5)
let asked = false

export function useMindestgroesse() {
  if (!asked) {
    asked = true
    statsMindestgroesse()
      .then((n) => {
        if (Number.isInteger(n) && n >= 1) mindest.value = n
      })
      .catch(() => {})
  }
  return {
    mindest,
    // 0 answers means "no data", not "too few".
    zuWenige: (n: number) => n > 0 && n < mindest.value,
    async setzen(n: number): Promise<number> {
      const v = await statsMindestgroesseSet({ n })
      mindest.value = v
      return v
    },
  }
}
