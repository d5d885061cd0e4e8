import { createRouter, createWebHashHistory, createMemoryHistory, type Router } from 'vue-router'
import { routes } from './routes'

// Hash history with base "/"; every navigation starts at the top left of the page.
export function makeRouter(memory = false): Router {
  return createRouter({
    history: memory ? createMemoryHistory('/') : createWebHashHistory('/'),
    routes,
    scrollBehavior: () => ({ left: 0, top: 0 }),
  })
}
