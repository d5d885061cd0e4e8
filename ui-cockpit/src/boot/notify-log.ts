// Every notification names the area it was raised in and goes into the window's log.
import { Notify, type QNotifyCreateOptions } from 'quasar'
import type { BootContext } from './run'
import { areaKey } from '../router/routes'
import { t } from '../i18n'
import { logNotification } from '../composables/useNotifyLog'

export function withArea(opts: QNotifyCreateOptions | string, path: string): QNotifyCreateOptions {
  const o: QNotifyCreateOptions = typeof opts === 'string' ? { message: opts } : { ...opts }
  const key = areaKey(path)
  if (key) {
    const prefix = `${t(key)}: `
    const msg = o.message == null ? '' : String(o.message)
    if (!msg.startsWith(prefix)) o.message = prefix + msg
  }
  return o
}

export default function notifyLog({ app, router }: BootContext): void {
  const create = Notify.create
  const wrapped = ((opts: QNotifyCreateOptions | string) => {
    const o = withArea(opts, router.currentRoute.value.path)
    logNotification({ type: o.type, message: o.message, caption: o.caption })
    return create(o)
  }) as typeof Notify.create
  Object.assign(wrapped, { setDefaults: Notify.setDefaults, registerType: Notify.registerType })
  Notify.create = wrapped
  const $q = app.config.globalProperties.$q as { notify?: unknown } | undefined
  if ($q) $q.notify = wrapped
}
