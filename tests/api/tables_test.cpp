// Table requests: the query grammar, the checks before any database work, the scope
// they select and the two written forms.
#include <sqlite3.h>

#include "api/abfrage.hpp"
#include "api/antwort.hpp"
#include "api/tabellen.hpp"
#include "harness.hpp"

namespace hw::api::test {
namespace {

// Follows a table request from its query text to the bytes of the answer. `parse_query` checks the
// grammar without a database, `resolve_filter` and `resolve_name` turn names and selectors into a
// scope, and `write_json_rows` and `write_csv` give the two forms. The tests over HTTP then run
// the whole path against the fixture's database, including rounding, anonymising, one-time access
// and kept answers. A test that needs other rows writes them through `exec` and puts a copy of the
// store in the place of `hallwerk.db`.
std::string fault(const Query& q) {
  auto r = parse_query(q);
  return r ? "" : r.error().message();
}

TEST(Query, Faults) {
  const std::string date = ": Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet";
  struct Case {
    Query q;
    std::string fault;
  };
  // Each query has at most one fault, so the text is unambiguous. `session` is an alias, and its
  // fault is reported under `session_id`. The number of twenty nines does not fit into 64 bits,
  // 2023 has no 29 February, and months and days need two digits. The last query has no fault:
  // blank values count as not given, `Gestern` is taken without regard to case and outer blanks,
  // and the values of `format` and `probe` are not judged here.
  const std::vector<Case> cases{
      {{{"Format", "json"}}, "Unbekannter Parameter: Format"},
      {{{"session_id", "abc"}}, "session_id: Kennung, „letzte“ oder „heute“ erwartet"},
      {{{"session", "abc"}}, "session_id: Kennung, „letzte“ oder „heute“ erwartet"},
      {{{"session_id", "99999999999999999999"}}, "session_id: Kennung, „letzte“ oder „heute“ erwartet"},
      {{{"tage", "0"}}, "tage: 1 bis 3660"},
      {{{"tage", "-1"}}, "tage: 1 bis 3660"},
      {{{"tage", "3661"}}, "tage: 1 bis 3660"},
      {{{"tage", "abc"}}, "tage: keine Zahl"},
      {{{"kurs_id", "1.5"}}, "kurs_id: keine Zahl"},
      {{{"von", "2023-02-29"}}, "von" + date},
      {{{"von", "0000-01-01"}}, "von" + date},
      {{{"von", "2024-2-1"}}, "von" + date},
      {{{"bis", "2024-13-01"}}, "bis" + date},
      {{{"tage", ""}, {"von", "2024-02-29"}, {"bis", " Gestern "}, {"kurs", " "}, {"format", "x"}, {"probe", ""}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.q), c.fault) << (c.q.empty() ? "" : c.q.begin()->first);
}

TEST(Query, SessionSelector) {
  auto sel = [](const Query& q) { return parse_query(q).value().session; };
  EXPECT_EQ(sel({{"session", "7"}}), SessionAuswahl{std::int64_t{7}});
  // A blank `session_id` does not hide the alias; if both have a value, `session_id` wins, as the
  // next line shows.
  EXPECT_EQ(sel({{"session_id", " "}, {"session", "7"}}), SessionAuswahl{std::int64_t{7}});
  EXPECT_EQ(sel({{"session_id", "7"}, {"session", "9"}}), SessionAuswahl{std::int64_t{7}});
  EXPECT_EQ(sel({{"session_id", "+12"}}), SessionAuswahl{std::int64_t{12}});
  // A negative number is well formed for the parser. That no such session exists is found only by
  // the lookup, which answers with 404.
  EXPECT_EQ(sel({{"session_id", "-3"}}), SessionAuswahl{std::int64_t{-3}});
  for (const char* v : {"LATEST", "last", " Letzte "}) EXPECT_EQ(sel({{"session_id", v}}), SessionAuswahl{Letzte{}}) << v;
  EXPECT_EQ(sel({{"session_id", "Today"}}), SessionAuswahl{Heute{}});
  EXPECT_EQ(sel({}), std::nullopt);
}

TEST(Query, Decoding) {
  // A plus sign is a blank and `%2B` a real plus. Of two values for `kurs` the later one stays,
  // and a name without an equals sign gets an empty value.
  auto q = decode_query("kurs=Kurs+A&thema=%C3%9Cbung%2B1&kurs=Kurs%20B&leer");
  EXPECT_EQ(q.at("kurs"), "Kurs B");
  EXPECT_EQ(q.at("thema"), "Übung+1");
  EXPECT_EQ(q.at("leer"), "");
}

TEST(Output, JsonAndCsvForms) {
  // The columns are deliberately not in alphabetical order: JSON sorts its members by name, while
  // CSV keeps the order of the table.
  rohdaten::ExportTable t{"t", {"b", "a", "c", "d"}};
  t.rows.push_back(rohdaten::ExportRow{rohdaten::ExportCell{std::string("x, \"y\"\nz")}, rohdaten::ExportCell{std::int64_t{-4}},
                                       rohdaten::ExportCell{12.0}, rohdaten::ExportCell{rohdaten::Empty{}}});
  t.rows.push_back(rohdaten::ExportRow{rohdaten::ExportCell{std::string("ä")}, rohdaten::ExportCell{0.125},
                                       rohdaten::ExportCell{std::nan("")}, rohdaten::ExportCell{1e21}});
  EXPECT_EQ(write_json_rows(t),
            R"([{"a":-4,"b":"x, \"y\"\nz","c":12.0,"d":null},{"a":0.125,"b":"ä","c":null,"d":1e+21}])");
  // The same cells differ between the forms. 12.0 stays `12.0` in JSON but is `12` in CSV, a NaN
  // becomes `null` or `NaN`, 1e21 is written out in full only in CSV, and an empty cell is `null`
  // or nothing. Only the text with a comma, quotes and a line break is quoted.
  EXPECT_EQ(write_csv(t), "b,a,c,d\n\"x, \"\"y\"\"\nz\",-4,12,\nä,0.125,NaN,1000000000000000000000\n");
  rohdaten::ExportTable empty{"t", {"b", "a"}};
  EXPECT_EQ(write_json_rows(empty), "[]");
  // The second argument asks for indenting; without rows it changes nothing.
  EXPECT_EQ(write_json_rows(empty, true), "[]");
  // A CSV without rows still has its header line.
  EXPECT_EQ(write_csv(empty), "b,a\n");
  rohdaten::ExportTable one{"t", {"a"}};
  one.rows.push_back(rohdaten::ExportRow{rohdaten::ExportCell{std::int64_t{1}}});
  EXPECT_EQ(write_json_rows(one, true), "[\n  {\n    \"a\": 1\n  }\n]");
}

TEST_F(Api, TablesOverHttp) {
  const std::string key = switch_on();
  auto sessions = get("/api/v1/sessions?format=csv", key);
  EXPECT_EQ(sessions.status, 200);
  EXPECT_EQ(sessions.h("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(sessions.h("cache-control"), "no-store");
  // The ended sessions that are no rehearsal, with the installation id in every row.
  EXPECT_TRUE(sessions.body.starts_with("nutzer_id,nutzer,session_id,start_utc,ende_utc,kurs_id,kurs,semester,"
                                        "playlist_id,playlist,beitrittsmodus,teilnehmende,fragen"))
      << sessions.body;
  EXPECT_NE(sessions.body.find("\ninst-1,,1,2025-03-04 09:41:07,"), std::string::npos);
  // One line break for the header and one for each of the two sessions.
  EXPECT_EQ(std::count(sessions.body.begin(), sessions.body.end(), '\n'), 3);

  auto latest = get("/api/v1/bilanz?session_id=letzte", key);
  EXPECT_EQ(latest.status, 200);
  EXPECT_EQ(latest.h("content-type"), "application/json; charset=utf-8");
  auto rows = nlohmann::json::parse(latest.body);
  ASSERT_TRUE(rows.is_array());
  for (const auto& r : rows) {
    // `letzte` selects session 2 here, and every row has to belong to it.
    EXPECT_EQ(r["session_id"], 2);
    EXPECT_TRUE(r["teilnehmer_id"].get<std::string>().starts_with("T")) << r;  // anonymised by default
  }
  // Members in byte order.
  auto answers = get("/api/v1/antworten?session_id=1", key);
  ASSERT_EQ(answers.status, 200);
  EXPECT_TRUE(answers.body.starts_with(R"([{"antwort":)")) << answers.body.substr(0, 40);

  auto none = get("/api/v1/fragen?von=2030-01-01", key);
  EXPECT_EQ(none.body, "[]");
  // The only line break is the last character, so nothing but the header was sent.
  EXPECT_EQ(get("/api/v1/fragen?von=2030-01-01&format=csv", key).body.find('\n'),
            get("/api/v1/fragen?von=2030-01-01&format=csv", key).body.size() - 1);
  EXPECT_EQ(get("/api/v1/themen", key).status, 200);
  // The table name is also accepted with an underscore in place of the hyphen.
  EXPECT_EQ(get("/api/v1/fragen_kennzahlen?tage=1", key).status, 200);
}

// What participants typed reaches a spreadsheet as text, as in the results export: the
// streamed answers and the tables built whole alike.
TEST_F(Api, CsvKeepsParticipantsFormulasFromRunning) {
  const std::string key = switch_on();
  auto r = get("/api/v1/antworten?format=csv", key);
  ASSERT_EQ(r.status, 200);
  // The cell gets an apostrophe in front, so a spreadsheet reads it as text; its own quotes are
  // doubled as usual in CSV.
  EXPECT_NE(r.body.find("\"'=HYPERLINK(\"\"http://x\"\")\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find(",\"=HYPERLINK"), std::string::npos) << r.body;
  // Tells by column and content which cells get the apostrophe. In `antwort` and `teilnehmer` a
  // formula sign is found even behind a blank or a tab, and both are kept. `=Titel` in `frage`
  // stays as it is, and `-3` stays a plain number.
  rohdaten::ExportTable t{"t", {"antwort", "frage", "teilnehmer"}};
  t.rows.push_back(rohdaten::ExportRow{rohdaten::ExportCell{std::string(" =1+1")}, rohdaten::ExportCell{std::string("=Titel")},
                                       rohdaten::ExportCell{std::string("@SUM(A1)")}});
  t.rows.push_back(rohdaten::ExportRow{rohdaten::ExportCell{std::string("-3")}, rohdaten::ExportCell{std::string("x")},
                                       rohdaten::ExportCell{std::string("\t=cmd|' /C calc'!A0")}});
  EXPECT_EQ(write_csv(t), "antwort,frage,teilnehmer\n' =1+1,=Titel,'@SUM(A1)\n-3,x,'\t=cmd|' /C calc'!A0\n");
}

// Requests sent together may share a job only when everything that shapes the answer
// is the same.
TEST_F(Api, RequestsAtOnceGetTheirOwnAnswers) {
  const std::string key = switch_on();
  // The targets differ from one another in format, session or table, so an answer handed to the
  // wrong request would show.
  const std::vector<std::string> targets{"/api/v1/sessions?format=csv", "/api/v1/sessions", "/api/v1/sessions?session_id=1",
                                         "/api/v1/antworten?session_id=1&format=csv", "/api/v1/fragen?von=2030-01-01"};
  std::vector<std::string> alone;
  for (const auto& t : targets) alone.push_back(get(t, key).body);
  // Forty slots, eight for each of the five targets. The vector has its full size before the
  // threads start and each thread writes only its own element, so no lock is needed.
  std::vector<std::string> together(targets.size() * 8);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < together.size(); ++i)
    clients.emplace_back([&, i] { together[i] = get(targets[i % targets.size()], key).body; });
  for (auto& c : clients) c.join();
  for (std::size_t i = 0; i < together.size(); ++i) EXPECT_EQ(together[i], alone[i % targets.size()]) << targets[i % targets.size()];
}

TEST_F(Api, TableRequestFaults) {
  const std::string key = switch_on();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Table names and the values of `format` are case-sensitive, and an empty `format` is a fault
  // although other blank parameters count as not given. For `themen` the mere presence of
  // `session_id` is refused, even without a value. An unknown course name is a fault even next to
  // a `session_id`, but it is not looked at when `kurs_id` is given.
  const std::vector<Case> cases{
      {"/api/v1/Fragen", 404,
       R"({"error":"not_found","message":"Unbekannte Tabelle; es gibt sessions, fragen, antworten, fragen-kennzahlen, themen und bilanz"})"},
      {"/api/v1/themen?session_id=", 400,
       R"({"error":"bad_request","message":"fragen-kennzahlen und themen rechnen über einen Zeitraum: von, bis, tage, kurs oder thema statt session_id"})"},
      {"/api/v1/antworten?format=CSV", 400, R"({"error":"bad_request","message":"format: json oder csv"})"},
      {"/api/v1/antworten?format=", 400, R"({"error":"bad_request","message":"format: json oder csv"})"},
      {"/api/v1/antworten?Format=csv", 400, R"({"error":"bad_request","message":"Unbekannter Parameter: Format"})"},
      {"/api/v1/antworten?session_id=-3", 404, R"({"error":"not_found","message":"Diese Session gibt es nicht"})"},
      {"/api/v1/antworten?session_id=12&kurs=Nirgends", 400,
       R"({"error":"bad_request","message":"kurs: „Nirgends“ gibt es nicht"})"},
      {"/api/v1/antworten?kurs_id=1&kurs=Nirgends", 200, ""},
      {"/api/v1/antworten?thema=PHYSIQUE&format=csv", 200, ""},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, key);
    EXPECT_EQ(r.status, c.status) << c.target;
    // An empty expected text means that only the status is checked.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
}

TEST_F(Api, AmbiguousTopicNames) {
  // Two names that differ only in case: a lookup without regard to case finds both and must not
  // choose between them.
  exec("INSERT INTO topics (id, name, i18n_json) VALUES (10, 'Statistik', '{}'), (11, 'statistik', '{}')");
  // Here one of the two is archived, so the name is not ambiguous and the active topic, 13, is
  // taken.
  exec("INSERT INTO topics (id, name, i18n_json, archived) VALUES (12, 'Optik', '{}', 1), (13, 'optik', '{}', 0)");
  ASSERT_TRUE(store().backup_to(dir / "neu.db"));
  // The rename puts the finished copy in the place of the old database in one step, so the
  // connection opened next sees it whole.
  std::filesystem::rename(dir / "neu.db", dir / "hallwerk.db");
  auto conn = store::open_read_only(dir / "hallwerk.db");
  ASSERT_TRUE(conn);
  // `true` asks for a topic; the error text accordingly begins with `thema`.
  auto amb = resolve_name(*conn, true, "STATISTIK");
  ASSERT_FALSE(amb);
  EXPECT_EQ(amb.error().message(), "thema: „STATISTIK“ ist mehrdeutig (Kennungen 10, 11) — bitte thema_id verwenden");
  EXPECT_EQ(resolve_name(*conn, true, "OPTIK"), 13);
}

// The scope's lookups fail on a database without the tables: each failure reaches the
// caller as an error with the database's text, not as a scope.
TEST_F(Api, AFailedLookupOfTheScopeIsAnError) {
  auto conn = store::Connection::open(dir / "leer.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  // Each of the three sets just one selector, so each failure comes from a different lookup.
  Abfrage kurs, thema, letzte;
  kurs.kurs = "Physik";
  thema.thema = "Optik";
  letzte.session = Letzte{};
  const std::vector<std::pair<Abfrage, std::string>> cases{
      {kurs, "no such table: courses"}, {thema, "no such table: topics"}, {letzte, "no such table"}};
  for (const auto& [a, text] : cases) {
    auto r = resolve_filter(*conn, a, false);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code(), ErrorCode::invalid) << text;
    EXPECT_NE(r.error().message().find(text), std::string::npos) << r.error().message();
  }
}

TEST_F(Api, ProbeOpensOnceIndented) {
  const std::string key = switch_on();
  ASSERT_TRUE(open_in_browser(*dienst));
  ASSERT_TRUE(open_in_browser(*dienst));  // only the second one counts
  ASSERT_EQ(opened.size(), 2u);
  // Cuts off scheme, host and port, as `http()` takes only the target.
  const auto first = opened[0].substr(opened[0].find("/api/v1/"));
  const auto second = opened[1].substr(opened[1].find("/api/v1/"));
  EXPECT_TRUE(opened[1].starts_with("http://127.0.0.1:" + std::to_string(port()) +
                                    "/api/v1/antworten?session_id=letzte&probe="));
  const std::string once = R"({"error":"unauthorized","message":"Der Einmal-Zugang ist abgelaufen oder schon benutzt — in HallWerk erneut „Im Browser ansehen“ wählen"})";
  // The second opening made the first value worthless. Trying it does not use up the second, which
  // works in the next request.
  EXPECT_EQ(http(port(), "GET", first).body, once);
  // No key is sent: the one-time value in the query stands in for it, for this one request.
  auto ok = http(port(), "GET", second);
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.body.starts_with("[\n  {\n    \"")) << ok.body.substr(0, 20);
  EXPECT_EQ(http(port(), "GET", second).body, once);
  // With the key and any probe value but none outstanding: the one-time refusal.
  EXPECT_EQ(get("/api/v1/antworten?probe=abc", key).body, once);
  // After the key's end the access stays outstanding and is refused as expired.
  ASSERT_TRUE(open_in_browser(*dienst));
  {
    std::unique_lock lock(dienst->zugang_mutex);
    dienst->zugang.gueltig_bis = unix_now_secs();
  }
  const auto third = opened[2].substr(opened[2].find("/api/v1/"));
  // The refusal names the key's end and not the one-time access: that value was still unused.
  EXPECT_EQ(http(port(), "GET", third).body, R"({"error":"unauthorized","message":"Der Zugangsschlüssel ist abgelaufen"})");
  std::lock_guard lock(dienst->einmal_mutex);
  EXPECT_TRUE(dienst->einmal.has_value());
}

}  // namespace
}  // namespace hw::api::test

