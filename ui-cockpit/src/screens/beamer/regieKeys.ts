// The direction dialog's keys: what a key press asks of the wall, or null to let it pass.
import { zoomStep } from './wand'

export type RegieAction =
  | { kind: 'weiter' }
  | { kind: 'scroll'; dir: 1 | -1 }
  | { kind: 'pan'; dx: number; dy: number }
  | { kind: 'zoom'; zoom: number }
  | { kind: 'full' }

export function regieKey(key: string, zoom: number): RegieAction | null {
  const zoomed = zoom > 1
  switch (key) {
    case ' ':
      return { kind: 'weiter' }
    case 'PageDown':
      return { kind: 'scroll', dir: 1 }
    case 'PageUp':
      return { kind: 'scroll', dir: -1 }
    case 'ArrowRight':
      return zoomed ? { kind: 'pan', dx: 0.1, dy: 0 } : null
    case 'ArrowLeft':
      return zoomed ? { kind: 'pan', dx: -0.1, dy: 0 } : null
    case 'ArrowDown':
      return zoomed ? { kind: 'pan', dx: 0, dy: 0.1 } : { kind: 'scroll', dir: 1 }
    case 'ArrowUp':
      return zoomed ? { kind: 'pan', dx: 0, dy: -0.1 } : { kind: 'scroll', dir: -1 }
    case '+':
    case '=':
      return { kind: 'zoom', zoom: zoomStep(zoom, 1) }
    case '-':
      return { kind: 'zoom', zoom: zoomStep(zoom, -1) }
    case '0':
      return { kind: 'full' }
    default:
      return null
  }
}
