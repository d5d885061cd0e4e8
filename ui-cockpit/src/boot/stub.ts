import { queryHas } from '../frame/window'

// Only with `?stub` in the address; the stub's data set is fetched only then.
export default async function stub(): Promise<void> {
  if (!queryHas('stub')) return
  const { installStub } = await import('../stub/backend')
  installStub(window)
}
