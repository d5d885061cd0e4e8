// The three raw tables on the semester fixture: selection, order, the cells of
// answers, questions and sessions, pseudonyms, export languages and the choice order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "i18n.hpp"
#include "rohdaten/optionen.hpp"
#include "store/questions/questions.hpp"

namespace hw::rohdaten::test {
namespace {

using Tables = Semester;

// Renders one column as text, top to bottom, so a test compares a whole column at once. The
// expected values below show the form: texts stand in quotes, numbers and flags stand bare, and a
// cell without a value reads <empty>, which keeps it apart from an empty text.
std::vector<std::string> column_of(const ExportTable& t, std::string_view name) {
  std::vector<std::string> out;
  for (std::size_t r = 0; r < t.rows.size(); ++r) out.push_back(show(cell(t, r, name)));
  return out;
}

using V = std::vector<std::string>;

TEST_F(Tables, NothingSelectedGivesTheBareHeaders) {
  Scope s = all();
  // The date lies after the fixture's sessions, so nothing matches. That is still a success: all
  // three tables come back with their headers and no rows.
  s.filter.from = "2030-01-01";
  auto t = tables(s);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->size(), 3u);
  EXPECT_EQ((*t)[0].name, "Antworten");
  EXPECT_EQ((*t)[1].name, "Fragen");
  EXPECT_EQ((*t)[2].name, "Sessions");
  // 40 base columns and four for English. The English columns are there even with no row selected,
  // while those of further languages appear only when the data brings them (48 columns in the
  // language test).
  EXPECT_EQ((*t)[0].columns.size(), 44u);
  EXPECT_EQ((*t)[1].columns.size(), 20u);
  EXPECT_EQ((*t)[2].columns.size(), 15u);
  for (const auto& table : *t) EXPECT_TRUE(table.rows.empty()) << table.name;
  EXPECT_EQ(V((*t)[0].columns.end() - 4, (*t)[0].columns.end()),
            (V{"frage_titel_en", "antwort_en", "thema_en", "playlist_en"}));
  EXPECT_EQ((*t)[1].columns.back(), "thema_en");
  EXPECT_EQ((*t)[2].columns.back(), "playlist_en");
  // The names are what every reader looks cells up by.
  EXPECT_EQ((*t)[0].columns,
            (V{"nutzer_id",       "nutzer",          "session_id",     "session_start_utc",    "kurs_id",
               "kurs",            "semester",        "playlist_id",    "playlist",             "beitrittsmodus",
               "teilnehmer_id",   "teilnehmer",      "gruppe",         "session_frage_id",     "frage_nr",
               "runde",           "frage_id",        "fragetyp",       "frage_titel",          "thema_id",
               "thema",           "antwort",         "antwort_zahl",   "antwort_roh",          "korrekt",
               "punkte",          "dauer_s",         "gesendet_am_utc", "ausgeschlossen",      "wertung_hand",
               "kommentar",       "skizze_svg",      "optionen_reihenfolge", "datei",          "bilanz_richtig",
               "bilanz_gewertet", "antwortgruppe",   "konfidenz",      "segment",              "fragensprache",
               "frage_titel_en",  "antwort_en",      "thema_en",       "playlist_en"}));
  // The topic's translation stands last, apart from the question's own _en columns, because
  // mischen and alles_oder_nichts come between them.
  EXPECT_EQ((*t)[1].columns,
            (V{"nutzer_id", "nutzer", "frage_id", "fragetyp", "titel", "text", "optionen", "loesung", "thema_id",
               "thema", "vorgesehene_dauer_s", "schwierigkeit", "tags", "titel_en", "text_en", "optionen_en",
               "loesung_en", "mischen", "alles_oder_nichts", "thema_en"}));
  EXPECT_EQ((*t)[2].columns,
            (V{"nutzer_id", "nutzer", "session_id", "start_utc", "ende_utc", "kurs_id", "kurs", "semester",
               "playlist_id", "playlist", "beitrittsmodus", "teilnehmende", "fragen", "fragensprache", "playlist_en"}));
}

// The eleven rows checked here are the map for the tests below, which address cells by row number.
// Rows 0-2 are a poll, 3-4 a choice question, 5-6 a number question and 7-8 a text question, all
// in session 1; rows 9-10 are the choice question asked again in session 2. A fixture change that
// adds or moves an answer shifts these numbers everywhere.
TEST_F(Tables, AnswersOfEndedSessionsInSessionQuestionAndParticipantOrder) {
  auto t = tables(all());
  ASSERT_TRUE(t) << t.error().message();
  const ExportTable& a = (*t)[0];
  // Plenum, the running session and the rehearsal are not exported.
  EXPECT_EQ(column_of(a, "session_id"), (V{"1", "1", "1", "1", "1", "1", "1", "1", "1", "2", "2"}));
  EXPECT_EQ(column_of(a, "session_frage_id"), (V{"1", "1", "1", "2", "2", "3", "3", "4", "4", "5", "5"}));
  // P1 is the same person in both sessions. S2, S4 and S6 carry the id of the session's own
  // participant row, so such an id says nothing beyond its session.
  EXPECT_EQ(column_of(a, "teilnehmer_id"), (V{"\"P1\"", "\"S2\"", "\"S4\"", "\"P1\"", "\"S2\"", "\"P1\"", "\"S2\"",
                                              "\"P1\"", "\"S2\"", "\"P1\"", "\"S6\""}));
  EXPECT_EQ(column_of(a, "gruppe"), (V{"0", "0", "1", "0", "0", "0", "0", "0", "0", "0", "0"}));
  EXPECT_EQ(column_of(a, "antwort"),
            (V{"\"Medizin\"", "\"Jura\"", "\"Medizin\"", "\"Berlin\"", "\"Paris\"", "\"3.2 m\"", "\"7 m\"",
               "\"=HYPERLINK(\"http://x\")\"", "\"naja; \"eher\" nicht\"", "\"Berlin\"", "\"Rom\""}));
  // A poll has no verdict; a manual grade decides over the automatic one.
  EXPECT_EQ(column_of(a, "korrekt"), (V{"<empty>", "<empty>", "<empty>", "1", "0", "1", "0", "1", "0", "1", "0"}));
  // The points are the verdict in finer steps. Row 8 has a manual grade of 99, which gives 99 /
  // 100 = 0.99 points but still 0 under korrekt, since only the full grade counts as correct here.
  EXPECT_EQ(column_of(a, "punkte"), (V{"<empty>", "<empty>", "<empty>", "1", "0", "1", "0", "1", "0.99", "1", "0"}));
  // Only the number question fills this column. The unit stays in antwort: "3.2 m" there is 3.2
  // here.
  EXPECT_EQ(column_of(a, "antwort_zahl"),
            (V{"<empty>", "<empty>", "<empty>", "<empty>", "<empty>", "3.2", "7", "<empty>", "<empty>", "<empty>", "<empty>"}));
  // The text form cannot tell an integer 7 from a floating-point 7, so the kind of the cell is
  // checked on its own. The whole column must hold one kind, also for whole numbers.
  EXPECT_TRUE(std::holds_alternative<double>(cell(a, 6, "antwort_zahl")));
  // Three gradable questions in session 1 (the poll has no key), one in session 2.
  EXPECT_EQ(column_of(a, "bilanz_richtig"), (V{"3", "0", "<empty>", "3", "0", "3", "0", "3", "0", "1", "0"}));
  // The balance belongs to a participant within one session and is repeated on each of their rows:
  // P1 has 3 of 3 in session 1 and 1 of 1 in session 2. The group on row 2 gets no balance at all,
  // which differs from 0 of 3.
  EXPECT_EQ(column_of(a, "bilanz_gewertet"), (V{"3", "3", "<empty>", "3", "3", "3", "3", "3", "3", "1", "1"}));
  // A participant's poll answer labels their other rows of the same session too: P1 chose Medizin
  // on row 0 and keeps it on rows 3, 5 and 7. It does not pass into session 2, where no poll was
  // asked, so P1's row 9 is empty.
  EXPECT_EQ(column_of(a, "segment"), (V{"\"Medizin\"", "\"Jura\"", "\"Medizin\"", "\"Medizin\"", "\"Jura\"",
                                        "\"Medizin\"", "\"Jura\"", "\"Medizin\"", "\"Jura\"", "<empty>", "<empty>"}));
  // Only rows 3 and 4 state a confidence. The stored word is translated for the reader: "guess" in
  // the raw answer of row 4 becomes "geraten".
  EXPECT_EQ(column_of(a, "konfidenz"), (V{"<empty>", "<empty>", "<empty>", "\"sicher\"", "\"geraten\"", "<empty>",
                                          "<empty>", "<empty>", "<empty>", "<empty>", "<empty>"}));
  EXPECT_EQ(show(cell(a, 8, "datei")), "\"gelöscht | Hausarbeit Ben.pdf\"");
  EXPECT_EQ(show(cell(a, 7, "kommentar")), "\"gut\"");
  EXPECT_EQ(show(cell(a, 8, "kommentar")), "<empty>");
  EXPECT_EQ(show(cell(a, 8, "wertung_hand")), "99");
  EXPECT_EQ(show(cell(a, 3, "thema")), "\"Physik › Mechanik › Kinematik\"");
  EXPECT_EQ(show(cell(a, 5, "thema")), "<empty>");
  EXPECT_EQ(show(cell(a, 3, "frage_nr")), "2");
  EXPECT_EQ(show(cell(a, 0, "beitrittsmodus")), "\"named\"");
  EXPECT_EQ(show(cell(a, 9, "playlist")), "<empty>");
  EXPECT_EQ(show(cell(a, 0, "playlist")), "\"Vorlesung\"");
  EXPECT_EQ(show(cell(a, 0, "nutzer")), "\"Dr. Muster\"");
  EXPECT_EQ(show(cell(a, 0, "fragensprache")), "\"de\"");
  EXPECT_EQ(show(cell(a, 0, "dauer_s")), "4.5");
  EXPECT_EQ(show(cell(a, 1, "dauer_s")), "<empty>");
  // The raw column keeps the stored JSON with its option id and English keywords, where antwort
  // shows the option's text "Paris".
  EXPECT_EQ(show(cell(a, 4, "antwort_roh")), "\"{\"choice\":\"b\",\"confidence\":\"guess\"}\"");
}

TEST_F(Tables, ClustersSketchesAndAcknowledgementsOfFurtherTypes) {
  // The new questions are opened in session 2 behind the one already there, so their answers
  // follow rows 0 and 1: ideas on rows 2-3, the acknowledgement on row 4, the sketch on row 5.
  exec(R"sql(
INSERT INTO questions (id, qtype, title, options_json, created_at, updated_at, i18n_json) VALUES
  (5, 'ideas', 'Ideen', '{}', datetime('now'), datetime('now'), '{}'),
  (6, 'info', 'Hinweis', '{"ack_yes":"  "}', datetime('now'), datetime('now'), '{"en":{"title":"Note"}}');
INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at) VALUES
  (8, 2, 5, 1, '2025-03-11 09:10:00'), (9, 2, 6, 2, '2025-03-11 09:20:00'), (10, 2, 3, 3, '2025-03-11 09:30:00');
INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, cluster) VALUES
  (8, 5, '{"ideas":["Bahn","Rad"]}', '2025-03-11 09:10:10', '["Verkehr","Umwelt"]'),
  (8, 6, '{"ideas":["Bus"]}', '2025-03-11 09:10:11', 'Verkehr'),
  (9, 5, '{"yes":true}', '2025-03-11 09:20:10', ''),
  (10, 5, '{"text":"","sketch":{"v":1,"w":1000,"h":700,"s":[{"p":[10,20,30,40]}]}}', '2025-03-11 09:30:10',
   '["kein","Ideen-Cluster"]');
)sql");
  auto t = tables(session(2));
  ASSERT_TRUE(t) << t.error().message();
  const ExportTable& a = (*t)[0];
  EXPECT_EQ(column_of(a, "session_frage_id"), (V{"5", "5", "8", "8", "9", "10"}));
  // The stored cluster is read by question type. For ideas a JSON list is joined to "Verkehr |
  // Umwelt" and a plain word is taken as it is; an empty text gives an empty cell. On the text
  // question of row 5 the same kind of list is not taken apart and comes out as stored.
  EXPECT_EQ(column_of(a, "antwortgruppe"),
            (V{"<empty>", "<empty>", "\"Verkehr | Umwelt\"", "\"Verkehr\"", "<empty>", "\"[\"kein\",\"Ideen-Cluster\"]\""}));
  EXPECT_EQ(show(cell(a, 2, "antwort")), "\"Bahn | Rad\"");
  // The question's own button text is only blanks, so the base column falls back to the standard
  // word.
  EXPECT_EQ(show(cell(a, 4, "antwort")), "\"Ja\"");
  // The button text is blank: no answer in the English column.
  EXPECT_EQ(show(cell(a, 4, "frage_titel_en")), "\"Note\"");
  EXPECT_EQ(show(cell(a, 4, "antwort_en")), "<empty>");
  // The answer's text is empty but it has a sketch, so a placeholder stands in the answer column
  // and the drawing goes to skizze_svg.
  EXPECT_EQ(show(cell(a, 5, "antwort")), "\"(Skizze)\"");
  // A stroke is a flat list of numbers taken in pairs: 10,20,30,40 becomes the two points "10,20
  // 30,40".
  const auto& svg = std::get<std::string>(cell(a, 5, "skizze_svg"));
  EXPECT_TRUE(svg.starts_with("<svg") && svg.find("points=\"10,20 30,40\"") != std::string::npos) << svg;
  EXPECT_EQ(show(cell(a, 4, "skizze_svg")), "<empty>");
}

