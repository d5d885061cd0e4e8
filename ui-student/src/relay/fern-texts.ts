// Texts of the phone remote control page, German and English.
import { lang } from '../i18n'

const de = {
  title: 'Fernbedienung',
  linkBrokenTitle: 'Dieser Link ist unvollständig',
  linkBrokenText: 'QR-Code erneut scannen oder den Link vollständig übernehmen — der Teil hinter dem Zeichen # gehört dazu.',
  roomFull:
    'Die Session ist voll besetzt — die Fernbedienung bekommt gerade keinen Platz. Die Seite versucht es von selbst weiter.',
  rateLimited: 'Zu viele Verbindungsversuche von diesem Anschluss. Die Seite versucht es von selbst in einigen Sekunden wieder.',
  hostAway:
    'Die Session läuft gerade nicht (beendet oder unterbrochen). Die Seite verbindet sich von selbst, sobald es weitergeht.',
  lost: 'Verbindung unterbrochen — verbinde neu …',
  prompt: 'Code eingeben, den das Cockpit unter „Fernbedienung am Smartphone“ zeigt.',
  connect: 'Verbinden',
  selected: 'Gewählt im Cockpit',
  noSession: 'Keine laufende Session.',
  open: 'Offen: ',
  answered: (a: number, n: number) => `${a} von ${n} haben geantwortet`,
  mainEmpty: 'Hauptknopf (noch keine Aktion)',
  back: '‹ Zurück',
  next: 'Vor ›',
  reveal: 'Auflösen',
  noConnection: 'Keine Verbindung zum Cockpit.',
  noAnswer:
    'Das Cockpit antwortet nicht. Läuft die Session noch, und bietet diese Cockpit-Fassung die Fernbedienung an? Sonst bitte im Cockpit einen neuen Code anzeigen.',
  ended: 'Der Zugang wurde beendet. Für einen neuen Zugang den Code aus dem Cockpit eingeben.',
  sessionEnded: 'Die Session wurde beendet. Für die nächste Session den neuen Code aus dem Cockpit eingeben.',
  sessionSuspended: 'Die Session wurde unterbrochen. Nach dem Fortsetzen den neuen Code aus dem Cockpit eingeben.',
  fern_falsch: 'Der Code stimmt nicht oder gilt nicht mehr. Bei Bedarf im Cockpit einen neuen Code anzeigen.',
  fern_gesperrt: 'Zu viele falsche Versuche. Bitte im Cockpit einen neuen Code anzeigen.',
  fern_abgelaufen: 'Der Code ist abgelaufen. Bitte im Cockpit einen neuen Code anzeigen.',
  fern_kein_code: 'Kein gültiger Code. Bitte im Cockpit einen neuen Code anzeigen.',
}
export type FernKey = keyof typeof de

const en: typeof de = {
  title: 'Remote',
  linkBrokenTitle: 'This link is incomplete',
  linkBrokenText: 'Scan the QR code again or copy the complete link — the part after the # sign belongs to it.',
  roomFull: 'The session is full — there is no room for the remote right now. This page keeps trying on its own.',
  rateLimited: 'Too many connection attempts from this network. This page tries again on its own in a few seconds.',
  hostAway:
    'The session is not running right now (ended or paused). This page reconnects on its own as soon as it continues.',
  lost: 'Connection lost — reconnecting …',
  prompt: 'Enter the code shown in the cockpit under “Smartphone remote”.',
  connect: 'Connect',
  selected: 'Selected in the cockpit',
  noSession: 'No session running.',
  open: 'Open: ',
  answered: (a: number, n: number) => `${a} of ${n} have answered`,
  mainEmpty: 'Main button (no action yet)',
  back: '‹ Back',
  next: 'Next ›',
  reveal: 'Reveal',
  noConnection: 'No connection to the cockpit.',
  noAnswer:
    'The cockpit is not responding. Is the session still running, and does this cockpit version offer the remote? Otherwise, please show a new code in the cockpit.',
  ended: 'Access has ended. Enter the code from the cockpit for new access.',
  sessionEnded: 'The session has ended. For the next session, enter the new code from the cockpit.',
  sessionSuspended: 'The session has been paused. After it resumes, enter the new code from the cockpit.',
  fern_falsch: 'The code is not correct or no longer valid. If necessary, show a new code in the cockpit.',
  fern_gesperrt: 'Too many wrong attempts. Please show a new code in the cockpit.',
  fern_abgelaufen: 'The code has expired. Please show a new code in the cockpit.',
  fern_kein_code: 'No valid code. Please show a new code in the cockpit.',
}

export function ft(key: FernKey, ...args: number[]): string {
  const table = lang.value === 'de' || lang.value.startsWith('de-') ? de : en
  const v = table[key] as string | ((...a: number[]) => string)
  return typeof v === 'function' ? v(...args) : v
}

export function isFernKey(k: string): k is FernKey {
  return k in de
}
