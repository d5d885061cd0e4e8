// The analytics page's texts.
import { i18n } from '../../i18n'

const de = {
  auswertung: {
    titel: 'Auswertungen',
    fragen: 'Fragen',
    muster: 'Antwortmuster',
    leer: 'Noch keine Auswertungen. Sie entstehen von selbst, sobald eine Session beendet ist; ein Probelauf hinterlässt keine.',
    frage: 'Frage',
    thema: 'Thema',
    einsaetze: 'Sessions',
    antworten: 'Antworten',
    geloest: 'Gelöst',
    zuletzt: 'Zuletzt',
    details: '{n} Antwort | {n} Antworten',
    richtig: 'richtig',
    teile: 'Teilaufgaben: Anteil falsch',
    keineDetails: 'Zu dieser Frage gibt es noch keine Antworten.',
    alleThemen: 'Alle Themen',
    musterText: 'Antwortmuster zeigen, welche Antworten bei den Fragen eines Themas gegeben wurden.',
    keineMuster: 'Dieses Thema hat keine ausgewerteten Fragen.',
    waehlen: 'Wählen Sie eine Frage.',
  },
}
const en: typeof de = {
  auswertung: {
    titel: 'Analytics',
    fragen: 'Questions',
    muster: 'Answer patterns',
    leer: 'No analytics yet. They appear by themselves once a session has ended; a test run leaves none.',
    frage: 'Question',
    thema: 'Topic',
    einsaetze: 'Sessions',
    antworten: 'Answers',
    geloest: 'Solved',
    zuletzt: 'Last used',
    details: '{n} answer | {n} answers',
    richtig: 'correct',
    teile: 'Parts: share wrong',
    keineDetails: 'There are no answers to this question yet.',
    alleThemen: 'All topics',
    musterText: 'Answer patterns show which answers were given to the questions of a topic.',
    keineMuster: 'This topic has no analysed questions.',
    waehlen: 'Choose a question.',
  },
}
i18n.global.mergeLocaleMessage('de', de as never)
i18n.global.mergeLocaleMessage('en', en as never)