TEST_F(Tables, ExcludedAnswersAreExportedAndMarked) {
  exec("UPDATE answers SET excluded_at = '2025-03-05 10:00:00' WHERE session_question_id = 3 AND session_participant_id = 2");
  exec("UPDATE session_questions SET excluded_at = '2025-03-05 10:00:00' WHERE id = 4");
  auto t = tables(all());
  ASSERT_TRUE(t);
  // Row 6 is the one answer excluded by itself. Rows 7 and 8 are marked because their question is
  // excluded, though the answers carry no mark of their own.
  EXPECT_EQ(column_of((*t)[0], "ausgeschlossen"), (V{"0", "0", "0", "0", "0", "0", "1", "1", "1", "0", "0"}));
  // The excluded question leaves the balance; the excluded answer no longer counts.
  EXPECT_EQ(show(cell((*t)[0], 0, "bilanz_gewertet")), "2");
  EXPECT_EQ(show(cell((*t)[0], 0, "bilanz_richtig")), "2");
  // Sessions counts asked questions that are not excluded.
  EXPECT_EQ(show(cell((*t)[2], 0, "fragen")), "3");
}

TEST_F(Tables, PseudonymsNumberPeopleAcrossSessionsAndSpareGroups) {
  i18n::set_lang("en");
  auto t = tables(all(), true);
  ASSERT_TRUE(t);
  const ExportTable& a = (*t)[0];
  // Numbers are given to people, not to seats in a session: P1 is T1 in both sessions, S2 becomes
  // T2, and S6, first met in session 2, gets T3. The group S4 keeps its id and takes no number, so
  // it leaves no gap.
  EXPECT_EQ(column_of(a, "teilnehmer_id"), (V{"\"T1\"", "\"T2\"", "\"S4\"", "\"T1\"", "\"T2\"", "\"T1\"", "\"T2\"",
                                              "\"T1\"", "\"T2\"", "\"T1\"", "\"T3\""}));
  EXPECT_EQ(show(cell(a, 0, "teilnehmer")), "\"Participant 1\"");
  EXPECT_EQ(show(cell(a, 2, "teilnehmer")), "\"Gruppe 1\"");
  EXPECT_EQ(show(cell(a, 10, "teilnehmer")), "\"Participant 3\"");
  // File names often carry the person's name: a neutral label keeps the extension.
  EXPECT_EQ(show(cell(a, 8, "datei")), "\"deleted | File 1.pdf\"");
  // The raw answer holds the file name as well, so the same neutral name has to replace it there,
  // or the pseudonym in the datei column would be worth nothing.
  const auto& roh = std::get<std::string>(cell(a, 8, "antwort_roh"));
  EXPECT_EQ(roh.find("Hausarbeit"), std::string::npos) << roh;
  EXPECT_NE(roh.find("File 1.pdf"), std::string::npos) << roh;
  // The labels follow the language set when the export runs, so the same scope now gives German
  // ones. It also leaves German set, which the other tests' expected texts are written in.
  i18n::set_lang("de");
  auto german = tables(all(), true);
  ASSERT_TRUE(german);
  EXPECT_EQ(show(cell((*german)[0], 0, "teilnehmer")), "\"Teilnehmer 1\"");
}

