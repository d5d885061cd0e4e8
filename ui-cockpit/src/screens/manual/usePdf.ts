// The manual's PDF version, opened in the system's viewer in the page's language.
import { manualOpenPdf } from '@hallwerk/client/window'

export function usePdf() {
  return { oeffnen: (lang: string) => manualOpenPdf({ lang }) }
}
