// The routes of every window: the cockpit frame with its pages, the beamer and the overlay.
// No guards; a page that needs a running session checks for it itself. Entering the pool
// begins its first commands before the previous page is taken down.
import type { RouteRecordRaw } from 'vue-router'
import { startPool } from '../screens/bank/poolStart'

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/cockpit' },
  {
    path: '/cockpit',
    component: () => import('../layouts/CockpitLayout.vue'),
    children: [
      { path: '', name: 'start', component: () => import('../pages/StartPage.vue') },
      { path: 'pool', name: 'pool', component: () => import('../pages/PoolPage.vue'), beforeEnter: () => void startPool() },
      { path: 'session', redirect: '/cockpit/playlists' },
      { path: 'playlists', name: 'playlists', component: () => import('../pages/PlaylistsPage.vue') },
      { path: 'live', name: 'live', component: () => import('../pages/SessionLivePage.vue') },
      { path: 'connection', name: 'connection', component: () => import('../pages/ConnectionAssistant.vue') },
      { path: 'courses', name: 'courses', component: () => import('../pages/CoursesPage.vue') },
      { path: 'archive', name: 'archive', component: () => import('../pages/ArchivePage.vue') },
      { path: 'manual', name: 'manual', component: () => import('../pages/HandbuchPage.vue') },
      { path: 'settings', name: 'settings', component: () => import('../pages/SettingsPage.vue') },
    ],
  },
  { path: '/beamer', name: 'beamer', component: () => import('../pages/BeamerPage.vue') },
  { path: '/overlay', name: 'overlay', component: () => import('../pages/OverlayPage.vue') },
  { path: '/:catchAll(.*)*', name: 'notFound', component: () => import('../pages/ErrorNotFound.vue') },
]

// The area a notification names: the first path segment below /cockpit. The manual page
// and routes outside the cockpit have none.
const AREAS: Record<string, string> = {
  '': 'area.start',
  connection: 'area.connection',
  playlists: 'area.playlists',
  pool: 'area.pool',
  courses: 'area.courses',
  archive: 'area.archive',
  live: 'area.live',
  settings: 'area.settings',
}
export function areaKey(path: string): string | null {
  const m = /^\/cockpit(?:\/([^/?#]*))?/.exec(path)
  if (!m || (path !== '/cockpit' && !path.startsWith('/cockpit/'))) return null
  return AREAS[m[1] ?? ''] ?? null
}
