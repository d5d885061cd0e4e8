// Hiding a word-cloud term on the wall and the devices, or showing it again.
import type { CloudTerm } from './chart'
import { sessionWordcloudHide } from '@hallwerk/client/live'
import { errorText } from '@hallwerk/client'

export type Notify = (opts: { type: string; message: string }) => void

export async function wordcloudToggle(notify: Notify, sqId: number, term: CloudTerm): Promise<boolean> {
  try {
    await sessionWordcloudHide({ sqId, key: term.key, hidden: !term.hidden })
    return true
  } catch (e) {
    notify({ type: 'negative', message: errorText(e) })
    return false
  }
}
