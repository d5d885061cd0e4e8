// The texts of the result views, the result card, the comparison and the grading
// dialog, added to the window's catalogue when these views are first loaded. The
// English table is typed against the German one, so a missing text fails the check.
import { i18n } from '../i18n'

const de = {
  chart: {
    answers: 'Keine Antworten | Eine Antwort | {n} Antworten',
    mean: 'Mittelwert',
    median: 'Median',
    paleSeries: 'Blass: Verteilung der ersten Datenreihe',
    paleRound: 'Blass: Verteilung der ersten Runde',
    budgetTotal: '{total} Punkte je Person',
    budgetValue: 'Ø {n} Punkte · {pct} %',
    rankValue: 'Ø Rang {r}',
    cloudEmpty: 'Noch keine Begriffe',
    cloudHiddenCount: '{n} Begriffe ausgeblendet',
    cloudTip: '{n} × genannt — klicken zum Ausblenden an Wand und Geräten',
    cloudTipHidden: '{n} × genannt, ausgeblendet — klicken zum Wiedereinblenden',
    ideasEmpty: 'Noch keine Ideen.',
    ideasUngrouped: 'Ohne Gruppe',
    formulaMore: '… und {n} weitere Schreibweisen',
    formulaCorrect: '{r} von {n} richtig',
    hotspotHits: '{hits} von {n} Punkten im Ziel',
    hotspotPoints: 'Noch kein Punkt | Ein Punkt | {n} Punkte',
  },
  cluster: {
    answers: 'Keine Antworten | Eine Antwort | {n} Antworten',
    ungrouped: 'ohne Antwortgruppe',
  },
  gridView: {
    name: '2×2-Raster',
    dots: 'Kleine Punkte: Antworten',
    mean: 'Ring mit Nummer: Mittelpunkt je Element ({n} Antworten)',
  },
  live: {
    revealTitle: 'Auflösung',
    revealPicks: '{picks} Nennungen von {n} Teilnehmenden',
    revealPicksGroups: '{picks} Nennungen von {n} Gruppen',
    revealCount: 'Keine Antworten | Eine Antwort | {n} Antworten',
    revealScore: 'Erfüllungsgrad {pct} %',
    revealRound: 'Runde 1',
    revealCorrectAnswer: 'Richtige Antwort',
    revealReference: 'Referenzwert',
    revealOrder: '{ok} von {n} in richtiger Reihenfolge',
    revealMatching: '{ok} von {n} vollständig richtig zugeordnet',
    revealCloze: 'Niemand hat alle Lücken richtig ({total}) | {ok} von {total} hat alle Lücken richtig | {ok} von {total} haben alle Lücken richtig',
    revealInfoNone: 'Mitteilung ohne Rückmeldung der Teilnehmenden',
    revealInfoYesNo: '{yes} × {yesLabel} · {no} × {noLabel} (von {total})',
    revealInfoOk: 'Niemand hat „{label}“ gedrückt ({total}) | {count} von {total} hat „{label}“ gedrückt | {count} von {total} haben „{label}“ gedrückt',
    revealYes: 'Ja',
    revealNo: 'Nein',
    revealOkLabel: 'OK',
    revealOpen: 'Freitextantworten stehen im Bereich „Rückmeldungen“.',
  },
  compare: {
    title: 'Vergleich zweier Fragen oder Durchläufe',
    hint: 'Wählen Sie zwei gespielte Fragen: Das Ergebnis der zweiten wird mit den Anteilen der ersten gezeigt.',
    before: '1 · vorher',
    after: '2 · nachher',
    source: 'Session',
    question: 'Frage',
    thisSession: 'Diese Session',
    noCourse: 'ohne Kurs',
    round: 'Runde {n}',
    none: 'Keine vergleichbare gespielte Frage',
    legend: '1: {a} · 2: {b}',
    leer: 'Für eine der beiden Fragen gibt es kein Antwortbild.',
    typ: 'Die beiden Fragen haben verschiedene Fragetypen oder einen Typ, der sich nicht vergleichen lässt.',
    antworten:
      'Die Antworten der beiden Fragen passen nicht zueinander: Wortlaut, Zahl der Antworten oder Skalenbereich weichen ab.',
    cancel: 'Abbrechen',
    show: 'An die Wand',
  },
  wertung: {
    title: 'Wertung und Kommentar',
    grade: 'Wertung',
    comment: 'Kommentar',
    commentHint: 'Etwa eine Begründung — nur für Sie, die Teilnehmenden sehen ihn nicht.',
    none: 'Für diese Antwort gibt es keine errechnete Wertung. Ohne Wertung von Hand zählt sie in keinem Erfüllungsgrad mit.',
    right: 'Errechnet: richtig. Eine Wertung von Hand geht der errechneten vor.',
    wrong: 'Errechnet: falsch. Eine Wertung von Hand geht der errechneten vor.',
    unknown: 'Eine Wertung von Hand geht der errechneten vor. Als richtig zählt nur 100 %.',
    remove: 'Wertung entfernen',
    automatic: 'Zurück auf automatisch',
    save: 'Speichern',
    cancel: 'Abbrechen',
  },
  datei: {
    deleted: 'Datei gelöscht: {name}',
    open: 'Im Programm des Rechners öffnen',
    show: 'Am Beamer zeigen',
    hide: 'Vom Beamer nehmen',
  },
}

