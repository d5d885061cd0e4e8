// A mirror frame uses its top window's page interface: its commands and listeners run
// there, and its listeners are taken out again when the frame goes away.
import type { NativeShell } from '@hallwerk/ui-common/shell'
import { inFrame } from '../frame/window'

type ShellHost = { __hwShell?: NativeShell; __hwShellBridge?: NativeShell }

export function borrowShell(own: Window & ShellHost, parent: ShellHost): boolean {
  const shell = parent.__hwShell ?? parent.__hwShellBridge
  if (!shell) return false
  const mine = new Set<() => void>()
  const borrowed: NativeShell = {
    label: shell.label,
    invoke: (cmd, args) => shell.invoke(cmd, args),
    listen(event, handler) {
      const off = shell.listen(event, handler)
      const stop = () => {
        mine.delete(stop)
        off()
      }
      mine.add(stop)
      return stop
    },
    emit: (event, payload) => shell.emit(event, payload),
    emitTo: (to, event, payload) => shell.emitTo(to, event, payload),
  }
  try {
    own.__hwShell = borrowed
  } catch {
    return false
  }
  if (own.__hwShell !== borrowed) return false
  own.addEventListener('pagehide', () => {
    for (const stop of [...mine]) stop()
  })
  return true
}

export default function spiegel(): void {
  if (!inFrame()) return
  try {
    borrowShell(window as Window & ShellHost, window.parent as unknown as ShellHost)
  } catch {
    /* a parent we may not touch: the frame stays as it is */
  }
}
