// The data folder's commands for the stub: a folder that `?datenordner=<lage>` puts into one
// of its states, with answers shaped like the process's.
import { queryGet } from '../frame/window'

const status = (lage: string) => ({
  lage,
  ordner: lage === 'aus' ? null : '/home/lehre/OneDrive/HallWerk',
  quelle: lage === 'aus' ? null : 'eigen',
  arbeit: '/home/dozent/.local/share/hallwerk',
  sperre: lage === 'gesperrt' ? { rechner: 'BUERO-PC', benutzer: 'mueller', zuletzt: 1_797_000_000 } : null,
  gesichert: lage === 'verbunden' ? 1_797_003_600 : null,
  konfliktkopie: lage === 'konflikt' ? 'hallwerk-konflikt-2026-12-16.db' : null,
  fehler: null,
})

const bericht = { tabellen: { questions: { neu: 12, gleich: 40, uebersprungen: 1 }, topics: { neu: 2, gleich: 5, uebersprungen: 0 } }, entdoppelt: 0 }

export function datenordnerData(): Record<string, unknown> {
  const lage = queryGet('datenordner') ?? 'aus'
  return {
    datenordner_status: status(lage),
    datenordner_bestand: { fragen: 14, themen: 3, kurse: 1, sessions: 4, playlists: 2 },
    datenordner_einrichten: status('verbunden'),
    datenordner_diesen_stand: status('verbunden'),
    datenordner_uebernehmen: status('verbunden'),
    datenordner_zusammenfuehren: { status: status('verbunden'), bericht },
    bestand_zusammenfuehren: bericht,
    datenordner_ordner_stand: null,
    datenordner_neustart: null,
  }
}
