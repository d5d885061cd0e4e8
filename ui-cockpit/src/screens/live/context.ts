// The live page as its sub-components take it: the page with its wall and its feed.
import { inject, provide, type InjectionKey } from 'vue'
import type { LivePage } from './useLivePage'
import type { Wall } from './useWall'
import type { Feed } from './useFeed'

export type LiveContext = LivePage & { wall: Wall; feed: Feed }
export const LIVE_KEY: InjectionKey<LiveContext> = Symbol('hallwerk.live')

export function provideLive(page: LiveContext) {
  provide(LIVE_KEY, page)
}
export function useLive() {
  const p = inject(LIVE_KEY)
  if (!p) throw new Error('useLive outside the live page')
  return p
}
