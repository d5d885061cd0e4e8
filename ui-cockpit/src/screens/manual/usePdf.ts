// The manual's PDF version, opened in the system's viewer in the page's language.
import { invoke } from '@hallwerk/ui-common/shell'

export function usePdf() {
  return { oeffnen: (lang: string) => invoke('manual_open_pdf', { lang }) }
}
