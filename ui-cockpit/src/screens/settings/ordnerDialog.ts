// The folder dialog's one answer: a path, or null when it was cancelled.
import { openDialog } from '@hallwerk/ui-common/shell'

export async function ordnerWaehlen(): Promise<string | null> {
  const picked = await openDialog({ directory: true })
  return (Array.isArray(picked) ? picked[0] : picked) || null
}
