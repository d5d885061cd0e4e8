// The frame's texts: the session assistant, the first-question trial, the data folder, the
// merge report, the quick guide and the syntax help. Added to the window's catalogue when the
// frame is first loaded; the English table is typed against the German one.
import { i18n } from '../../i18n'

const de = {
  modus: {
    hinweisNeu: 'Neu: Der Schalter „Expertenmodus“ unten in der Seitenleiste blendet alle Funktionen ein oder aus.',
    hinweisOk: 'Verstanden',
    assistentHinweis:
      'Alles Weitere — Gruppen, Fragenblöcke, Beamer-Regie, Auswertungen im Detail — finden Sie im Expertenmodus (Schalter unten in der Seitenleiste).',
  },
  frame: {
    homepage: 'Die Homepage von HallWerk im Browser öffnen',
  },
  start: {
    updateAvailable: 'Version {version} von HallWerk ist verfügbar',
    updateNote:
      'Laden Sie die neue Version von der Downloadseite und installieren Sie sie über die bisherige. Ihre Daten bleiben erhalten.',
    updateDownload: 'Zur Downloadseite',
    updateLater: 'Später',
  },
  assistent: {
    titel: 'Session vorbereiten',
    schritt1: 'Thema und Fragen',
    schritt2: 'Kurs (optional)',
    schritt3: 'Playlist',
    schritt4: 'Session starten',
    erstesThema: 'Erstes Thema',
    themaText: 'Ihre Fragen liegen in Themen. Wählen Sie ein Thema und schreiben Sie eine oder mehrere Fragen.',
    thema: 'Thema',
    neuesThema: 'Neues Thema',
    themaFest: 'Die Playlist ist schon angelegt, das Thema bleibt deshalb fest.',
    themaName: 'Name des Themas',
    fragenImThema: 'Fragen in diesem Thema',
    frageAnsehen: 'Frage ansehen',
    frageBearbeiten: 'Frage bearbeiten',
    frageSchreiben: 'Frage schreiben',
    weitereFrage: 'Weitere Frage schreiben',
    mitNamenFrage: 'Sollen Teilnehmende mit Namen beitreten?',
    anonym: 'Nein, anonym',
    mitNamen: 'Ja, mit Namen',
    kurs: 'Kurs',
    neuerKurs: 'Neuer Kurs',
    kursName: 'Name des Kurses',
    namensliste: 'Namensliste, eine Person je Zeile',
    namenslisteHinweis: 'Die Liste können Sie auch später ergänzen.',
    playlistText: 'Die Playlist legt den Ablauf der Stunde fest. Sie übernimmt alle Fragen aus dem Thema „{thema}“ und verweist auf sie.',
    playlistVorhanden:
      'Für das Thema „{thema}“ gibt es schon eine Playlist. Sie wird weiterverwendet; Fragen des Themas, die ihr noch fehlen, kommen beim Weitergehen dazu.',
    playlistName: 'Name der Playlist',
    playlistAngelegt: 'Die Playlist ist angelegt. Neue Fragen kommen beim Weitergehen dazu.',
    playlistFragen:
      '{n} von {von} Fragen kommen in die Playlist, in dieser Reihenfolge. Mit den Pfeilen ändern Sie die Reihenfolge; abgewählte Fragen bleiben im Thema.',
    playlistFragenVorhanden:
      '{n} von {von} Fragen kommen in die Playlist, in dieser Reihenfolge. Angehakt sind die Fragen, die schon in ihr stehen, und die eben geschriebenen. Abgewählte Fragen nimmt das Weitergehen aus der Playlist; im Thema bleiben sie.',
    nachOben: 'Nach oben',
    nachUnten: 'Nach unten',
    sessionBereit: 'Die Playlist „{playlist}“ ist bereit, mit einer Frage. | Die Playlist „{playlist}“ ist bereit, mit {n} Fragen.',
    sessionLeer:
      'In der Playlist „{playlist}“ ist gerade keine Frage eingeplant, weil ihre Abschnitte übersprungen sind. Heben Sie das unter Playlists auf.',
    beitrittAnonym: 'Die Teilnehmenden treten anonym bei.',
    beitrittNamen: 'Die Teilnehmenden treten mit Namen bei, Kurs „{kurs}“.',
    wegPruefen: 'Verbindung wird geprüft …',
    wegOnline: 'Die Geräte kommen über das Internet herein, auch in den mobilen Daten.',
    wegLokal: 'Die Geräte müssen im selben Netz sein wie dieser Rechner.',
    verbindungFenster: 'Verbindung in neuem Fenster öffnen',
    probelaufText: 'Im Probelauf läuft alles wie echt. Beim Beenden bleibt nichts in den Auswertungen, Fragen und Playlist bleiben erhalten.',
    wiederfinden: 'Ihre Fragen finden Sie später unter Themen & Fragen, die Playlist unter Playlists.',
    weitereOptionen: 'Weitere Startoptionen',
    zurueck: 'Zurück',
    weiter: 'Weiter',
    probelauf: 'Probelauf',
    starten: 'Session starten',
    unvollstaendig: 'Dieser Schritt ist noch nicht vollständig — bitte zuerst hier ergänzen.',
    fragenBleiben: 'Ihre Frage bleibt im Thema „{thema}“ gespeichert. | Ihre {n} Fragen bleiben im Thema „{thema}“ gespeichert.',
    playlistBleibt: 'Die Playlist „{name}“ liegt unter Playlists.',
  },
  ersteFrage: {
    titel: 'Erste Frage ausprobieren',
    einladungTitel: 'Eine Frage auf Ihr Smartphone, in einer Minute',
    einladungText:
      'HallWerk zeigt einen QR-Code, Sie scannen ihn mit dem Smartphone und beantworten dort eine Beispielfrage. Sie müssen nichts vorbereiten, und es bleibt nichts zurück.',
    nichtJetzt: 'Nicht jetzt',
    kurzanleitung: 'Kurzanleitung lesen',
    jetzt: 'Jetzt ausprobieren',
    vorbereiten: 'Wird vorbereitet …',
    scannen: 'Scannen Sie diesen Code mit der Kamera Ihres Smartphones.',
    warten: 'Warten auf Ihr Smartphone …',
    online:
      'Dieser Versuch läuft über das Internet, damit er mit jedem Smartphone klappt. Im Unterricht geht es auch ganz ohne Internet.',
    lokal: 'Kein Internet gefunden. Ihr Smartphone muss deshalb im selben WLAN sein wie dieser Rechner.',
    klapptNicht: 'Klappt es nicht? Auf der Seite Verbindung können Sie den Weg einrichten und prüfen.',
    verbindungOeffnen: 'Verbindung öffnen',
    antworten: 'Die Frage ist jetzt auf Ihrem Smartphone. Bitte antworten Sie dort.',
    frage: 'Erster Eindruck von HallWerk?',
    option1: 'Überraschend einfach',
    option2: 'Geht so',
    option3: 'Noch unklar',
    geschafft: 'Geschafft: Ihre erste Frage ist beantwortet.',
    dauer: 'Von Ihrem Klick bis zur Antwort: {zeit} min. Dieser Versuch wird nicht gespeichert.',
    zusammenhang: 'So hängt alles zusammen:',
    fertig: 'Fertig',
    sessionVorbereiten: 'Session vorbereiten',
    kurseOptional: 'Kurse & Teilnehmende (optional)',
    begriffPlaylists:
      'Der Ablauf einer Stunde, von hier aus starten Sie Ihre Sessions. Playlists verweisen auf Ihre Fragen und kopieren sie nicht.',
    begriffKurse: 'Die Namensliste für Sessions, in denen Teilnehmende mit Namen beitreten. Ohne Kurs läuft die Session anonym.',
    begriffFragen:
      'Der Vorrat Ihrer Fragen, nach Themen und Unterthemen geordnet. Eine Änderung an einer Frage gilt in jeder Playlist, die sie verwendet.',
    begriffAuswertungen:
      'Die Ergebnisse jeder Session und die Statistik über alle. Sie entstehen von selbst, nur ein Probelauf hinterlässt keine.',
    logikTitel: 'Die Logik dahinter',
    logikTextHtml:
      'Themen & Fragen liefert den Stoff, Kurse & Teilnehmende die Personen, Playlists die Reihenfolge der Themen und Fragen für eine Stunde. <strong>Eine Session ist der Durchlauf einer Playlist mit Fragen in der Stunde: Die Teilnehmenden antworten dabei auf ihren Geräten.</strong> Verbindung sorgt dafür, dass diese Geräte hereinkommen, Auswertungen zeigt hinterher, was dabei herausgekommen ist.',
  },
  datenordner: {
    title: 'Datenordner',
    ordner: 'Datenordner: ',
    gesichert: 'Zuletzt gesichert: {zeit}',
    fehler: 'Die letzte Sicherung in den Datenordner ist gescheitert: {fehler}',
    sessionLaeuft: 'Während einer Session nicht möglich — die Session liefe sonst nicht weiter.',
    einrichten: 'Hier einrichten',
    zusammenfuehren: 'Zusammenführen',
    diesenStand: 'Stand dieses Rechners',
    ordnerStand: 'Stand aus dem Datenordner',
    uebernehmen: 'Datenordner übernehmen',
    neustart: 'Erneut prüfen (Neustart)',
    schliessen: 'Schließen',
    spaeter: 'Später entscheiden',
    lokal: 'Nur hier arbeiten',
    einrichtenTitel: 'Datenordner einrichten',
    einrichtenOk: 'Jetzt einrichten',
    eingerichtet: 'Datenordner eingerichtet — Ihr Stand ist gesichert.',
    diesenStandFertig: 'Der Stand dieses Rechners ist jetzt im Datenordner.',
    diesenStandFrage:
      'Der Stand dieses Rechners gilt künftig für alle Rechner. Der bisherige Stand im Datenordner bleibt dort als Kopie „hallwerk-ersetzt-…db“ erhalten.',
    ordnerStandFrage:
      'HallWerk startet neu und arbeitet mit dem Stand aus dem Datenordner. Der Stand dieses Rechners bleibt als Kopie „hallwerk.vor-datenordner-…db“ auf diesem Rechner erhalten und lässt sich später über Einstellungen → Datenbank → „Bestand zusammenführen…“ wieder hereinholen.',
    einrichtenBestand:
      'Dieser Rechner enthält {fragen} in {themen}, {kurse}, {sessions} und {playlists} (ohne Beispiele). Dieser Stand wird der Ausgangspunkt im Datenordner.',
    einrichtenLeer:
      'Achtung: Dieser Rechner enthält keine eigenen Inhalte. Liegen Ihre Fragen auf einem anderen Rechner, etwa Ihrem Laptop, richten Sie den Datenordner zuerst dort ein — oder führen Sie die Bestände danach über Einstellungen → Datenbank zusammen.',
    einrichtenHinweis: 'Haben Sie auch auf einem anderen Rechner Inhalte, lassen sich beide Bestände später zusammenführen; es geht nichts verloren.',
    lage: {
      aus: { titel: 'Kein Datenordner', text: '' },
      verbunden: {
        titel: 'Verbunden',
        text: 'HallWerk arbeitet mit einer Kopie auf diesem Rechner und sichert sie beim Beenden und alle fünf Minuten in den Datenordner. Auf einem anderen Rechner finden Sie danach denselben Stand vor.',
      },
      unerreichbar: {
        titel: 'Datenordner nicht erreichbar',
        text: 'Der eingestellte Datenordner ist auf diesem Rechner nicht vorhanden — meist ist OneDrive noch nicht eingerichtet oder das Laufwerk nicht verbunden. Nach der ersten Anmeldung an einem Rechner startet OneDrive erst, wenn die Zwei-Faktor-Anmeldung bestätigt ist.\n\nSie können auf diesem Rechner weiterarbeiten; Änderungen bleiben dann aber hier und werden nicht in den Datenordner gesichert.',
      },
      leer: {
        titel: 'Datenordner noch leer',
        text: 'Der Datenordner enthält noch keinen Stand von HallWerk.\n\nHaben Sie HallWerk schon auf einem anderen Rechner mit diesem Datenordner genutzt, synchronisiert OneDrive vermutlich noch. Warten Sie dann einen Moment und prüfen Sie erneut — sonst würde ein leerer Stand Ihren echten überschreiben.\n\nNutzen Sie den Datenordner zum ersten Mal, richten Sie ihn hier ein: Der Stand dieses Rechners wird dann der Ausgangspunkt.',
      },
      unvollstaendig: {
        titel: 'Datenordner unvollständig',
        text: 'Der Datenordner ist eingerichtet, aber die Datenbank ist noch nicht angekommen — OneDrive synchronisiert vermutlich noch. Warten Sie einen Moment und prüfen Sie erneut.\n\nBis dahin sichert HallWerk nichts in den Datenordner.',
      },
      gesperrt: {
        titel: 'Auf einem anderen Rechner in Gebrauch',
        text: 'HallWerk läuft vermutlich noch auf dem Rechner {rechner} ({benutzer}, zuletzt {zeit}) — etwa weil dort niemand abgemeldet hat. Sie sehen hier den dort zuletzt gesicherten Stand.\n\n„Datenordner übernehmen“: Ab dann sichert dieser Rechner, der andere legt seine Änderungen nur noch als Konfliktkopie ab. Ohne Übernahme bleiben Änderungen hier auf diesem Rechner.',
      },
      konflikt: {
        titel: 'Konflikt im Datenordner',
        text: 'Ein anderer Rechner hat inzwischen in den Datenordner gesichert oder ihn übernommen. Damit nichts überschrieben wird, liegt Ihr Stand von hier als {kopie} im Datenordner, und dieser Rechner sichert vorerst nicht mehr.\n\n„Zusammenführen“ vereint beide Stände und sichert das Ergebnis; alternativ gilt einer der beiden, der andere bleibt als Kopie erhalten.\n\n„Später entscheiden“ arbeitet vorerst mit dem Stand dieses Rechners weiter, sichert nichts in den Datenordner und fragt beim nächsten Start wieder.',
      },
      zwei_staende: {
        titel: 'Zwei Stände',
        text: 'Im Datenordner liegt ein Stand, und dieser Rechner hat einen eigenen, der noch nie mit dem Datenordner abgeglichen wurde — etwa weil hier ohne Datenordner gearbeitet wurde oder zuletzt nur auf diesem Rechner. HallWerk ersetzt keinen der beiden still.\n\n„Zusammenführen“ vereint beide: Was es in beiden gibt, erscheint einmal; was verschieden geändert wurde, steht danach zweimal da — lieber doppelt als verloren. Alternativ gilt einer der beiden Stände; der andere bleibt als Kopie erhalten.\n\n„Später entscheiden“ arbeitet vorerst mit dem Stand dieses Rechners weiter, sichert nichts in den Datenordner und fragt beim nächsten Start wieder.',
      },
    },
  },
  merge: {
    fertig: 'Bestände zusammengeführt',
    titel: 'Bestand zusammenführen',
    los: 'Zusammenführen',
    filterName: 'HallWerk-Datenbank',
    frageDatei:
      'Die Inhalte aus\n{datei}\nwerden in Ihren Bestand übernommen. Was es in beiden gibt, erscheint einmal; was verschieden geändert wurde, steht danach zweimal da. Ihr bisheriger Bestand wird vorher gesichert.',
    bericht: 'Neu übernommen: {fragen}, {themen}, {kurse}, {sessions}, {playlists}.',
    gleich: '{n} Eintrag gab es schon. | {n} Einträge gab es schon.',
    uebersprungen:
      '{n} Eintrag ließ sich nicht übernehmen, weil es ihn in anderer Fassung schon gibt. | {n} Einträge ließen sich nicht übernehmen, weil es sie in anderer Fassung schon gibt.',
    nFragen: '{n} Frage | {n} Fragen',
    nThemen: '{n} Thema | {n} Themen',
    nKurse: '{n} Kurs | {n} Kurse',
    nSessions: '{n} Session | {n} Sessions',
    nPlaylists: '{n} Playlist | {n} Playlists',
    nPlaylistsAbschnitte: '{n} Playlist oder Abschnitt | {n} Playlists und Abschnitte',
  },
  qhelp: {
    title: 'Kurzanleitung',
    weitereTitle: 'Weitere Möglichkeiten',
    zurKurzanleitung: 'Zur Kurzanleitung',
    manualTip: 'Im Handbuch nachlesen (Kapitel {nr})',
    erste: 'Erste Frage ausprobieren',
    startTitle: 'Ausprobieren: die erste Frage in zwei Minuten',
    vorbereitenTitle: 'Vorbereiten: einmal durch eine Unterrichtsstunde',
    coursesTitle: 'Kurse: Namen, Gruppen aus der Liste und Verläufe',
    peerTitle: 'Peer Instruction ein- und ausschalten',
    blockTitle: 'Fragen zu einem Fragenblock gruppieren',
    sessionTitle: 'Eine Session mit Einzelfragen und Fragenblöcken',
    groupsTitle: 'Gruppen und Runden in der Session',
    formsTitle: 'Welche Gruppenform wofür',
    formATitle: 'A · Gleiche Aufgaben für alle Gruppen',
    formBTitle: 'B · Verschiedene Aufgaben je Gruppe',
    stationsTitle: 'C · Stationenbetrieb: mehrere Fragenblöcke parallel',
    rotateTitle: 'Stationen tauschen oder Gruppen neu mischen',
    tipsTitle: 'Tipps für flüssiges Arbeiten',
    startBody:
      'HallWerk stellt eine **Beispielfrage** auf Ihr eigenes Smartphone: Sie scannen den QR-Code, antworten und sehen das Ergebnis hier im Cockpit.\nEs bleibt **nichts zurück**: Der Versuch ist ein Probelauf und erscheint nicht in den Auswertungen.',
    peerBody:
      'Bei **Peer Instruction** antworten alle zuerst allein, dann diskutieren sie mit den Nachbarn und antworten ein zweites Mal.\nSie schalten sie in der Playlist an einer Einzel- oder Mehrfachauswahl-Frage ein (Menü ⋮ → Peer Instruction) und genauso wieder aus.',
    blockBody:
      'Ein **Fragenblock** geht als Ganzes auf die Geräte: Die Teilnehmenden beantworten seine Fragen in eigenem Tempo.\nMarkieren Sie in der Playlist mehrere Fragen und wählen Sie **Gruppieren**; Fragen mit demselben Szenario werden beim Übernehmen eines Themas von selbst zu einem Block.',
    sessionBody:
      'In der Live-Session führt **Leertaste** weiter: Frage zeigen, schließen, auflösen, nächste Frage.\nEin **Fragenblock** öffnet alle seine Fragen auf einmal; Sie schließen ihn, wenn genug Antworten da sind, und besprechen die Ergebnisse Frage für Frage.',
    groupsBody:
      'Unter **Teilnehmende & Gruppen** bilden Sie Gruppen aus den Anwesenden, zufällig oder aus einer gespeicherten Einteilung.\nJede **Runde** öffnet einen Fragenblock für die Gruppen; die Gruppe antwortet gemeinsam auf einem Gerät.',
    formsBody:
      '**A** — alle Gruppen lösen dieselben Aufgaben: gut zum Vergleichen.\n**B** — jede Gruppe bekommt eine andere Aufgabe: gut zum Aufteilen eines Stoffs.\n**C** — Stationen: mehrere Fragenblöcke laufen parallel, die Gruppen wechseln zwischen ihnen.',
    formABody: 'Legen Sie **einen Fragenblock** an und starten Sie die Gruppenrunde mit ihm: Jede Gruppe sieht dieselben Fragen, die Ergebnisse stehen nebeneinander.',
    formBBody:
      'Legen Sie für jede Gruppe **einen eigenen Fragenblock** in denselben Abschnitt. Beim Start der Runde verteilt HallWerk die Blöcke der Reihe nach auf die Gruppen.',
    stationsBody:
      'Mehrere Fragenblöcke nebeneinander in einem Abschnitt sind **Stationen**. Mit „Runde 1 + Stationen“ beginnt jede Gruppe an einer anderen Station.',
    rotateBody: '**Stationen tauschen** schickt jede Gruppe zur nächsten Station. **Neu mischen** bildet neue Gruppen aus denselben Personen.',
    tipsBody:
      '**Leertaste** führt durch die Session, **R** löst auf.\nPrüfen Sie die **Verbindung** einmal vor der ersten Stunde im Hörsaal.\nMit dem **Probelauf** testen Sie eine Playlist, ohne dass etwas in den Auswertungen bleibt.',
  },
  onboarding: {
    intro: 'Eine Unterrichtsstunde mit HallWerk hat vier Schritte. Jeder Schritt hat seinen Bereich im Cockpit:',
    goThere: 'Diesen Bereich öffnen',
    poolTitle: 'Fragen vorbereiten',
    poolCaption: 'Themen & Fragen',
    poolBody: 'Legen Sie ein Thema an und schreiben Sie Ihre Fragen hinein.\nDieselbe Frage lässt sich in vielen Playlists verwenden.',
    connectionTitle: 'Verbindung einmal vorher prüfen',
    connectionCaption: 'Verbindung',
    connectionBody: 'Wählen Sie, wie die Geräte hereinkommen — Hörsaal-WLAN, eigener Hotspot oder Internet-Relay — und testen Sie den Weg mit Ihrem Smartphone.',
    sessionTitle: 'Session halten',
    sessionCaption: 'Playlists',
    sessionBody: 'Eine Playlist legt die Reihenfolge fest. Von dort starten Sie die Session; der Beamer zeigt den QR-Code zum Beitreten.',
    archiveTitle: 'Nachher besprechen',
    archiveCaption: 'Auswertungen',
    archiveBody: 'Nach der Stunde finden Sie die Ergebnisse je Frage und die Statistik über alle Sessions.',
    coursesTitle: 'Kurs anlegen — wenn Sie Namen brauchen',
    coursesCaption: 'Kurse & Teilnehmende (optional)',
    coursesBody:
      'Ein Kurs hält die Namensliste. Sessions mit Kurs lassen Teilnehmende mit Namen beitreten; aus der Liste entstehen Gruppen, und Verläufe zeigen die Entwicklung über das Semester.',
  },
  qeditor: {
    helpMarkdownTitle: 'Markdown — Kurzanleitung',
    helpLatexTitle: 'Formeln — Kurzanleitung',
    helpMarkdownIntro: 'Fragetexte, Lösungen und Hinweise verstehen Markdown. So setzen Sie Hervorhebungen, Listen und Links:',
    helpLatexIntro: 'Formeln stehen zwischen Dollarzeichen: einfache im Text, doppelte als eigene Zeile.',
    helpLatexOutro: 'Eine fehlerhafte Formel erscheint rot im Text; die Vorschau im Editor zeigt sie sofort.',
    helpImagesNote: 'Bilder fügen Sie im Editor über das Bildsymbol ein; ihre Größe stellen Sie im Menü neben dem Bild ein.',
    syntaxSchreiben: 'So schreiben Sie es',
    syntaxAussehen: 'So sieht es aus',
    syntaxKopieren: 'Beispiel kopieren',
    syntaxKopiert: 'In die Zwischenablage kopiert — im Fragetext einfügen und anpassen',
    mdBold: '**fett**',
    mdItalic: '*kursiv*',
    mdCode: '`Quelltext`',
    mdList: '- erster Punkt\n- zweiter Punkt',
    mdNumbered: '1. erster Schritt\n2. zweiter Schritt',
    mdQuote: '> Hervorgehobener Hinweis',
    mdLink: '[Beschreibung](https://example.org)',
    mdBreak: 'erste Zeile  \nzweite Zeile',
  },
}