TEST_F(Tables, LanguagesAddColumnsWhereAVariantDiffers) {
  auto t = tables(all());
  ASSERT_TRUE(t);
  const ExportTable& a = (*t)[0];
  const ExportTable& f = (*t)[1];
  const ExportTable& s = (*t)[2];
  // fr: the question's title and the root topic's name; it repeats the base title; the
  // playlist's only variant is en.
  EXPECT_EQ(a.columns.size(), 48u);
  EXPECT_EQ(V(a.columns.end() - 4, a.columns.end()), (V{"frage_titel_fr", "antwort_fr", "thema_fr", "playlist_fr"}));
  EXPECT_EQ(show(cell(a, 3, "frage_titel_en")), "\"Capital\"");
  // The question has an English variant, so its English cells are filled, and parts without a
  // translation show the base text.
  EXPECT_EQ(show(cell(a, 3, "antwort_en")), "\"Berlin\"");
  EXPECT_EQ(show(cell(a, 3, "antwort_fr")), "\"Berlin (fr)\"");
  EXPECT_EQ(show(cell(a, 3, "thema_en")), "<empty>");
  // Fallback works for each name along the path: only the root has a French name, the two below
  // keep the German one. For English no name on the path is translated, so the cell above stays
  // empty instead of repeating the German path.
  EXPECT_EQ(show(cell(a, 3, "thema_fr")), "\"Physique › Mechanik › Kinematik\"");
  EXPECT_EQ(show(cell(a, 3, "playlist_en")), "\"Lecture\"");
  // Row 5's question has no English variant at all, so both cells are empty and not filled with
  // the base text.
  EXPECT_EQ(show(cell(a, 5, "frage_titel_en")), "<empty>");
  EXPECT_EQ(show(cell(a, 5, "antwort_en")), "<empty>");

  EXPECT_EQ(f.columns.size(), 25u);
  // Columns of a further language come in two places: the question's own behind alles_oder_nichts,
  // the topic's behind thema_en. Readers must therefore go by name, not by position.
  EXPECT_EQ(V(f.columns.end() - 6, f.columns.end()),
            (V{"titel_fr", "text_fr", "optionen_fr", "loesung_fr", "thema_en", "thema_fr"}));
  // Row numbers here are not question ids: row 0 is question 4, and rows 1, 2 and 3 are the
  // choice, number and text questions.
  EXPECT_EQ(column_of(f, "frage_id"), (V{"4", "1", "2", "3"}));
  EXPECT_EQ(show(cell(f, 1, "optionen")), "\"a: Berlin | b: Paris | c: Rom | d: Wien\"");
  EXPECT_EQ(show(cell(f, 1, "loesung")), "\"a\"");
  EXPECT_EQ(show(cell(f, 1, "titel_en")), "\"Capital\"");
  EXPECT_EQ(show(cell(f, 1, "text_en")), "\"Welche?\"");
  EXPECT_EQ(show(cell(f, 1, "optionen_fr")), "\"a: Berlin (fr) | b: Paris | c: Rom | d: Wien\"");
  EXPECT_EQ(show(cell(f, 1, "mischen")), "1");
  EXPECT_EQ(show(cell(f, 0, "mischen")), "0");
  // Empty means that shuffling does not apply to a text question, while the 0 above means a choice
  // question with shuffling off.
  EXPECT_EQ(show(cell(f, 3, "mischen")), "<empty>");
  EXPECT_EQ(show(cell(f, 1, "alles_oder_nichts")), "<empty>");
  // The key is a value and its tolerance. An answer of 3.2 is 0.2 away from 3 and counts as
  // correct, 7 is 4 away and does not, as the order test expects.
  EXPECT_EQ(show(cell(f, 2, "loesung")), "\"3 ± 0.5\"");
  EXPECT_EQ(show(cell(f, 2, "optionen")), "\"Einheit: m\"");
  EXPECT_EQ(show(cell(f, 2, "titel_en")), "<empty>");
  EXPECT_EQ(show(cell(f, 1, "thema_fr")), "\"Physique › Mechanik › Kinematik\"");
  EXPECT_EQ(show(cell(f, 1, "tags")), "\"geo\"");

  EXPECT_EQ(s.columns.size(), 16u);
  EXPECT_EQ(column_of(s, "session_id"), (V{"1", "2"}));
  // Session 1 has answers from P1, S2 and the group S4 but counts 2: groups are not participants
  // here.
  EXPECT_EQ(column_of(s, "teilnehmende"), (V{"2", "2"}));
  EXPECT_EQ(column_of(s, "fragen"), (V{"4", "1"}));
  EXPECT_EQ(column_of(s, "playlist_en"), (V{"\"Lecture\"", "<empty>"}));
  EXPECT_EQ(column_of(s, "ende_utc"), (V{"\"2025-03-04 10:30:00\"", "\"2025-03-11 10:00:00\""}));
}

