// Printing from the browser engine: a page builds an HTML document, this module
// lays it out as A4 sheets in the print area and asks the process to print the
// window (or, for the print probe, to write it as a PDF).
import { paginate } from './paginate'
import './print.css'

// Title, subtitle and body are HTML already; callers escape their texts.
export function buildPrintDoc(title: string, subtitle: string, body: string): string {
  return `<div class="hw-doc"><h1>${title}</h1><div class="hw-sub">${subtitle ?? ''}</div>${body}</div>`
}

export { escHtml } from './escape'
import { printWindow, printWindowPdf } from '@hallwerk/client/window'

const PICTURE_WAIT_MS = 2000

export function printArea(): HTMLElement {
  let area = document.getElementById('hw-print-area')
  if (!area) {
    area = document.createElement('div')
    area.id = 'hw-print-area'
    area.className = 'hw-print-area'
    document.body.appendChild(area)
  }
  return area
}

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()))

// Fonts and pictures, but never longer than two seconds.
async function settled(area: HTMLElement): Promise<void> {
  const pictures = Array.from(area.querySelectorAll('img')).filter((i) => !i.complete)
  const loads = pictures.map(
    (img) =>
      new Promise<void>((r) => {
        img.addEventListener('load', () => r(), { once: true })
        img.addEventListener('error', () => r(), { once: true })
      }),
  )
  const fonts = (document as Document & { fonts?: { ready: Promise<unknown> } }).fonts?.ready ?? Promise.resolve()
  await Promise.race([Promise.all([fonts, ...loads]), new Promise((r) => setTimeout(r, PICTURE_WAIT_MS))])
}

// Lays out `html` as sheets; gives the number of sheets.
export async function layOut(html: string): Promise<number> {
  const area = printArea()
  area.innerHTML = html
  const lang = area.querySelector('[lang]')?.getAttribute('lang')
  area.setAttribute('lang', lang || 'de')
  document.body.classList.add('hw-printing')
  await frame()
  await settled(area)
  const n = paginate(area)
  void area.offsetHeight
  await frame()
  await frame()
  return n
}

export async function printHtml(html: string, pdfPath?: string): Promise<void> {
  await layOut(html)
  if (pdfPath) {
    await printWindowPdf({ path: pdfPath })
    return
  }
  try {
    await printWindow()
  } catch {
    window.print()
  }
}
