// The live page as its sub-components take it: the page with its wall and its feed.
import { inject, provide, type InjectionKey } from 'vue'
import type { PageHooks } from './core'
import { livePage } from './useLivePage'
import { createWall } from './useWall'
import { createFeed } from './useFeed'

// The wall is the page's last part: the actions tell it, through the parts, when they act.
export function createLivePage(hooks: PageHooks) {
  const { page, x } = livePage(hooks)
  const wall = (x.wall = createWall(page))
  const feed = createFeed(page, wall)
  return { ...page, wall, feed }
}

export type LiveContext = ReturnType<typeof createLivePage>
export const LIVE_KEY: InjectionKey<LiveContext> = Symbol('hallwerk.live')

export function provideLive(page: LiveContext) {
  provide(LIVE_KEY, page)
}
export function useLive() {
  const p = inject(LIVE_KEY)
  if (!p) throw new Error('useLive outside the live page')
  return p
}
