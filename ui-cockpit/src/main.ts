import { createApp } from 'vue'
import { Dark, Dialog, Notify, Quasar } from 'quasar'
import iconSet from 'quasar/icon-set/material-symbols-rounded.js'
import '@quasar/extras/material-symbols-rounded/material-symbols-rounded.css'
import 'quasar/dist/quasar.css'
import './css/app.css'
import { shareWithFrames, takeAddressToken } from '@hallwerk/ui-common/shell'
import App from './App.vue'
import { makeRouter } from './router'
import { bootModules } from './boot'
import { runBoot } from './boot/run'
import { loadProtectedPrefs } from './prefs/usePrefs'
import { awaitStart } from './anlauf/anlauf'

takeAddressToken()
const app = createApp(App)
app.use(Quasar, { plugins: { Dialog, Notify, Dark }, iconSet })
const router = makeRouter()
shareWithFrames()
// The first route's page modules are fetched while the boot steps run, not after them.
for (const record of router.resolve(location.hash.slice(1) || '/').matched)
  for (const c of Object.values(record.components ?? {})) if (typeof c === 'function') void (c as () => Promise<unknown>)()

// Fetched while the start is asked after; runBoot takes the same modules.
for (const load of Object.values(bootModules)) void load().catch(() => undefined)

void awaitStart(document.body)
  .then(() => runBoot(bootModules, { app, router }))
  .then((ok) => {
    if (!ok) return
    void loadProtectedPrefs()
    app.use(router)
    app.mount('#q-app')
  })