TEST_F(Tables, ChoiceOrderIsTheOneTheLiveSessionShows) {
  auto t = tables(all());
  ASSERT_TRUE(t);
  // Gets the choice ids, joined by commas, in the order the live view gives them for question 1 in
  // a session. The expected order is thus taken from the live path itself and not written down, so
  // the export and the session cannot drift apart unnoticed.
  auto shown = [&](std::int64_t session) {
    auto q = store::question_get_live(store(), 1, [session] { return std::optional<std::int64_t>(session); });
    EXPECT_TRUE(q && q->texts);
    std::string ids;
    const auto options = nlohmann::json::parse(q->texts->options_json);
    for (const auto& c : options["choices"])
      ids += (ids.empty() ? "" : ",") + c["id"].get<std::string>();
    return ids;
  };
  // The order depends on the session, so the same question is looked up once for each: row 3 is
  // its use in session 1, row 9 the one in session 2.
  const std::string first = shown(1), second = shown(2);
  EXPECT_EQ(show(cell((*t)[0], 3, "optionen_reihenfolge")), "\"" + first + "\"");
  EXPECT_EQ(show(cell((*t)[0], 9, "optionen_reihenfolge")), "\"" + second + "\"");
  EXPECT_EQ(show(cell((*t)[0], 0, "optionen_reihenfolge")), "<empty>");  // a poll without shuffle
  EXPECT_EQ(show(cell((*t)[0], 5, "optionen_reihenfolge")), "<empty>");  // not a choice question
  // The session question's own flag wins over the options.
  exec("UPDATE session_questions SET shuffle = 0 WHERE id = 5");
  // Session question 5 is the one behind row 9. Question 1 still has shuffling on, so an empty
  // cell can only come from the flag just cleared.
  auto off = tables(all());
  ASSERT_TRUE(off);
  EXPECT_EQ(show(cell((*off)[0], 9, "optionen_reihenfolge")), "<empty>");
}

