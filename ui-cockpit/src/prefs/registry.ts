// Every display preference of the cockpit: its type, its default and, for texts, the values
// it may take. Keys and stored forms are shared by all windows of one installation, so a
// key, once shipped, keeps its meaning.
import { LOCALES } from '../i18n'

export type PrefType = 'bool' | 'number' | 'string' | 'json'

export interface PrefEntry {
  type: PrefType
  default: unknown
  values?: readonly (string | number)[]
  note: string
}

// The interface languages: one per catalogue document.
export const UI_LOCALES: readonly string[] = LOCALES.map((l) => l.value)

function systemLang(): string {
  try {
    return globalThis.navigator?.language ?? ''
  } catch {
    return ''
  }
}

export const REGISTRY = {
  'archive.analysisDefault': { type: 'bool', default: true, note: 'a session opened in the reports\' sessions tab shows its analysis first instead of the question list' },
  'archive.anonymizeDefault': { type: 'bool', default: false, note: 'the sessions tab opens with names anonymised' },
  'archive.colWidths': { type: 'json', default: null, note: 'column widths of the session list' },
  'archive.rawFormat': { type: 'string', default: 'xlsx', values: ['xlsx', 'csv'], note: 'file format of the last raw-data export' },
  'archive.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the session list' },
  'archive.listCollapsed': { type: 'bool', default: false, note: 'session list collapsed' },
  'archive.selectedId': { type: 'number', default: null, note: 'last chosen session' },
  'archive.tab': { type: 'string', default: 'overview', values: ['overview', 'topics', 'times', 'questions', 'courses', 'sessions', 'patterns'], note: 'active tab of the reports' },
  'archive.rawAnonUser': { type: 'bool', default: false, note: 'raw-data export without the user\'s own name (column nutzer empty)' },
  'archive.rawMindest': { type: 'bool', default: false, note: 'raw-data export leaves out questions below the minimum group size' },
  'archive.rawRundung': { type: 'string', default: 'keine', values: ['keine', 'stunde', 'tag'], note: 'raw-data export rounds times (none, to the hour, to the day)' },
  // The local hall network until a relay address is known: the built-in relay address is a
  // placeholder, and a relay default would fail every first start (see relayAddressKnown).
  'conn.mode': { type: 'string', default: 'wifi', note: 'access route: hotspot, wifi, router or relay' },
  'conn.relaySaal': { type: 'bool', default: false, note: 'online mode: devices in the same network as this computer also join directly (second QR code)' },
  'conn.adapter': { type: 'string', default: '', note: 'chosen network adapter (name) for join link, QR code and self-test; empty = automatic' },
  'conn.verified': { type: 'json', default: {}, note: 'per access route the time of the last successful check' },
  'conn.wlan.hotspot': { type: 'json', default: null, note: 'Wi-Fi credentials {ssid, pass} of the hotspot for the connect QR code' },
  'conn.wlan.router': { type: 'json', default: null, note: 'Wi-Fi credentials {ssid, pass} of the mobile router' },
  'conn.wlan.wifi': { type: 'json', default: null, note: 'shared Wi-Fi {ssid, pass} for the connect QR code; empty pass = open network' },
  'conn.session': { type: 'json', default: null, note: 'access route {mode, ssid, pass} of the last started session; the beamer follows it while the session runs, not the card currently chosen' },
  'conn.wlan.history': { type: 'json', default: {}, note: 'remembered Wi-Fi networks of the connection cards: name -> password, the last used at the end, at most 30' },
  'courses.colWidths': { type: 'json', default: null, note: 'column widths of the course list' },
  'courses.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the course list' },
  'courses.listCollapsed': { type: 'bool', default: false, note: 'course list collapsed' },
  'courses.selectedId': { type: 'number', default: null, note: 'last chosen course' },
  'courses.mailMode': { type: 'string', default: 'bcc', note: 'mail to participants: addresses in Bcc or To' },
  'participants.colWidths': { type: 'json', default: null, note: 'column widths of the participant list' },
  'participants.hiddenCols.v2': { type: 'json', default: null, note: 'hidden columns of the participant list' },
  'content.lang': { type: 'string', default: 'de', note: 'content language of the cockpit (questions, scenarios, playlists), separate from the interface language' },
  'content.langs': { type: 'json', default: [{ value: 'de', label: 'Deutsch' }, { value: 'en', label: 'English' }], note: 'maintained content languages in fallback order (settings, content languages)' },
  'hinweis.pool': { type: 'bool', default: true, note: 'hint line on top of the topics and questions page shown' },
  'hinweis.playlists': { type: 'bool', default: true, note: 'hint line on top of the playlists page shown' },
  'hinweis.courses': { type: 'bool', default: true, note: 'hint line on top of the courses page shown' },
  'hinweis.archive': { type: 'bool', default: true, note: 'hint line on top of the reports page shown' },
  'ui.experte': { type: 'bool', default: false, note: 'expert mode: all functions and settings visible' },
  'ui.modusHinweisGesehen': { type: 'bool', default: false, note: 'one-time hint about the expert-mode switch seen' },
  'hallwerk.locale': { type: 'string', default: null, values: UI_LOCALES, note: 'interface language; absent = the system language decides' },
  'hallwerk.theme': { type: 'string', default: 'light', values: ['light', 'dark', 'auto'], note: 'appearance of the cockpit: light, dark or as the operating system' },
  'overlay.ecke': { type: 'string', default: 'unten-rechts', values: ['oben-links', 'oben-rechts', 'unten-links', 'unten-rechts'], note: 'overlay small mode: corner of the screen' },
  'overlay.bildschirm': { type: 'string', default: 'beamer', values: ['beamer', 'haupt'], note: 'overlay: the beamer window\'s screen or the main screen' },
  'overlay.grossAnteil': { type: 'number', default: 60, values: [60, 80, 100], note: 'overlay large mode: percent of the screen width' },
  'overlay.grossLage': { type: 'string', default: 'unten-mitte', values: ['oben-links', 'oben-mitte', 'oben-rechts', 'unten-links', 'unten-mitte', 'unten-rechts'], note: 'overlay large mode: position on the screen' },
  'assistent.letzterKurs': { type: 'json', default: null, note: 'first-session assistant: last chosen course with topic {thema, kurs}' },
  'onboarding.done': { type: 'bool', default: false, note: 'invitation to try things out at first start seen' },
  'live.feedOpen': { type: 'bool', default: false, note: 'feedback pane open' },
  'session.prios': { type: 'string', default: '123', values: ['1', '2', '3', '12', '13', '23', '123'], note: 'priorities that take part (start dialog and session)' },
  'live.matrixOpen': { type: 'bool', default: true, note: 'submission matrix of a block expanded' },
  'live.plenumOpen': { type: 'bool', default: false, note: 'plenary answer on the right expanded' },
  'live.steerOpen': { type: 'bool', default: false, note: 'the row of the next entries expanded in the normal case' },
  'live.pickScope': { type: 'string', default: 'connected', note: 'random wheel draws among the connected (connected) or the course list' },
  'live.treeWidth': { type: 'number', default: 320, note: 'width of the playlist column (px)' },
  'live.rechtsOffen': { type: 'bool', default: true, note: 'right column (participants, feedback) shown' },
  'playlists.colWidths': { type: 'json', default: null, note: 'column widths of the playlist table' },
  'playlists.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the playlist table' },
  'playlists.questionLang': { type: 'string', default: 'de', note: 'question language of the last session start' },
  'playlists.joinMode': { type: 'string', default: 'anonymous', note: 'join mode of the last session start' },
  'playlists.collapsed': { type: 'json', default: null, note: 'collapsed nodes per playlist (playlists page and live column)' },
  'playlists.listCollapsed': { type: 'bool', default: false, note: 'playlist list collapsed' },
  'playlists.previewCollapsed': { type: 'bool', default: false, note: 'preview column collapsed' },
  'playlists.previewWidth': { type: 'number', default: 430, note: 'width of the preview column (px)' },
  'playlists.selectedRoot': { type: 'number', default: null, note: 'last chosen playlist' },
  'pool.colWidths': { type: 'json', default: null, note: 'column widths of the question list' },
  'pool.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the question list' },
  'pool.kiModus': { type: 'string', default: 'einfach', values: ['einfach', 'komplex'], note: 'AI dialog: simple question collection or lecture with playlist' },
  'pool.previewCollapsed': { type: 'bool', default: false, note: 'preview column collapsed' },
  'pool.previewWidth': { type: 'number', default: 430, note: 'width of the preview column (px)' },
  'pool.scope': { type: 'string', default: 'topic', values: ['topic', 'subtree', 'all'], note: 'search scope: topic only, with subtopics, or all' },
  'pool.selectedQuestion': { type: 'number', default: null, note: 'last chosen question' },
  'pool.selectedTopic': { type: 'number', default: null, note: 'last chosen topic' },
  'pool.topicCollapsed': { type: 'bool', default: false, note: 'topic column collapsed' },
  'pool.topicWidth': { type: 'number', default: 300, note: 'width of the topic column (px)' },
  'qpreview.solutionOpen': { type: 'bool', default: true, note: 'solution expanded in the preview' },
  'samples.hidden': { type: 'bool', default: false, note: 'the samples delivered with the program are hidden' },
  'samples.lang': { type: 'string', default: systemLang().toLowerCase().startsWith('de') ? 'de' : 'en', values: ['de', 'en'], note: 'language of the imported samples' },
  'update.checkOnStart': { type: 'bool', default: true, note: 'look for a new version at program start' },
  'update.intervalHours': { type: 'number', default: 24, note: 'hours until the next look while the program runs (0 = never)' },
  'session.beamerOnStart': { type: 'bool', default: true, note: 'open the beamer window at session start' },
  'session.beamerOnEnd': { type: 'bool', default: true, note: 'close the beamer window at session end' },
  'session.timerDefault': { type: 'bool', default: false, note: 'timer on at the start of every session' },
  'session.timerLock': { type: 'bool', default: false, note: 'timer: submit and lock when it runs out (state of the live switch)' },
  'session.reviewDefault': { type: 'bool', default: false, note: 'look-back on the device: default at session start' },
  'session.followupDefault': { type: 'number', default: 0, note: 'follow-up: days that devices keep the look-back after the end; 0 = off' },
  'session.beamerFitDefault': { type: 'bool', default: true, note: 'beamer: fit the content (state of the live switch)' },
  'session.beamerQrTopDefault': { type: 'bool', default: false, note: 'beamer: join QR code top right (state of the live switch)' },
  'session.beamerWifiQrDefault': { type: 'bool', default: false, note: 'beamer: Wi-Fi QR code in the corner (state of the live switch)' },
  'session.feedNamesDefault': { type: 'bool', default: false, note: 'always show names in the feedback' },
  'stats.courses.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the course statistics' },
  'stats.courses.sort': { type: 'json', default: null, note: 'sorting of the course statistics' },
  'stats.preset': { type: 'string', default: 'all', values: ['90d', '180d', 'year', 'all'], note: 'period preset of all statistics tabs' },
  'stats.questions.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the question statistics' },
  'stats.questions.sort': { type: 'json', default: null, note: 'sorting of the question statistics' },
  'stats.questions-never.sort': { type: 'json', default: null, note: 'sorting of the never-asked questions' },
  'stats.times.plan.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the planning quality per playlist' },
  'stats.times.plan.sort': { type: 'json', default: null, note: 'sorting of the planning quality per playlist' },
  'stats.bilanz.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the participants\' balance (session analysis)' },
  'stats.bilanz.sort': { type: 'json', default: null, note: 'sorting of the participants\' balance (session analysis)' },
  'stats.gbilanz.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the groups\' balance (session analysis)' },
  'stats.gbilanz.sort': { type: 'json', default: null, note: 'sorting of the groups\' balance (session analysis)' },
  'stats.gbilanz.mass': { type: 'string', default: 'mittel', values: ['mittel', 'summe'], note: 'groups\' balance: members\' single questions as mean or sum' },
  'stats.verlauf.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the progress per person (courses tab)' },
  'stats.verlauf.sort': { type: 'json', default: null, note: 'sorting of the progress per person (courses tab)' },
  'stats.patterns.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the answer patterns, questions with hints' },
  'stats.patterns.sort': { type: 'json', default: null, note: 'sorting of the answer patterns, questions with hints' },
  'settings.uploads.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the settings\' participant files' },
  'settings.uploads.sort': { type: 'json', default: null, note: 'sorting of the settings\' participant files' },
  'settings.trash.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the settings\' trash' },
  'settings.trash.sort': { type: 'json', default: null, note: 'sorting of the settings\' trash' },
  'stats.topics.hiddenCols': { type: 'json', default: null, note: 'hidden columns of the topic statistics' },
  'stats.topics.sort': { type: 'json', default: null, note: 'sorting of the topic statistics' },

} satisfies Record<string, PrefEntry>

export type PrefKey = keyof typeof REGISTRY
