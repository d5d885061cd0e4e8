// Facts about the window a page runs in, read once at load.
export function inFrame(): boolean {
  try {
    return globalThis.window !== undefined && window.parent !== window
  } catch {
    return true
  }
}

// The beamer and overlay windows (and their mirrors) keep their own look: no appearance,
// no expert mode, no shortened-text tips.
export function projectionRoute(hash: string = globalThis.location?.hash ?? ''): boolean {
  return hash.startsWith('#/beamer') || hash.startsWith('#/overlay')
}

export function queryHas(name: string, search: string = globalThis.location?.search ?? ''): boolean {
  return new URLSearchParams(search).has(name)
}
export function queryGet(name: string, search: string = globalThis.location?.search ?? ''): string | null {
  return new URLSearchParams(search).get(name)
}
