// The manual page's texts.
import { i18n } from '../../i18n'

const de = {
  handbuch: {
    titel: 'Handbuch',
    inhalt: 'Inhalt',
    suche: 'Im Handbuch suchen',
    treffer: 'Kein Treffer | Ein Treffer | {n} Treffer',
    leeren: 'Suche leeren',
    pdf: 'PDF-Fassung',
    pdfTip: 'Das Handbuch als PDF im Betrachter des Systems öffnen, etwa zum Drucken',
    pdfTipBrowser: 'Das Handbuch als PDF herunterladen, etwa zum Drucken',
    pdfGespeichert: 'Handbuch als PDF gespeichert',
  },
}
const en: typeof de = {
  handbuch: {
    titel: 'Manual',
    inhalt: 'Contents',
    suche: 'Search the manual',
    treffer: 'No match | One match | {n} matches',
    leeren: 'Clear search',
    pdf: 'PDF version',
    pdfTip: 'Open the manual as a PDF in the system’s viewer, for example to print it',
    pdfTipBrowser: 'Download the manual as a PDF, for example to print it',
    pdfGespeichert: 'Manual saved as a PDF',
  },
}
i18n.global.mergeLocaleMessage('de', de as never)
i18n.global.mergeLocaleMessage('en', en as never)
