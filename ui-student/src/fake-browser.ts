// The browser around the session client in unit tests (the shared fake browser at the
// join link's address) and a client on that link.
import { useFakeBrowser as useBrowser } from '@hallwerk/ui-common/fake-browser'

export { FakeSocket, flush, store } from '@hallwerk/ui-common/fake-browser'

export function useFakeBrowser(): void {
  useBrowser({ protocol: 'http:', host: 'hall:8712', pathname: '/j/482915', search: '', origin: 'http://hall:8712', reload() {} })
}

export async function client() {
  const { SessionClient } = await import('./session')
  const { parseLink } = await import('./link')
  return new SessionClient(parseLink('/j/482915', ''))
}
export const state = { t: 'state', d: { label: 'Teilnehmer 1', phase: 'active', answered: [], server_now_ms: 0 } }
