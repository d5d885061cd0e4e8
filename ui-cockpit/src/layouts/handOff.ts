// Exchange files handed to the program go to the pool page: queued on the window, then
// announced by a DOM event once the pool page can hear it.
declare global {
  interface Window {
    __hwxDateien?: string[]
  }
}

export const HWX_EVENT = 'hallwerk:hwx-datei'

export interface HandOverSteps {
  closeInvitation: () => void
  onPool: () => boolean
  toPool: () => Promise<void>
}

// The number of paths handed over.
export function handOver(paths: string[] | null | undefined, steps: HandOverSteps, w: Window = window): number {
  if (!paths?.length) return 0
  steps.closeInvitation()
  ;(w.__hwxDateien ??= []).push(...paths)
  const announce = () => w.dispatchEvent(new Event(HWX_EVENT))
  if (steps.onPool()) announce()
  else void steps.toPool().then(announce)
  return paths.length
}