namespace hw::api::test {
namespace {

TEST_F(Api, AccessSettingsActOnTheTables) {
  Wahl w = on();
  // Rounding to the day drops the time of day altogether, so only the date is left in the cell.
  w.rundung = rohdaten::Rundung::tag;
  const std::string key = switch_on(w);
  auto rows = nlohmann::json::parse(get("/api/v1/antworten?session_id=1", key).body);
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    EXPECT_EQ(r["session_start_utc"], "2025-03-04");
    EXPECT_EQ(r["nutzer_id"], "inst-1");
    EXPECT_NE(r["teilnehmer"], "Anna");
  }
  w.rundung = rohdaten::Rundung::stunde;
  w.anonym = false;
  // The settings act on the running server, and the key given out before stays valid.
  ASSERT_TRUE(run(api_set(dienst, w)));
  rows = nlohmann::json::parse(get("/api/v1/antworten?session_id=1", key).body);
  // Rounded down to the hour: session 1 began at 09:41:07 and is shown as 09:00:00.
  EXPECT_EQ(rows[0]["session_start_utc"], "2025-03-04 09:00:00");
  bool named = false;
  // With anonymising off the real name has to appear in at least one row.
  for (const auto& r : rows) named = named || r["teilnehmer"] == "Anna";
  EXPECT_TRUE(named);
  // Every session question of the fixture has fewer than five answers.
  w.mindestgroesse = true;
  ASSERT_TRUE(run(api_set(dienst, w)));
  // With the minimum size set, session questions with too few answers are left out, so the session
  // exists but has no rows.
  EXPECT_EQ(get("/api/v1/antworten?session_id=1", key).body, "[]");
  EXPECT_EQ(get("/api/v1/bilanz?session_id=1", key).body, "[]");
  const auto themen = get("/api/v1/themen", key).body;
  w = on();
  ASSERT_TRUE(run(api_set(dienst, w)));
  // The summary by topic is the same with the minimum size and names switched on as with the
  // settings of `on()`.
  EXPECT_EQ(get("/api/v1/themen", key).body, themen);
}

// A table thread gives a kept answer again only while the database is as it was when
// the answer was read, and only to a request that passed the key check.
TEST_F(Api, KeptAnswersFollowTheDatabaseAndTheKey) {
  const std::string key = switch_on();
  const std::string target = "/api/v1/sessions?session_id=1";
  // Enough requests at once that every table thread keeps the answer.
  auto together = [&] {
    std::vector<Reply> got(24);
    std::vector<std::thread> clients;
    // Each thread fills its own element of a vector that is already at full size; the threads are
    // joined before the result is returned.
    for (std::size_t i = 0; i < got.size(); ++i) clients.emplace_back([&, i] { got[i] = get(target, key); });
    for (auto& c : clients) c.join();
    return got;
  };
  const std::string before = get(target, key).body;
  // Makes sure that the new time is not there already, as finding it below would then prove
  // nothing.
  ASSERT_EQ(before.find("12:34:56"), std::string::npos);
  for (const auto& r : together()) EXPECT_EQ(r.body, before);

  // A second store on the same file writes while the server runs, so the change reaches the server
  // only through the database itself.
  auto writer = store::Store::open(dir / "hallwerk.db");
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->with_lock([](store::Connection& c) {
    return c.execute("UPDATE sessions SET ended_at = '2025-03-04 12:34:56' WHERE id = 1");
  }));
  // Not one of the 24 answers may still come from before the change, whichever thread gives it.
  for (const auto& r : together()) EXPECT_NE(r.body.find(R"("ende_utc":"2025-03-04 12:34:56")"), std::string::npos) << r.body;

