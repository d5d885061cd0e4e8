// A list of a page printed as a fitted table or saved as a CSV file.
import { Notify } from 'quasar'
import { saveDialog, savedName } from '@hallwerk/ui-common/shell'
import { i18n } from '../i18n'
import { todayText } from '../shared/datetime'
import { escHtml } from './escape'
import { csvText, fitList, type ListColumn } from './listTable'
import { buildPrintDoc, printHtml } from './usePrint'

export type { ListColumn } from './listTable'
import { exportListCsv } from '@hallwerk/client/export'
import { errorText } from '@hallwerk/client'

const pair = (de: string, en: string) => (String(i18n.global.locale.value) === 'de' ? de : en)

export async function listeDrucken<R>(opts: { titel: string; untertitel?: string; spalten: ListColumn<R>[]; zeilen: R[] }) {
  const fit = fitList(opts.spalten, opts.zeilen)
  const n = opts.zeilen.length
  const today = todayText()
  const count = n === 1 ? pair('1 Eintrag', '1 entry') : pair(`${n} Einträge`, `${n} entries`)
  const sub = [opts.untertitel ?? '', today, count, ...fit.notes].filter((x) => x).join(' · ')
  await printHtml(buildPrintDoc(escHtml(opts.titel), escHtml(sub), fit.html))
}

export async function listeExportieren<R>(opts: { dateiname: string; spalten: ListColumn<R>[]; zeilen: R[] }) {
  try {
    const path = await saveDialog({
      title: pair('Liste exportieren (CSV)', 'Export list (CSV)'),
      defaultPath: opts.dateiname + '.csv',
      filters: [{ name: 'CSV', extensions: ['csv'] }],
    })
    if (!path) return
    // The process answers the path it wrote.
    const written: string = await exportListCsv({ path, csv: csvText(opts.spalten, opts.zeilen) })
    Notify.create({ type: 'positive', message: pair('Liste gespeichert', 'List saved'), caption: savedName(written), timeout: 6000 })
  } catch (e) {
    Notify.create({ type: 'negative', message: errorText(e) })
  }
}

// The columns of a table on the page (all but "actions").
export interface TableColumn<R> {
  name: string
  label: string
  align?: string
  field: string | ((row: R) => unknown)
  format?: (value: unknown, row: R) => unknown
}

export function spaltenAusTabelle<R>(columns: TableColumn<R>[]): ListColumn<R>[] {
  return columns
    .filter((c) => c.name !== 'actions')
    .map((c) => ({
      label: c.label,
      rechts: c.align === 'right',
      wert: (row: R) => {
        const v = typeof c.field === 'function' ? c.field(row) : (row as Record<string, unknown>)[c.field]
        return c.format ? c.format(v, row) : (v ?? '')
      },
    }))
}

// The table's filtered and sorted rows of all its pages, else the fallback.
export function zeilenAusTabelle<R>(table: { filteredSortedRows?: R[]; computedRows?: R[] } | null | undefined, fallback: R[]): R[] {
  const rows = table?.filteredSortedRows
  return Array.isArray(rows) && rows.length ? rows : fallback
}
