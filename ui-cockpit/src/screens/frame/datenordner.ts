// The data folder's state as the side bar reads it: warnings, the icon, when the button
// shows and which actions the dialog offers. No component state here, so the rules can be
// checked alone.
export type Lage = 'aus' | 'verbunden' | 'unerreichbar' | 'leer' | 'unvollstaendig' | 'gesperrt' | 'konflikt' | 'zwei_staende'

export interface OrdnerStatus {
  lage: Lage
  ordner: string | null
  quelle?: unknown
  arbeit?: unknown
  sperre: { rechner: string; benutzer: string; zuletzt: number } | null
  gesichert: number | null
  konfliktkopie: string | null
  fehler: string | null
  beiseite?: string | null
}

export interface Bestand {
  fragen: number
  themen: number
  kurse: number
  sessions: number
  playlists: number
}

export const WARN_LAGEN: readonly Lage[] = ['unerreichbar', 'leer', 'unvollstaendig', 'gesperrt', 'konflikt', 'zwei_staende']

export const isWarning = (s: OrdnerStatus | null): boolean => !!s && (s.lage !== 'verbunden' || !!s.fehler)

export function iconOf(s: OrdnerStatus | null): string {
  if (!s) return 'cloud_off'
  if (s.lage === 'verbunden') return s.fehler ? 'cloud_off' : 'cloud_done'
  if (s.lage === 'konflikt' || s.lage === 'gesperrt' || s.lage === 'zwei_staende') return 'sync_problem'
  return 'cloud_off'
}

export const buttonShown = (s: OrdnerStatus | null, nurWarnung: boolean): boolean =>
  !!s && s.lage !== 'aus' && (!nurWarnung || isWarning(s))

// A refresh opens the dialog by itself only when it finds a warning state that the one
// before was not; a failed refresh (null) forgets the state, so the same warning opens again.
export const opensDialog = (previous: Lage | null | undefined, next: OrdnerStatus | null): boolean =>
  !!next && next.lage !== previous && WARN_LAGEN.includes(next.lage)

// Topics alone do not make a folder's content worth keeping.
export const bestandLeer = (b: Bestand): boolean => b.fragen + b.kurse + b.sessions + b.playlists === 0

export type Aktion = 'einrichten' | 'zusammenfuehren' | 'diesenStand' | 'ordnerStand' | 'uebernehmen' | 'neustart'

export function aktionenOf(lage: Lage): Aktion[] {
  switch (lage) {
    case 'leer':
      return ['einrichten', 'neustart']
    case 'zwei_staende':
    case 'konflikt':
      return ['zusammenfuehren', 'diesenStand', 'ordnerStand']
    case 'gesperrt':
      return ['uebernehmen']
    case 'unerreichbar':
    case 'unvollstaendig':
      return ['neustart']
    default:
      return []
  }
}

export function schliessenKey(lage: Lage): string {
  if (lage === 'verbunden') return 'datenordner.schliessen'
  if (lage === 'zwei_staende' || lage === 'konflikt') return 'datenordner.spaeter'
  return 'datenordner.lokal'
}
