// Test hook of the print path: the process hands it an HTML text and a PDF path and writes
// the outcome into its probe folder.
import { printHtmlToPdf } from '../frame/print'

declare global {
  interface Window {
    __hwDruckprobe?: (html: string, pdfPath: string) => Promise<void>
  }
}

export default function druckprobe(): void {
  window.__hwDruckprobe = (html, pdfPath) => printHtmlToPdf(html, pdfPath)
}
