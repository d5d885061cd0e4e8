// What every part of the live page shares: the session model, the page's hooks into the
// component (notices, confirmations, texts, navigation) and the error handling of a call.
import { errorText } from '@hallwerk/client'
import { useLiveSession } from '../../live/useLiveSession'
import { usePref } from '../../prefs/usePrefs'
import { useModus } from '../../shared/useModus'

export type Notice = (o: { type: 'negative' | 'positive' | 'warning' | 'info'; message: string; caption?: string; timeout?: number; actions?: unknown[] }) => void
export type Confirm = (o: { title: string; message?: string; ok: string; cancel: string; color: string }) => Promise<boolean>

export interface PageHooks {
  notify: Notice
  confirm: Confirm
  t: (key: string, params?: Record<string, unknown> | number, plural?: number) => string
  back: () => void
  go: (path: string, query?: Record<string, string>) => void
}

export function liveCore(hooks: PageHooks) {
  const model = useLiveSession()
  const snap = model.snapshot
  const { einfach, experte } = useModus()
  const prios = usePref('session.prios')
  const timerDefault = usePref('session.timerDefault')
  const timerLock = usePref('session.timerLock')

  const fail = (e: unknown) => hooks.notify({ type: 'negative', message: errorText(e) })
  const run = async <T>(p: Promise<T>): Promise<T | undefined> => {
    try {
      return await p
    } catch (e) {
      fail(e)
      return undefined
    }
  }
  return { model, snap, einfach, experte, prios, timerDefault, timerLock, hooks, fail, run }
}
export type LiveCore = ReturnType<typeof liveCore>

// The parts of a page, each taking the others by name from one object. A part reads those it
// uses while it is made at once; one it uses only when it acts, and which may be made after
// it, it reads from the object when it acts. A part read before it is made names itself,
// instead of running against a stand-in; none is made twice.
export function partsHolder<T extends object>(made: Partial<T>, names: readonly (keyof T & string)[]): T {
  const parts = { ...made } as T
  for (const name of names)
    Object.defineProperty(parts, name, {
      get() {
        const part = made[name]
        if (part === undefined) throw new Error(`the live page's part "${name}" is read before it is made`)
        return part
      },
      set(part: T[typeof name]) {
        if (made[name] !== undefined) throw new Error(`the live page's part "${name}" is made twice`)
        made[name] = part
      },
      enumerable: true,
    })
  return parts
}
