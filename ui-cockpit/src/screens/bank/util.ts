// Small helpers of the question bank's screens.
import { Notify } from 'quasar'
import type { TopicNode } from '@hallwerk/bridge'
import { errorText } from '@hallwerk/client'
import { i18n } from '../../i18n'
import { earlyTree, keepAnswer } from './poolStart'
import { topicsTree as fetchTopicsTree } from '@hallwerk/client/topics'


export function fehler(e: unknown): void {
  Notify.create({ type: 'negative', message: errorText(e) })
}

export function gut(message: string, caption?: string): void {
  Notify.create({ type: 'positive', message, caption })
}

export const uiLang = (): string => String(i18n.global.locale.value || 'de')

// Names typed by the lecturer: trimmed, runs of white space collapsed.
export const cleanName = (s: string): string => s.replace(/\s+/g, ' ').trim()

// A question's options and variants as JSON text.
export function parseJson<T>(text: unknown, dflt: T): T {
  if (typeof text !== 'string' || !text) return dflt
  try {
    const v = JSON.parse(text)
    return v === null || typeof v !== typeof dflt || Array.isArray(v) !== Array.isArray(dflt) ? dflt : v
  } catch {
    return dflt
  }
}

// The topic tree and the pool page both load `topics_tree` when the page opens; calls begun in
// the same turn share one request. A later call always asks afresh; the answer is kept for the
// page's next first frame.
let treeCall: Promise<TopicNode[]> | null = null
export function topicsTree(): Promise<TopicNode[]> {
  const early = earlyTree()
  if (early) return early
  if (!treeCall) {
    treeCall = fetchTopicsTree()
    void treeCall.then((t) => t && keepAnswer('topics_tree', {}, t), () => undefined)
    queueMicrotask(() => (treeCall = null))
  }
  return treeCall
}
