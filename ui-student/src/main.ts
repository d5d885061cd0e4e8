import { createApp, watchEffect } from 'vue'
import App from './App.vue'
import { lang } from './i18n'
import { parseLink } from './link'
import { SessionClient } from './session'
import './style.css'

const link = parseLink(location.pathname, location.hash)
watchEffect(() => document.documentElement.setAttribute('lang', lang.value))

if (link.remote) {
  // The phone remote control instead of the app, loaded only when asked for.
  void import('./relay/remote').then((m) => m.mountRemote(link))
} else {
  const client = new SessionClient(link)
  createApp(App, { client }).mount('#app')
  // An ended session's recap opens on the end screen without connecting.
  if (!client.nachlaufAmEnde()) void client.loadMeta().then(() => client.start())
}
