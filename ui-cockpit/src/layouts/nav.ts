// The navigation of the cockpit frame, in its order.
export interface NavEntry {
  route: string
  icon: string
  key: string
}

export const NAV_ENTRIES: NavEntry[] = [
  { route: '/cockpit', icon: 'home', key: 'start' },
  { route: '/cockpit/playlists', icon: 'queue_music', key: 'playlists' },
  { route: '/cockpit/courses', icon: 'groups', key: 'courses' },
  { route: '/cockpit/pool', icon: 'topic', key: 'pool' },
  { route: '/cockpit/archive', icon: 'history', key: 'archive' },
  { route: '/cockpit/manual', icon: 'menu_book', key: 'manual' },
  { route: '/cockpit/connection', icon: 'wifi_tethering', key: 'connection' },
  { route: '/cockpit/settings', icon: 'settings', key: 'settings' },
]

// Start is active on its own route only; every other entry also below its route.
export function navActive(entry: string, path: string): boolean {
  if (entry === '/cockpit') return path === '/cockpit' || path === '/cockpit/'
  return path === entry || path.startsWith(entry + '/')
}
