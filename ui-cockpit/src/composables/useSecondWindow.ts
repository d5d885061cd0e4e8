// Which window a page runs in, and the optional second window "cockpit2": opening it on a
// route, sending it elsewhere, reloading lists when the user comes back to a window, and
// telling the process while a dialog is open there (a session start waits for it).
import { emitTo, hasShell, label, listen } from '@hallwerk/ui-common/shell'
import { secondWindowBusy, secondWindowOpen } from '@hallwerk/client/window'
import { whileShown } from './whileShown'

export const SECOND = 'cockpit2'

// Read once when the page loads.
export const currentLabel: string = (hasShell() && label()) || 'cockpit'
export const isSecondWindow = currentLabel === SECOND

const dialogOpen = (root: ParentNode = document.body) => root.querySelector('.q-dialog') !== null

export async function openSecondWindow(route: string): Promise<void> {
  await secondWindowOpen({ route })
}

// Also moves an already open second window to the route.
export async function openInSecondWindow(route: string): Promise<void> {
  await openSecondWindow(route)
  emitTo(SECOND, 'cockpit://seite', route)
}

// Calls back when this window gains the focus again while the second window exists and no
// dialog is open in the page; only inside the shell, and only while the page is shown.
export function onRefocus(callback: () => void): void {
  whileShown(() => {
    if (!hasShell()) return
    return listen('cockpit://refocus', (e) => {
      if (e.payload === currentLabel && !dialogOpen()) callback()
    })
  })
}

// In the second window: reports at the start and on every change whether a dialog is open.
export function watchBusy(): () => void {
  if (!isSecondWindow || !hasShell() || typeof MutationObserver !== 'function') return () => undefined
  let busy = dialogOpen()
  const report = () => void secondWindowBusy({ busy }).catch(() => undefined)
  report()
  const observer = new MutationObserver(() => {
    const now = dialogOpen()
    if (now === busy) return
    busy = now
    report()
  })
  observer.observe(document.body, { childList: true })
  return () => observer.disconnect()
}