TEST_F(Tables, ScopesSelectSessions) {
  struct Case {
    std::string name;
    Scope scope;
    V sessions;
  };
  Scope day = all();
  // Both ends of the range are inclusive; the same date twice selects that one day.
  day.filter.from = day.filter.to = "2025-03-11";
  Scope topic = all();
  // A topic filter picks answers, not whole sessions: session 1 keeps only the two rows of the
  // question below topic 2, out of nine. The expected lists name the session once for each answer
  // row.
  topic.filter.topic_id = 2;
  Scope course = all();
  course.filter.course_id = 1;
  // Session 3 is still running. Picked through a filter it gives nothing, while named directly, as
  // in a later case, it is exported; the same holds for the rehearsal, session 4.
  Scope running_in_filter{Scope::Kind::filter_session, {}, 3};
  Scope second_in_filter{Scope::Kind::filter_session, {}, 2};
  const std::vector<Case> cases{
      {"one calendar day", day, {"2", "2"}},
      {"topic with descendants", topic, {"1", "1", "2", "2"}},
      {"course", course, {"1", "1", "1", "1", "1", "1", "1", "1", "1", "2", "2"}},
      {"filter keeps no running session", running_in_filter, {}},
      {"filter and session", second_in_filter, {"2", "2"}},
      {"a running session alone", session(3), {"3"}},
      {"a rehearsal alone", session(4), {"4"}},
  };
  for (const auto& c : cases) {
    auto t = tables(c.scope);
    ASSERT_TRUE(t) << c.name << ": " << t.error().message();
    EXPECT_EQ(column_of((*t)[0], "session_id"), c.sessions) << c.name;
    // Without the answers' rows, the other two tables come out the same.
    for (bool anonymize : {false, true}) {
      auto full = tables(c.scope, anonymize);
      // The light form still has to work out the answers' columns, including those of further
      // languages, although it delivers no answer rows.
      auto lite = tables(c.scope, anonymize, ExportParts::questions_and_sessions);
      ASSERT_TRUE(full && lite) << c.name;
      EXPECT_EQ((*lite)[0].columns, (*full)[0].columns) << c.name;
      EXPECT_TRUE((*lite)[0].rows.empty()) << c.name;
      for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ((*lite)[i].columns, (*full)[i].columns) << c.name << " " << i;
        EXPECT_EQ((*lite)[i].rows, (*full)[i].rows) << c.name << " " << i;
      }
    }
  }
  auto running = tables(session(3));
  ASSERT_TRUE(running);
  EXPECT_EQ(show(cell((*running)[2], 0, "ende_utc")), "<empty>");
  // An unknown session named directly is an error, unlike a filter that matches nothing, which
  // gives empty tables.
  auto missing = tables(session(99));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::not_found);
}

