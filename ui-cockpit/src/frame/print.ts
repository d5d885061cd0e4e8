// Printing a prepared HTML text: it stands alone in the print area while the shell prints
// the window (paginated, A4). The print composable of the list pages builds on this.
import { printWindow, printWindowPdf } from '@hallwerk/ui-common/shell'

function withPrintArea<T>(html: string, run: () => Promise<T>): Promise<T> {
  const area = document.createElement('div')
  area.className = 'hw-print-area'
  area.innerHTML = html
  document.body.appendChild(area)
  document.body.classList.add('hw-printing')
  return run().finally(() => {
    document.body.classList.remove('hw-printing')
    area.remove()
  })
}

export const printHtml = (html: string): Promise<void> => withPrintArea(html, () => printWindow())
export const printHtmlToPdf = (html: string, path: string): Promise<void> => withPrintArea(html, () => printWindowPdf(path))