  {
    std::unique_lock lock(dienst->zugang_mutex);
    // The database is unchanged since the last round, so the answers kept then would still fit.
    // Only the key check stands before them.
    dienst->zugang.hash.reset();
  }
  for (const auto& r : together()) {
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body.find("session_id"), std::string::npos);
  }
}

}  // namespace
}  // namespace hw::api::test

namespace hw::api::test {
namespace {

// The answers as CSV byte for byte (the form written while the rows are made): texts with commas,
// quotes, line breaks (LF, CR LF and a bare CR) and umlauts, an empty answer, and cells
// without a value.
TEST_F(Api, AnswersCsvBytes) {
  // The first answer carries all the difficult characters, a grade and a comment; the second has
  // an empty text, no grade and no time taken.
  exec(R"sql(
INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, created_at, updated_at, i18n_json, tags) VALUES
  (9, NULL, 'open', 'Größe, "Maß"', 'Wie?', '{}', datetime('now'), datetime('now'), '{}', '');
INSERT INTO sessions (id, course_id, playlist_id, join_mode, join_code, started_at, ended_at) VALUES
  (9, NULL, NULL, 'anonymous', '999999', '2025-04-01 08:00:00', '2025-04-01 09:00:00');
INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at) VALUES
  (91, 9, NULL, 'Gast', 'c91', '2025-04-01 08:00:01'),
  (92, 9, NULL, 'Gast', 'c92', '2025-04-01 08:00:02');
INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at, revealed_at, shuffle) VALUES
  (91, 9, 9, 0, '2025-04-01 08:01:00', NULL, NULL);
INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s, grade, grade_comment, cluster) VALUES
  (91, 91, '{"text":"a,b \"c\"\nZeile\r\nzwei\rdrei ä"}', '2025-04-01 08:01:10', 2.5, 50, 'so, "halb"', ''),
  (91, 92, '{"text":""}', '2025-04-01 08:01:11', NULL, NULL, '', '');
)sql");
  ASSERT_TRUE(store().backup_to(dir / "neu.db"));
  // The database is exchanged before the server is switched on, so it never serves the old file in
  // this test.
  std::filesystem::rename(dir / "neu.db", dir / "hallwerk.db");
  const std::string key = switch_on();
  auto r = get("/api/v1/antworten?session_id=9&format=csv", key);
  ASSERT_EQ(r.status, 200);
  // In `antwort` the line breaks stand as raw bytes inside the quotes, while `antwort_roh` keeps
  // the stored JSON with its escapes and doubles only the quotes. The grade 50 gives 0.5 in
  // `punkte` and 0 in `korrekt`. In the second row those cells and `dauer_s` stay empty, not 0.
  // Both participants are labelled `Gast` but come out numbered, as T1 and T2.
  EXPECT_EQ(r.body,
      "nutzer_id,nutzer,session_id,session_start_utc,kurs_id,kurs,semester,playlist_id,playlist,beitrittsmodus,teilnehmer_id,teilnehmer,gruppe,session_frage_id,frage_nr,runde,frage_id,fragetyp,frage_titel,thema_id,thema,antwort,antwort_zahl,antwort_roh,korrekt,punkte,dauer_s,gesendet_am_utc,ausgeschlossen,wertung_hand,kommentar,skizze_svg,optionen_reihenfolge,datei,bilanz_richtig,bilanz_gewertet,antwortgruppe,konfidenz,segment,fragensprache,frage_titel_en,antwort_en,thema_en,playlist_en\n"
      "inst-1,,9,2025-04-01 08:00:00,,,,,,anonymous,T1,Teilnehmer 1,0,91,1,1,9,open,\"Größe, \"\"Maß\"\"\",,,\"a,b \"\"c\"\"\n"
      "Zeile\r\n"
      "zwei\rdrei ä\",,\"{\"\"text\"\":\"\"a,b \\\"\"c\\\"\"\\nZeile\\r\\nzwei\\rdrei ä\"\"}\",0,0.5,2.5,2025-04-01 08:01:10,0,50,\"so, \"\"halb\"\"\",,,,0,0,,,,de,,,,\n"
      "inst-1,,9,2025-04-01 08:00:00,,,,,,anonymous,T2,Teilnehmer 2,0,91,1,1,9,open,\"Größe, \"\"Maß\"\"\",,,,,\"{\"\"text\"\":\"\"\"\"}\",,,,2025-04-01 08:01:11,0,,,,,,0,0,,,,de,,,,\n");
}

}  // namespace
}  // namespace hw::api::test
