// The remote control page, mounted instead of the app when the link's fragment
// carries fb=1; loaded on demand with its styles.
import { createApp } from 'vue'
import type { JoinLink } from '../link'
import { FernClient } from './fern'
import FernbedienungSeite from './FernbedienungSeite.vue'

export function mountRemote(link: JoinLink): FernClient {
  const client = new FernClient(link)
  createApp(FernbedienungSeite, { client }).mount('#app')
  void client.start()
  return client
}
