// Hiding a word-cloud term on the wall and the devices, or showing it again.
import { invoke } from '@hallwerk/ui-common/shell'
import type { CloudTerm } from './chart'

export type Notify = (opts: { type: string; message: string }) => void

export async function wordcloudToggle(notify: Notify, sqId: number, term: CloudTerm): Promise<boolean> {
  try {
    await invoke('session_wordcloud_hide', { sqId, key: term.key, hidden: !term.hidden })
    return true
  } catch (e) {
    notify({ type: 'negative', message: (e as { message?: string })?.message ?? String(e) })
    return false
  }
}
