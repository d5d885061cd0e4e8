// Links to outside addresses open in the system's browser or mail program, never in the
// cockpit's own window.
import { hasShell } from '@hallwerk/ui-common/shell'
import { linkOpen } from '@hallwerk/client/services'

const shellPresent = hasShell()

export function outsideAddress(written: string, origin: string): boolean {
  return /^(https?:|mailto:)/i.test(written) && !written.startsWith(origin)
}

export function onLinkClick(e: MouseEvent): void {
  if (e.defaultPrevented) return
  const a = (e.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null
  if (!a) return
  const written = a.getAttribute('href') ?? ''
  if (!outsideAddress(written, location.origin)) return
  e.preventDefault()
  const url = a.href
  if (shellPresent) linkOpen({ url }).catch(() => undefined)
  else window.open(url, '_blank', 'noopener,noreferrer')
}

export default function links(): void {
  document.addEventListener('click', onLinkClick, true)
}
