// The manual page's texts.
import { i18n } from '../../i18n'

const de = { handbuch: { titel: 'Handbuch', inhalt: 'Inhalt' } }
const en: typeof de = { handbuch: { titel: 'Manual', inhalt: 'Contents' } }
i18n.global.mergeLocaleMessage('de', de as never)
i18n.global.mergeLocaleMessage('en', en as never)
