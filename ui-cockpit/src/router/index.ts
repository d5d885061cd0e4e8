import { createRouter, createWebHashHistory, createMemoryHistory, type Router, type RouteRecordRaw } from 'vue-router'
import { routes } from './routes'

// Hash history with base "/"; every navigation starts at the top left of the page.
export function makeRouter(memory = false, table: RouteRecordRaw[] = routes): Router {
  return createRouter({
    history: memory ? createMemoryHistory('/') : createWebHashHistory('/'),
    routes: table,
    scrollBehavior: () => ({ left: 0, top: 0 }),
  })
}