const en: typeof de = {
  modus: {
    hinweisNeu: 'New: The “Expert mode” switch at the bottom of the sidebar shows or hides all functions.',
    hinweisOk: 'Got it',
    assistentHinweis:
      'Everything else — groups, question blocks, projector control, detailed analyses — is available in expert mode (switch at the bottom of the sidebar).',
  },
  frame: {
    homepage: 'Open the HallWerk homepage in the browser',
  },
  start: {
    updateAvailable: 'HallWerk version {version} is available',
    updateNote: 'Download the new version from the download page and install it over the current one. Your data is kept.',
    updateDownload: 'Go to download page',
    updateLater: 'Later',
  },
  assistent: {
    titel: 'Prepare a session',
    schritt1: 'Topic and questions',
    schritt2: 'Course (optional)',
    schritt3: 'Playlist',
    schritt4: 'Start session',
    erstesThema: 'First topic',
    themaText: 'Your questions live in topics. Choose a topic and write one or more questions.',
    thema: 'Topic',
    neuesThema: 'New topic',
    themaFest: 'The playlist already exists, so the topic stays fixed.',
    themaName: 'Topic name',
    fragenImThema: 'Questions in this topic',
    frageAnsehen: 'View question',
    frageBearbeiten: 'Edit question',
    frageSchreiben: 'Write a question',
    weitereFrage: 'Write another question',
    mitNamenFrage: 'Should participants join by name?',
    anonym: 'No, anonymously',
    mitNamen: 'Yes, by name',
    kurs: 'Course',
    neuerKurs: 'New course',
    kursName: 'Course name',
    namensliste: 'List of names, one person per line',
    namenslisteHinweis: 'You can also add to the list later.',
    playlistText: 'The playlist sets the plan for the lesson. It takes all questions from the topic “{thema}” and points to them.',
    playlistVorhanden:
      'The topic “{thema}” already has a playlist. It will be reused; questions from the topic that it does not have yet are added when you move on.',
    playlistName: 'Playlist name',
    playlistAngelegt: 'The playlist exists. New questions are added when you move on.',
    playlistFragen:
      '{n} of {von} questions go into the playlist, in this order. Use the arrows to change the order; unchecked questions stay in the topic.',
    playlistFragenVorhanden:
      '{n} of {von} questions go into the playlist, in this order. Checked are the questions already in it and the ones you just wrote. Moving on removes unchecked questions from the playlist; they stay in the topic.',
    nachOben: 'Move up',
    nachUnten: 'Move down',
    sessionBereit: 'The playlist “{playlist}” is ready, with one question. | The playlist “{playlist}” is ready, with {n} questions.',
    sessionLeer: 'The playlist “{playlist}” has no questions planned right now because its sections are skipped. Undo this under Playlists.',
    beitrittAnonym: 'Participants join anonymously.',
    beitrittNamen: 'Participants join by name, course “{kurs}”.',
    wegPruefen: 'Checking the connection …',
    wegOnline: 'Devices get in over the internet, including on mobile data.',
    wegLokal: 'Devices must be on the same network as this computer.',
    verbindungFenster: 'Open Connection in a new window',
    probelaufText: 'A test run works just like the real thing. When it ends, nothing stays in the analytics; questions and playlist are kept.',
    wiederfinden: 'You will find your questions later under Topics & Questions, the playlist under Playlists.',
    weitereOptionen: 'More start options',
    zurueck: 'Back',
    weiter: 'Next',
    probelauf: 'Test run',
    starten: 'Start session',
    unvollstaendig: 'This step is not complete yet — please fill it in first.',
    fragenBleiben: 'Your question stays saved in the topic “{thema}”. | Your {n} questions stay saved in the topic “{thema}”.',
    playlistBleibt: 'The playlist “{name}” is under Playlists.',
  },
  ersteFrage: {
    titel: 'Try your first question',
    einladungTitel: 'A question on your smartphone, in one minute',
    einladungText:
      'HallWerk shows a QR code, you scan it with your smartphone and answer a sample question there. There is nothing to prepare, and nothing is left behind.',
    nichtJetzt: 'Not now',
    kurzanleitung: 'Read the quick guide',
    jetzt: 'Try it now',
    vorbereiten: 'Getting ready …',
    scannen: 'Scan this code with your smartphone’s camera.',
    warten: 'Waiting for your smartphone …',
    online: 'This trial runs over the internet so that it works with any smartphone. In class it also works without any internet.',
    lokal: 'No internet found. Your smartphone therefore needs to be on the same Wi-Fi as this computer.',
    klapptNicht: 'Not working? You can set up and test the route on the Connection page.',
    verbindungOeffnen: 'Open Connection',
    antworten: 'The question is now on your smartphone. Please answer it there.',
    frage: 'First impression of HallWerk?',
    option1: 'Surprisingly easy',
    option2: 'So-so',
    option3: 'Still unclear',
    geschafft: 'Done: your first question has been answered.',
    dauer: 'From your click to the answer: {zeit} min. This trial is not saved.',
    zusammenhang: 'How it all fits together:',
    fertig: 'Done',
    sessionVorbereiten: 'Prepare a session',
    kurseOptional: 'Courses & Participants (optional)',
    begriffPlaylists: 'The plan for a lesson, and where you start your sessions. Playlists point to your questions rather than copying them.',
    begriffKurse: 'The list of names for sessions where participants join by name. Without a course, the session runs anonymously.',
    begriffFragen:
      'Your stock of questions, organized by topics and subtopics. A change to a question applies in every playlist that uses it.',
    begriffAuswertungen: 'The results of each session and the statistics across all of them. They appear on their own; only a test run leaves none.',
    logikTitel: 'The logic behind it',
    logikTextHtml:
      'Topics & Questions supply the content, Courses & Participants the people, Playlists the order of topics and questions for a lesson. <strong>A session is one run of a playlist with questions in class: the participants answer on their devices.</strong> Connection gets those devices in, Analytics shows afterward what came of it.',
  },
  datenordner: {
    title: 'Data folder',
    ordner: 'Data folder: ',
    gesichert: 'Last saved: {zeit}',
    fehler: 'The last save to the data folder failed: {fehler}',
    sessionLaeuft: 'Not possible during a session — the session would not continue otherwise.',
    einrichten: 'Set up here',
    zusammenfuehren: 'Merge',
    diesenStand: 'This computer’s state',
    ordnerStand: 'State from the data folder',
    uebernehmen: 'Take over data folder',
    neustart: 'Check again (restart)',
    schliessen: 'Close',
    spaeter: 'Decide later',
    lokal: 'Work here only',
    einrichtenTitel: 'Set up data folder',
    einrichtenOk: 'Set up now',
    eingerichtet: 'Data folder set up — your data is saved.',
    diesenStandFertig: 'This computer’s state is now in the data folder.',
    diesenStandFrage:
      'This computer’s state becomes the state for all computers. The previous state in the data folder is kept there as a copy “hallwerk-ersetzt-…db”.',
    ordnerStandFrage:
      'HallWerk restarts and works with the state from the data folder. This computer’s state is kept on this computer as a copy “hallwerk.vor-datenordner-…db” and can be brought back later via Settings → Database → “Merge database…”.',
    einrichtenBestand:
      'This computer holds {fragen} in {themen}, {kurse}, {sessions} and {playlists} (without samples). This state becomes the starting point in the data folder.',
    einrichtenLeer:
      'Caution: this computer holds no content of its own. If your questions are on another computer, for example your laptop, set up the data folder there first — or merge the two databases afterwards via Settings → Database.',
    einrichtenHinweis: 'If you also have content on another computer, the two databases can be merged later; nothing is lost.',
    lage: {
      aus: { titel: 'No data folder', text: '' },
      verbunden: {
        titel: 'Connected',
        text: 'HallWerk works on a copy on this computer and saves it to the data folder on exit and every five minutes. On another computer you will then find the same state.',
      },
      unerreichbar: {
        titel: 'Data folder not reachable',
        text: 'The configured data folder does not exist on this computer — usually OneDrive is not set up yet or the drive is not connected. After the first sign-in on a computer, OneDrive only starts once two-factor sign-in has been confirmed.\n\nYou can keep working on this computer, but your changes stay here and are not saved to the data folder.',
      },
      leer: {
        titel: 'Data folder still empty',
        text: 'The data folder does not contain any HallWerk data yet.\n\nIf you have already used HallWerk with this data folder on another computer, OneDrive is probably still syncing. Wait a moment and check again — otherwise an empty state would overwrite your real one.\n\nIf you are using the data folder for the first time, set it up here: this computer’s state becomes the starting point.',
      },
      unvollstaendig: {
        titel: 'Data folder incomplete',
        text: 'The data folder is set up, but the database has not arrived yet — OneDrive is probably still syncing. Wait a moment and check again.\n\nUntil then, HallWerk does not save anything to the data folder.',
      },
      gesperrt: {
        titel: 'In use on another computer',
        text: 'HallWerk is probably still running on computer {rechner} ({benutzer}, last seen {zeit}) — for example because nobody signed out there. You see the state last saved there.\n\n“Take over data folder”: from then on this computer saves, and the other one only stores its changes as a conflict copy. Without taking over, changes stay on this computer.',
      },
      konflikt: {
        titel: 'Conflict in the data folder',
        text: 'Another computer has saved to the data folder or taken it over in the meantime. To avoid overwriting anything, your state from here is stored as {kopie} in the data folder, and this computer stops saving for now.\n\n“Merge” combines both states and saves the result; alternatively one of the two wins and the other is kept as a copy.\n\n“Decide later” keeps working with this computer’s state for now, saves nothing to the data folder and asks again at the next start.',
      },
      zwei_staende: {
        titel: 'Two states',
        text: 'The data folder holds a state, and this computer has one of its own that has never been synchronized with the data folder — for example because work happened here without the data folder or last only on this computer. HallWerk does not silently replace either of them.\n\n“Merge” combines both: what exists in both appears once; what was changed differently appears twice afterwards — better duplicated than lost. Alternatively one of the two states wins; the other is kept as a copy.\n\n“Decide later” keeps working with this computer’s state for now, saves nothing to the data folder and asks again at the next start.',
      },
    },
  },
  merge: {
    fertig: 'Databases merged',
    titel: 'Merge database',
    los: 'Merge',
    filterName: 'HallWerk database',
    frageDatei:
      'The content of\n{datei}\nis added to your database. What exists in both appears once; what was changed differently appears twice afterwards. Your current database is backed up first.',
    bericht: 'Newly added: {fragen}, {themen}, {kurse}, {sessions}, {playlists}.',
    gleich: '{n} entry already existed. | {n} entries already existed.',
    uebersprungen:
      '{n} entry could not be added because a different version of it already exists. | {n} entries could not be added because a different version of them already exists.',
    nFragen: '{n} question | {n} questions',
    nThemen: '{n} topic | {n} topics',
    nKurse: '{n} course | {n} courses',
    nSessions: '{n} session | {n} sessions',
    nPlaylists: '{n} playlist | {n} playlists',
    nPlaylistsAbschnitte: '{n} playlist or section | {n} playlists and sections',
  },
  qhelp: {
    title: 'Quick guide',
    weitereTitle: 'More options',
    zurKurzanleitung: 'Back to the quick guide',
    manualTip: 'Read more in the manual (chapter {nr})',
    erste: 'Try your first question',
    startTitle: 'Try it: your first question in two minutes',
    vorbereitenTitle: 'Prepare: once through a lesson',
    coursesTitle: 'Courses: names, groups from the list, and progress',
    peerTitle: 'Turning peer instruction on and off',
    blockTitle: 'Grouping questions into a question block',
    sessionTitle: 'Running a session with single questions and question blocks',
    groupsTitle: 'Groups and rounds during the session',
    formsTitle: 'Which form of group work for what',
    formATitle: 'A · Same tasks for all groups',
    formBTitle: 'B · Different tasks per group',
    stationsTitle: 'C · Stations mode: several question blocks in parallel',
    rotateTitle: 'Swapping stations or reshuffling groups',
    tipsTitle: 'Tips for working smoothly',
    startBody:
      'HallWerk puts a **sample question** on your own smartphone: you scan the QR code, answer, and see the result here in the Cockpit.\n**Nothing is left behind**: the trial is a test run and does not appear in the analytics.',
    peerBody:
      'With **peer instruction** everybody answers alone first, then discusses with their neighbours and answers a second time.\nTurn it on in the playlist at a single or multiple choice question (menu ⋮ → Peer instruction), and off the same way.',
    blockBody:
      'A **question block** goes to the devices as a whole: participants answer its questions at their own pace.\nSelect several questions in the playlist and choose **Group**; questions sharing a scenario become a block by themselves when a topic is taken over.',
    sessionBody:
      'In the live session the **space bar** moves on: show the question, close it, reveal, next question.\nA **question block** opens all its questions at once; you close it when enough answers are in and discuss the results question by question.',
    groupsBody:
      'Under **Participants & groups** you form groups from those present, at random or from a saved group set.\nEach **round** opens a question block for the groups; a group answers together on one device.',
    formsBody:
      '**A** — all groups solve the same tasks: good for comparing.\n**B** — each group gets a different task: good for dividing up a subject.\n**C** — stations: several question blocks run in parallel and the groups move between them.',
    formABody: 'Create **one question block** and start the group round with it: every group sees the same questions, and the results stand side by side.',
    formBBody: 'Put **one question block per group** into the same section. When the round starts, HallWerk hands the blocks to the groups in turn.',
    stationsBody: 'Several question blocks side by side in one section are **stations**. With “Round 1 + stations” each group starts at a different station.',
    rotateBody: '**Swap stations** sends each group to the next station. **Reshuffle** forms new groups from the same people.',
    tipsBody:
      'The **space bar** leads through the session, **R** reveals.\nCheck the **connection** once before your first lesson in the lecture hall.\nWith a **test run** you try out a playlist without anything staying in the analytics.',
  },
  onboarding: {
    intro: 'A lesson with HallWerk has four steps. Each step has its own area in the Cockpit:',
    goThere: 'Open this area',
    poolTitle: 'Prepare questions',
    poolCaption: 'Topics & Questions',
    poolBody: 'Create a topic and write your questions into it.\nThe same question can be used in many playlists.',
    connectionTitle: 'Check the connection beforehand',
    connectionCaption: 'Connection',
    connectionBody: 'Choose how the devices get in — lecture-hall Wi-Fi, your own hotspot or the internet relay — and test the route with your smartphone.',
    sessionTitle: 'Run the session',
    sessionCaption: 'Playlists',
    sessionBody: 'A playlist sets the order. You start the session from there; the projector shows the QR code for joining.',
    archiveTitle: 'Discuss afterwards',
    archiveCaption: 'Analytics',
    archiveBody: 'After the lesson you find the results per question and the statistics across all sessions.',
    coursesTitle: 'Create a course — if you need names',
    coursesCaption: 'Courses & participants (optional)',
    coursesBody:
      'A course holds the list of names. Sessions with a course let participants join by name; groups come from the list, and progress views show the development over the semester.',
  },
  qeditor: {
    helpMarkdownTitle: 'Markdown — quick guide',
    helpLatexTitle: 'Formulas — quick guide',
    helpMarkdownIntro: 'Question texts, solutions and hints understand Markdown. This is how you set emphasis, lists and links:',
    helpLatexIntro: 'Formulas stand between dollar signs: single ones inside the text, double ones on a line of their own.',
    helpLatexOutro: 'A faulty formula shows in red inside the text; the editor’s preview shows it at once.',
    helpImagesNote: 'You insert pictures in the editor with the picture button; their size is set in the menu next to the picture.',
    syntaxSchreiben: 'What you type',
    syntaxAussehen: 'What it looks like',
    syntaxKopieren: 'Copy example',
    syntaxKopiert: 'Copied to clipboard — paste it into the question text and adapt it',
    mdBold: '**bold**',
    mdItalic: '*italic*',
    mdCode: '`source code`',
    mdList: '- first point\n- second point',
    mdNumbered: '1. first step\n2. second step',
    mdQuote: '> Highlighted note',
    mdLink: '[description](https://example.org)',
    mdBreak: 'first line  \nsecond line',
  },
}

let merged = false
export function useFrameTexts(): void {
  if (merged) return
  merged = true
  i18n.global.mergeLocaleMessage('de', de as never)
  i18n.global.mergeLocaleMessage('en', en as never)
}
useFrameTexts()

// A translation outside components, with named values and an optional plural count.
export function tr(key: string, named: Record<string, unknown> = {}, plural?: number): string {
  const t = i18n.global.t as (k: string, n: object, p?: number) => string
  return plural === undefined ? t(key, named) : t(key, named, plural)
}
