// The start page's texts; the update card's texts belong to the frame, which announces too.
import { i18n } from '../../i18n'
import '../frame/messages'

const de = {
  start: {
    ersteFrage: 'Erste Frage ausprobieren',
    assistent: 'Session vorbereiten',
    spontan: 'Spontane Session',
    updateHide: 'Ausblenden',
    updateNews: 'Was ist neu?',
    samplesOutdatedTitle: 'Neue Beispiele verfügbar',
    samplesOutdatedText:
      'Diese Version bringt überarbeitete Beispiele mit. Ihre eingespielten Beispiele stammen aus einer früheren Version und zeigen nicht alle aktuellen Möglichkeiten.',
    samplesOutdatedNote:
      'Aktualisieren setzt die Beispiele auf den neuen Stand — Änderungen an Beispielen gehen dabei verloren; eigene Kurse, Themen, Fragen und Playlists bleiben unberührt. Später jederzeit unter Einstellungen → Beispiele.',
    samplesOutdatedLater: 'Nicht jetzt',
    samplesOutdatedUpdate: 'Beispiele aktualisieren',
    samplesOutdatedDone: 'Beispiele aktualisiert.',
    purgeDue: '{name} ({semester}): Löschfrist erreicht',
    purgeDueCaption: 'Frist {date} · {count} Name betroffen | Frist {date} · {count} Namen betroffen',
    snooze: '30 Tage erinnern',
    purgeNow: 'Jetzt löschen',
    purgeDialogTitle: '„{name}“ löschen',
    purgeDialogMessage:
      '<b>Entfernt:</b> {names} Namen (Teilnehmerliste). In den Sessions des Kurses ersetzen Platzhalter die Namen, Rückfragen verlieren ihren Absender, und Einträge dieses Kurses verlassen den Papierkorb endgültig.<br><b>Bleibt:</b> {sessions} Sessions, {answers} Antworten — anonymisiert als Statistik. Namen, die jemand in eine Freitext-Antwort oder eine hochgeladene Datei geschrieben hat, bleiben unverändert.',
    purgeConfirm: 'Endgültig löschen',
    purgeDone: '„{name}“: Namen gelöscht, Statistik erhalten',
    suspendedTitle: 'Unterbrochene Sessions',
    suspendedNoCourse: 'ohne Kurs',
    suspendedCaption: 'unterbrochen {date} · {n} Teilnehmende · {done} von {total} Fragen erledigt',
    discardBtn: 'Beenden',
    discardTitle: 'Unterbrochene Session beenden?',
    discardMsg:
      'Die Session wird als beendet eingetragen; die Antworten bleiben in den Auswertungen erhalten. Ein Fortsetzen ist danach nicht mehr möglich.',
    resumeBtn: 'Fortsetzen',
    playlists: 'Semester-Playlists',
    playlistNext: 'als Nächstes: {name}',
    playlistDone: 'alles abgespielt',
    startPlaylist: 'Session starten',
    archiveTip:
      'Archivieren: Die Playlist verschwindet von der Startseite und aus der Playlist-Liste. Sessions und Auswertungen bleiben erhalten; unter Playlists im Menü ⋮ zeigt „Archivierte Playlists anzeigen“ sie wieder.',
    archivedMsg: 'Playlist archiviert: {name}',
    beamerHint: 'Beamer-Fenster: separates Fenster der App — unten in der Seitenleiste über den Schalter „Beamer“ einblenden.',
  },
  stab: {
    paketTitel: 'Neue Fassung von {name}',
    paketVon: 'von {von}, gesendet {date}, Lauf {lauf}',
    paketStab: 'Der Staffelstab kommt mit.',
    paketLese: 'Lesefassung, der Stab bleibt bei {von}.',
    paketErst: 'Noch nicht hier vorhanden — wird als neues Thema bzw. neue Playlist importiert.',
    paketLive: 'Während einer Session nicht möglich.',
    paketAusblenden: 'Ausblenden',
    paketUebernehmen: 'Übernehmen',
    paketImportieren: 'Importieren',
  },
}

const en: typeof de = {
  start: {
    ersteFrage: 'Try your first question',
    assistent: 'Prepare a session',
    spontan: 'Spontaneous session',
    updateHide: 'Hide',
    updateNews: 'What’s new?',
    samplesOutdatedTitle: 'New samples available',
    samplesOutdatedText:
      'This version comes with revised samples. Your installed samples are from an earlier version and do not show everything HallWerk can do now.',
    samplesOutdatedNote:
      'Updating resets the samples to the new state — changes you made to samples are lost; your own courses, topics, questions and playlists stay untouched. You can also do this later under Settings → Samples.',
    samplesOutdatedLater: 'Not now',
    samplesOutdatedUpdate: 'Update samples',
    samplesOutdatedDone: 'Samples updated.',
    purgeDue: '{name} ({semester}): retention deadline reached',
    purgeDueCaption: 'Deadline {date} · {count} name affected | Deadline {date} · {count} names affected',
    snooze: 'Remind me in 30 days',
    purgeNow: 'Delete now',
    purgeDialogTitle: 'Delete “{name}”',
    purgeDialogMessage:
      '<b>Removed:</b> {names} names (participant list). In the course’s sessions, placeholders replace the names, questions from participants lose their sender, and entries of this course leave the recycle bin permanently.<br><b>Kept:</b> {sessions} sessions, {answers} answers — anonymized as statistics. Names that someone wrote into a free-text answer or an uploaded file stay unchanged.',
    purgeConfirm: 'Delete permanently',
    purgeDone: '“{name}”: names deleted, statistics kept',
    suspendedTitle: 'Paused sessions',
    suspendedNoCourse: 'no course',
    suspendedCaption: 'paused {date} · {n} participants · {done} of {total} questions done',
    discardBtn: 'End',
    discardTitle: 'End the paused session?',
    discardMsg: 'The session is marked as ended; the answers stay in the analytics. It can no longer be resumed afterwards.',
    resumeBtn: 'Resume',
    playlists: 'Semester playlists',
    playlistNext: 'up next: {name}',
    playlistDone: 'everything played',
    startPlaylist: 'Start session',
    archiveTip:
      'Archive: the playlist disappears from the start page and the playlist list. Sessions and analytics stay; on the Playlists page, “Show archived playlists” in the ⋮ menu brings it back into view.',
    archivedMsg: 'Playlist archived: {name}',
    beamerHint: 'Projector window: a separate window of the app — show it via the “Projector” switch at the bottom of the sidebar.',
  },
  stab: {
    paketTitel: 'New version of {name}',
    paketVon: 'from {von}, sent {date}, round {lauf}',
    paketStab: 'The baton comes along.',
    paketLese: 'Read-only copy; the baton stays with {von}.',
    paketErst: 'Not present here yet — will be imported as a new topic or playlist.',
    paketLive: 'Not possible during a session.',
    paketAusblenden: 'Hide',
    paketUebernehmen: 'Take over',
    paketImportieren: 'Import',
  },
}

i18n.global.mergeLocaleMessage('de', de as never)
i18n.global.mergeLocaleMessage('en', en as never)
