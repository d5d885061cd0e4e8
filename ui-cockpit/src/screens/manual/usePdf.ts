// The manual's PDF version in the page's language: opened in the system's viewer from a
// native window; a page in a browser cannot reach that viewer and saves it as a download.
import { inBrowser, saveDialog, savedName } from '@hallwerk/ui-common/shell'
import { manualOpenPdf, manualSavePdf } from '@hallwerk/client/window'

export const pdfName = (lang: string): string => (lang.toLowerCase().startsWith('de') ? 'HallWerk-Handbuch.pdf' : 'HallWerk-Manual.pdf')

export function usePdf() {
  const download = inBrowser()
  // The saved file's name once it is downloaded, else null (opened, or the choice cancelled).
  async function oeffnen(lang: string): Promise<string | null> {
    if (!download) {
      await manualOpenPdf({ lang })
      return null
    }
    const path = await saveDialog({ defaultPath: pdfName(lang), filters: [{ name: 'PDF', extensions: ['pdf'] }] })
    if (!path) return null
    await manualSavePdf({ lang, path })
    return savedName(path)
  }
  return { download, oeffnen }
}