// Row by row, the answers come out as the whole table with the options applied, the
// pseudonyms of dropped rows counted as before.
TEST_F(Tables, StreamedAnswersMatchTheWholeTable) {
  Scope day = all();
  day.filter.from = day.filter.to = "2025-03-11";
  const std::vector<ExportOptions> option_sets{
      {false, 5, Rundung::keine}, {true, 3, Rundung::stunde}, {true, 2, Rundung::tag}};
  for (const Scope& scope : {all(), day, session(3)})
    for (const auto& options : option_sets)
      for (bool anonymize : {false, true}) {
        auto whole = tables(scope, anonymize);
        ASSERT_TRUE(whole);
        apply_export_options(*whole, options);
        std::vector<std::string> columns;
        std::vector<ExportRow> rows;
        std::size_t announced = 0;
        // The stream has two callbacks: the first gets the column names and a row count, the
        // second gets one row at a time. Either can stop the export by returning an error.
        AnswerStream stream{[&](const std::vector<std::string>& c, std::size_t n) -> Result<void> {
                              columns = c, announced = n;
                              return {};
                            },
                            [&](ExportRow& r) -> Result<void> {
                              // The cells are copied, so the row handed in stays as it was.
                              rows.emplace_back(r.begin(), r.end());
                              return {};
                            }};
        auto streamed = locked([&](store::Connection& c) {
          return export_tables_streamed(c, scope, anonymize, identity, options, stream);
        });
        ASSERT_TRUE(streamed) << streamed.error().message();
        EXPECT_EQ(columns, (*whole)[0].columns);
        // The count is given before the options drop any rows, so it is compared with the tables
        // without options. It may be higher than the number of rows that follow.
        EXPECT_EQ(announced, tables(scope, anonymize)->at(0).rows.size());
        EXPECT_EQ(rows, (*whole)[0].rows) << options.minimum << anonymize;
        // The answers went out through the stream and are not kept a second time; the other two
        // tables come back whole, with the options already applied.
        EXPECT_TRUE((*streamed)[0].rows.empty());
        for (std::size_t i : {1u, 2u}) EXPECT_EQ((*streamed)[i].rows, (*whole)[i].rows) << i;
      }
  auto missing = locked([&](store::Connection& c) {
    return export_tables_streamed(c, session(99), false, identity, {}, AnswerStream{[](auto&, std::size_t) -> Result<void> { return {}; },
                                                                                [](auto&) -> Result<void> { return {}; }});
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::not_found);
}

TEST_F(Tables, SampleMaterialStaysOutUnlessAsked) {
  exec("UPDATE courses SET is_sample = 1 WHERE id = 1");
  auto t = tables(all());
  ASSERT_TRUE(t);
  EXPECT_TRUE((*t)[0].rows.empty());
  Scope with = all();
  with.filter.include_samples = true;
  auto w = tables(with);
  ASSERT_TRUE(w);
  // All eleven rows of the fixture are back, so the sample mark on the course was the only thing
  // that kept them out.
  EXPECT_EQ((*w)[0].rows.size(), 11u);
  // A question of a sample topic tree passes once it was used outside sample courses.
  exec("UPDATE courses SET is_sample = 0 WHERE id = 1; UPDATE topics SET is_sample = 1 WHERE id = 1");
  auto used = tables(all());
  ASSERT_TRUE(used);
  EXPECT_EQ((*used)[0].rows.size(), 11u);
}

TEST_F(Tables, AMissingRequiredValueFailsTheWholeExport) {
  // An answer time stored as text where the export reads a number.
  exec("UPDATE answers SET time_taken_s = 'lang' WHERE session_question_id = 4 AND session_participant_id = 2");
  // SQLite keeps a text that is no number as text even in a numeric column, so the update itself
  // succeeds and the error shows only on reading. One bad value on row 8 must fail the call, not
  // leave an empty cell that would pass for an answer without a time.
  auto t = tables(all());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code(), ErrorCode::db);
}

}  // namespace
}  // namespace hw::rohdaten::test