const en: typeof de = {
  chart: {
    answers: 'No answers | One answer | {n} answers',
    mean: 'Mean',
    median: 'Median',
    paleSeries: 'Pale: distribution of the first data series',
    paleRound: 'Pale: distribution of round 1',
    budgetTotal: '{total} points per person',
    budgetValue: 'Mean {n} points · {pct} %',
    rankValue: 'Mean rank {r}',
    cloudEmpty: 'No terms yet',
    cloudHiddenCount: '{n} terms hidden',
    cloudTip: 'named {n} × — click to hide on the wall and devices',
    cloudTipHidden: 'named {n} ×, hidden — click to show again',
    ideasEmpty: 'No ideas yet.',
    ideasUngrouped: 'Ungrouped',
    formulaMore: '… and {n} more notations',
    formulaCorrect: '{r} of {n} correct',
    hotspotHits: '{hits} of {n} points on target',
    hotspotPoints: 'No points yet | One point | {n} points',
  },
  cluster: {
    answers: 'No answers | One answer | {n} answers',
    ungrouped: 'no answer group',
  },
  gridView: {
    name: '2×2 grid',
    dots: 'Small dots: answers',
    mean: 'Ring with number: midpoint per element ({n} answers)',
  },
  live: {
    revealTitle: 'Results',
    revealPicks: '{picks} selections from {n} participants',
    revealPicksGroups: '{picks} selections from {n} groups',
    revealCount: 'No answers | One answer | {n} answers',
    revealScore: 'Attainment {pct}%',
    revealRound: 'Round 1',
    revealCorrectAnswer: 'Correct answer',
    revealReference: 'Reference value',
    revealOrder: '{ok} of {n} in the correct order',
    revealMatching: '{ok} of {n} fully correct',
    revealCloze: 'Nobody has all gaps right ({total}) | {ok} of {total} has all gaps right | {ok} of {total} have all gaps right',
    revealInfoNone: 'Notice without participant response',
    revealInfoYesNo: '{yes} × {yesLabel} · {no} × {noLabel} (of {total})',
    revealInfoOk: 'Nobody pressed “{label}” ({total}) | {count} of {total} pressed “{label}” | {count} of {total} pressed “{label}”',
    revealYes: 'Yes',
    revealNo: 'No',
    revealOkLabel: 'OK',
    revealOpen: 'Open-text answers appear in the “Responses” section.',
  },
  compare: {
    title: 'Compare two questions or runs',
    hint: 'Pick two played questions: the second one’s result is shown with the first one’s shares.',
    before: '1 · before',
    after: '2 · after',
    source: 'Session',
    question: 'Question',
    thisSession: 'This session',
    noCourse: 'no course',
    round: 'Round {n}',
    none: 'No comparable played question',
    legend: '1: {a} · 2: {b}',
    leer: 'One of the two questions has no answer chart.',
    typ: 'The two questions have different question types or a type that cannot be compared.',
    antworten: 'The answers of the two questions do not match: wording, number of answers, or scale range differ.',
    cancel: 'Cancel',
    show: 'Show on the wall',
  },
  wertung: {
    title: 'Grade and comment',
    grade: 'Grade',
    comment: 'Comment',
    commentHint: 'A reason, for example — for you only; participants do not see it.',
    none: 'This answer has no calculated grade. Without a manual grade it does not count toward any score.',
    right: 'Calculated: correct. A manual grade takes precedence over the calculated one.',
    wrong: 'Calculated: incorrect. A manual grade takes precedence over the calculated one.',
    unknown: 'A manual grade takes precedence over the calculated one. Only 100% counts as correct.',
    remove: 'Remove grade',
    automatic: 'Back to automatic',
    save: 'Save',
    cancel: 'Cancel',
  },
  datei: {
    deleted: 'File deleted: {name}',
    open: 'Open in the computer’s default app',
    show: 'Show on the projector',
    hide: 'Remove from the projector',
  },
}

let merged = false
export function useResultTexts(): void {
  if (merged) return
  merged = true
  i18n.global.mergeLocaleMessage('de', de as never)
  i18n.global.mergeLocaleMessage('en', en as never)
}
useResultTexts()

// Numbers in the interface language: at most `digits` decimals, "—" when missing.
export function fmt(v: number | null | undefined, digits = 1): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—'
  const locale = String(i18n.global.locale.value || 'de')
  return new Intl.NumberFormat(locale, { maximumFractionDigits: digits, useGrouping: false }).format(v)
}
