// Questions: input records, validation order, positions, usage, deletion and context.
#include "bank_fixture.hpp"
#include "store/questions/muster.hpp"

namespace hw::test {
namespace {

using store::questions::QuestionFilter;
using store::questions::QuestionInput;
using store::questions::Umreihung;

// Drives the store's question functions against a bank database and checks both what they return
// and what ends up in the tables. A test builds its rows with fixture helpers such as topic(),
// question() and mc(), calls the function through the shared store_, then reads back with rows(),
// integer() or value(). Plain SQL through exec() sets states directly, such as damaged columns or
// fixed positions. Steps inside a test build on each other: later expectations count on rows and
// positions left by earlier ones, so statements can't be reordered freely. The record reading test
// needs no database and checks only the JSON readers.
class QuestionTest : public BankTest {};

// An absent optional key takes its default: empty text, "{}" for the variants, no value for the
// difficulty. The unknown key "extra" is ignored rather than refused.
TEST(QuestionRecords, InputReadingRules) {
  auto full = QuestionInput::deserialize(R"({"qtype":"open","title":"T","options_json":"{}","extra":1})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->body_md, "");
  EXPECT_EQ(full->solution_md, "");
  EXPECT_EQ(full->tags, "");
  EXPECT_EQ(full->i18n_json, "{}");
  EXPECT_FALSE(full->difficulty);

  struct Case {
    const char* json;
    bool ok;
  };
  // Absent and null are different things: null is accepted for difficulty and source, which may
  // have no value, but refused for tags and i18n_json. A difficulty must be a JSON integer, so 2.0
  // fails just like "2". The topic id 9223372036854775808 is one more than a signed 64-bit integer
  // can hold and must be refused, not wrapped or rounded.
  for (const Case& c : std::vector<Case>{
           {R"({"qtype":"open","options_json":"{}"})", false},                          // no title
           {R"({"qtype":"open","title":"T","options_json":"{}","difficulty":2.0})", false},
           {R"({"qtype":"open","title":"T","options_json":"{}","difficulty":"2"})", false},
           {R"({"qtype":"open","title":"T","options_json":"{}","difficulty":null})", true},
           {R"({"qtype":"open","title":"T","options_json":"{}","source":null})", true},
           {R"({"qtype":"open","title":"T","options_json":"{}","tags":null})", false},
           {R"({"qtype":"open","title":"T","options_json":"{}","i18n_json":null})", false},
           {R"({"qtype":"open","title":"T","title":"U","options_json":"{}"})", false},  // repeated key
           {R"({"qtype":"open","title":"T","options_json":"{}","topic_id":9223372036854775808})", false},
           {R"(["open","T","{}"])", false},
       }) {
    auto r = QuestionInput::deserialize(c.json);
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
  }
  // The error has to name the missing key. Only the key is searched for, so the wording around it
  // may change.
  auto missing = QuestionInput::deserialize(R"({"qtype":"open","options_json":"{}"})");
  EXPECT_NE(missing.error().text().find("title"), std::string::npos) << missing.error().text();

  auto empty = QuestionFilter::deserialize("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query, "");
  EXPECT_FALSE(empty->topic_id);
  EXPECT_FALSE(empty->topic_recursive);
  EXPECT_FALSE(empty->qtype);
  EXPECT_FALSE(empty->include_archived);
  // The flag may be left out, which reads as false, but an explicit null is an error.
  EXPECT_FALSE(QuestionFilter::deserialize(R"({"include_archived":null})"));

  // The sequence of ids is the payload here, so "c" before "a" must survive reading unsorted.
  auto list = Umreihung::deserialize_list(R"([{"id":3,"reihenfolge":["c","a"]}])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0).reihenfolge, (std::vector<std::string>{"c", "a"}));
  EXPECT_FALSE(Umreihung::deserialize(R"({"id":3})"));
}

// Every case starts from an input that would be accepted and then spoils it. Cases with two faults
// fix the order of the checks, because only the first failure may be reported.
TEST_F(QuestionTest, ValidationReportsTheFirstFailure) {
  auto t = topic("T");
  struct Case {
    std::function<void(QuestionInput&)> change;
    ErrorCode code;
    // Empty means that only the error code is compared.
    std::string message;
  };
  // The first case has a blank title and unreadable options, and the title wins. The second has
  // difficulty 0 and time budget 0, and the difficulty wins. The fourth sets a valid difficulty of
  // 3 so that the check of the time budget is reached with -5. References to unknown rows give
  // not_found, while bad values give invalid.
  const std::vector<Case> cases = {
      {[](QuestionInput& q) { q.title = " "; q.options_json = "kaputt"; }, ErrorCode::invalid,
       "Der Titel darf nicht leer sein"},
      {[](QuestionInput& q) { q.difficulty = 0; q.time_budget_s = 0; }, ErrorCode::invalid,
       "Schwierigkeit muss 1–5 sein"},
      {[](QuestionInput& q) { q.difficulty = 6; }, ErrorCode::invalid, "Schwierigkeit muss 1–5 sein"},
      {[](QuestionInput& q) { q.difficulty = 3; q.time_budget_s = -5; }, ErrorCode::invalid,
       "Die Bearbeitungszeit muss größer als 0 Sekunden sein"},
      {[](QuestionInput& q) { q.topic_id = 999; }, ErrorCode::not_found, "Eintrag nicht gefunden"},
      {[](QuestionInput& q) { q.scenario_id = 999; }, ErrorCode::not_found, "Eintrag nicht gefunden"},
      {[](QuestionInput& q) { q.qtype = "quiz"; }, ErrorCode::invalid, ""},
      {[](QuestionInput& q) { q.qtype = "cloze"; q.options_json = "{}"; q.body_md = "ohne Lücke"; },
       ErrorCode::invalid, ""},
      {[](QuestionInput& q) { q.i18n_json = R"({"xx1":{}})"; }, ErrorCode::invalid, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh input for each case keeps the faults of earlier cases from adding up.
    auto in = mc("Q", t);
    cases[i].change(in);
    auto r = store::question_create(*store_, in, "Notiz");
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().code(), cases[i].code) << i;
    if (!cases[i].message.empty()) {
      EXPECT_EQ(r.error().message(), cases[i].message) << i;
    }
  }
  // Checked once after the loop, this covers all cases: no refused input may leave a row behind.
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), 0);
}

TEST_F(QuestionTest, CreateTrimsTheTitleAndStoresTheNote) {
  auto t = topic("T");
  // A note of blanks alone is stored as no text, so the column between title and position comes
  // out empty in the row below.
  auto a = store::question_create(*store_, mc("  Ohm  ", t), "   ");
  ASSERT_TRUE(a);
  // The columns are joined with "|": title "Ohm", nothing for the note, position 0, not archived,
  // and an empty list of hint kinds. No WHERE is needed while this is the only question.
  EXPECT_EQ(rows("SELECT title, note, sort_order, archived, hinweise_ok FROM questions"),
            (std::vector<std::string>{"Ohm||0|0|[]"}));
  auto b = store::question_create(*store_, mc("Zwei", t), "  merken ");
  ASSERT_TRUE(b);
  EXPECT_EQ(value<std::string>("SELECT note FROM questions WHERE id = " + std::to_string(*b)), "merken");
  EXPECT_EQ(integer("SELECT length(uid) FROM questions WHERE id = " + std::to_string(*b)), 32);
}

// A new question goes behind the highest position in its topic, and a question that changes topic
// goes to the end of the new one.
TEST_F(QuestionTest, PositionsFollowTheTopic) {
  auto t4 = topic("Vier");
  auto t7 = topic("Sieben");
  auto a = question("A", t4);
  auto b = question("B", t4);
  // The gap tells the highest position apart from the number of rows: with B at 10 the next
  // question gets 11, where counting A and B would give 2.
  exec("UPDATE questions SET sort_order = 10 WHERE id = " + std::to_string(b));
  EXPECT_EQ(integer("SELECT sort_order FROM questions WHERE id = " + std::to_string(question("C", t4))), 11);
  question("X", t7);
  // Positions used inside the two topics have no effect on a question without a topic, which
  // starts at 0.
  auto loose = question("Lose", std::nullopt);
  EXPECT_EQ(integer("SELECT sort_order FROM questions WHERE id = " + std::to_string(loose)), 0);

  // These three columns must outlive an update: after it the row still reads import, n and 1,
  // although title and topic have changed.
  exec("UPDATE questions SET source = 'import', note = 'n', archived = 1 WHERE id = " + std::to_string(a));
  // X already holds position 0 in this topic, so A arrives at 1.
  auto in = mc("A2", t7);
  ASSERT_TRUE(store::question_update(*store_, a, in));
  EXPECT_EQ(rows("SELECT title, topic_id, sort_order, source, note, archived FROM questions WHERE id = " +
                 std::to_string(a)),
            (std::vector<std::string>{"A2|" + std::to_string(t7) + "|1|import|n|1"}));
  // The topic stays the same this time, so the position must stay 1 and not move on to 2.
  in.title = "A3";
  ASSERT_TRUE(store::question_update(*store_, a, in));
  EXPECT_EQ(integer("SELECT sort_order FROM questions WHERE id = " + std::to_string(a)), 1);
  // Without a topic the question joins "Lose", which holds 0, and ends up at 1.
  in.topic_id.reset();
  ASSERT_TRUE(store::question_update(*store_, a, in));
  EXPECT_EQ(integer("SELECT sort_order FROM questions WHERE id = " + std::to_string(a)), 1);

  EXPECT_EQ(store::question_update(*store_, 999, in).error().code(), ErrorCode::not_found);
  // The title rule of creation applies to updates too.
  in.title = "";
  EXPECT_EQ(store::question_update(*store_, a, in).error().code(), ErrorCode::invalid);
}

// The detail form adds the scenario's title and the long texts to the question's own columns.
TEST_F(QuestionTest, GetReturnsTheDetailForm) {
  auto t = topic("T");
  auto s = store::scenario_create(*store_, t, "Fall", "Text", R"({"en":{"title":"Case"}})");
  auto in = mc("Ohm", t);
  in.scenario_id = *s;
  // The variants are kept nested by language and field. The row reduces them to one title per
  // language, so this becomes {"en":"Ohm's law"} in titles_json, while texts carries the original
  // string unchanged.
  in.i18n_json = R"({"en":{"title":"Ohm's law"}})";
  in.difficulty = 2;
  auto id = store::question_create(*store_, in, std::nullopt);
  ASSERT_TRUE(id) << id.error().message();
  auto row = store::question_get(*store_, *id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "Ohm");
  EXPECT_EQ(row->difficulty, 2);
  EXPECT_EQ(row->scenario_title, "Fall");
  EXPECT_EQ(row->titles_json, R"({"en":"Ohm's law"})");
  EXPECT_EQ(row->scenario_titles_json, R"({"en":"Case"})");
  EXPECT_TRUE(row->has_en);
  // The texts are optional in the row type, so their presence is asserted before they are read.
  ASSERT_TRUE(row->texts);
  EXPECT_EQ(row->texts->body_md, "Welche?");
  EXPECT_EQ(row->texts->i18n_json, in.i18n_json);
  EXPECT_EQ(row->texts->hinweise_ok, "[]");
  EXPECT_EQ(store::question_get(*store_, 999).error().code(), ErrorCode::not_found);

  // Without a scenario its id and title have no value, but its titles are still a readable "{}",
  // so a consumer can parse them without a special case.
  auto plain = store::question_get(*store_, question("Ohne", std::nullopt));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->scenario_id);
  EXPECT_FALSE(plain->scenario_title);
  EXPECT_EQ(plain->scenario_titles_json, "{}");
}

// A damaged column (a time budget that is text) is refused with its name by every reader
// of question rows, instead of reading as a budget of 0 seconds.
TEST_F(QuestionTest, ADamagedColumnIsRefusedByEveryReader) {
  const auto id = question("Q", std::nullopt);
  // SQLite keeps text that doesn't look like a number as text, even in an integer column, which is
  // how such a value can get into the file.
  exec("UPDATE questions SET time_budget_s = 'viel' WHERE id = " + std::to_string(id));
  // The readers return different types. Turning each result into a string, with "read" for
  // success, lets one expected text serve them all.
  auto refused = [](const auto& r) { return r ? std::string("read") : r.error().text(); };
  const std::string want = "column time_budget_s holds text, expected integer";
  EXPECT_EQ(refused(store::question_get(*store_, id)), want);
  EXPECT_EQ(refused(store::question_search(*store_, QuestionFilter{})), want);
  EXPECT_EQ(refused(store::question_merk(*store_, id, std::nullopt)), want);
  EXPECT_EQ(refused(store::stats_pattern_questions(*store_, std::nullopt, std::nullopt)), want);
  // The code is db and not invalid, since the stored data is at fault and not the caller's input.
  EXPECT_EQ(store::question_get(*store_, id).error().code(), ErrorCode::db);
}

// The titles object gets one key per language variant, with null where that variant has no title.
// has_en asks for more: an English title that isn't blank.
TEST_F(QuestionTest, TitlesObjectAndHasEn) {
  auto id = question("Q", std::nullopt);
  struct Case {
    std::string i18n;
    std::string titles;
    bool has_en;
  };
  // The blank title " " shows the difference: it's kept in the titles object but doesn't count as
  // English. A German title alone doesn't set the flag either.
  for (const Case& c : std::vector<Case>{
           {R"({"en":{"title":" "}})", R"({"en":" "})", false},
           {R"({"en":{"title":"Ohm"}})", R"({"en":"Ohm"})", true},
           {R"({"de":{"title":"Ohm"}})", R"({"de":"Ohm"})", false},
           {R"({"en":{"body_md":"x"}})", R"({"en":null})", false},
           {"{}", "{}", false},
           // Unreadable variants must not break the row: read as without variants.
           {"{kaputt", "{}", false},
           {R"({"en":"kein Objekt"})", R"({"en":null})", false},
       }) {
    // For "{kaputt" this UPDATE is allowed to fail, because the full-text trigger parses the
    // variants. For the other values it must succeed.
    ASSERT_TRUE(store_->with_lock([&](store::Connection& conn) {
      return conn.execute("UPDATE questions SET i18n_json = ?1 WHERE id = ?2", c.i18n, id);
    }) || c.i18n == "{kaputt");
    // The trigger stays dropped for the cases after this one. The broken value may therefore
    // appear only once in the list, as SQLite refuses to drop a trigger that no longer exists.
    if (c.i18n == "{kaputt") {
      // The full-text trigger reads the variants: write past it, as an old file may hold it.
      exec("DROP TRIGGER questions_fts_au");
      exec("UPDATE questions SET i18n_json = '{kaputt' WHERE id = " + std::to_string(id));
    }
    auto row = store::question_get(*store_, id);
    ASSERT_TRUE(row) << c.i18n << ": " << row.error().message();
    EXPECT_EQ(row->titles_json, c.titles) << c.i18n;
    EXPECT_EQ(row->has_en, c.has_en) << c.i18n;
    // The search has to cope with the same variants: one unreadable value must neither fail the
    // list nor drop the row from it.
    auto list = store::question_search(*store_, QuestionFilter{});
    ASSERT_TRUE(list) << c.i18n;
    EXPECT_EQ(list->size(), 1u) << c.i18n;
  }
}

TEST_F(QuestionTest, SwapAndScenarioAssignment) {
  auto t4 = topic("Vier");
  auto a = question("A", t4);
  auto b = question("B", t4);
  exec("UPDATE questions SET sort_order = 2 WHERE id = " + std::to_string(a));
  // The old timestamp is a marker. Swapping exchanges 2 and 5 but isn't an edit of the content, so
  // updated_at must still show this date afterwards.
  exec("UPDATE questions SET sort_order = 5, updated_at = '2000-01-01 00:00:00' WHERE id = " + std::to_string(b));
  ASSERT_TRUE(store::question_swap_order(*store_, a, b));
  EXPECT_EQ(rows("SELECT sort_order FROM questions ORDER BY id"), (std::vector<std::string>{"5", "2"}));
  EXPECT_EQ(value<std::string>("SELECT updated_at FROM questions WHERE id = " + std::to_string(b)), "2000-01-01 00:00:00");
  // Two questions without a topic count as being in the same place and may be swapped. One with a
  // topic and one without may not.
  auto l1 = question("L1", std::nullopt);
  auto l2 = question("L2", std::nullopt);
  ASSERT_TRUE(store::question_swap_order(*store_, l1, l2));
  auto across = store::question_swap_order(*store_, a, l1);
  ASSERT_FALSE(across);
  EXPECT_EQ(across.error().message(), "Die Fragen liegen nicht im selben Thema");
  EXPECT_EQ(store::question_swap_order(*store_, a, 999).error().code(), ErrorCode::not_found);

  auto s = scenario(t4, "S");
  // Unknown question ids are skipped, and the result counts the questions changed, here 1 of 2. An
  // unknown scenario refuses the whole call instead, and b stays unassigned.
  auto n = store::questions_set_scenario(*store_, {a, 999}, s);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(store::questions_set_scenario(*store_, {b}, 999).error().code(), ErrorCode::not_found);
  EXPECT_EQ(value<std::string>("SELECT scenario_id FROM questions WHERE id = " + std::to_string(b)), std::nullopt);
  // Passing no scenario clears the assignment.
  ASSERT_TRUE(store::questions_set_scenario(*store_, {a}, std::nullopt));
  EXPECT_EQ(value<std::string>("SELECT scenario_id FROM questions WHERE id = " + std::to_string(a)), std::nullopt);
}

TEST_F(QuestionTest, UsageAndDeletion) {
  auto q = question("Q", std::nullopt);
  // Asking for the usage of an unknown question isn't an error but gives zero counts and empty
  // lists, unlike deleting or archiving it.
  auto none = store::question_usage(*store_, 999);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->sessions + none->playlists, 0);
  EXPECT_TRUE(none->session_list.empty() && none->playlist_names.empty());

  // Two separate playlists share one name on purpose, to show how the usage groups them.
  auto p1 = playlist("Physik");
  auto p2 = playlist("Physik");
  auto p3 = playlist("Analysis");
  // The item sits in a section below the first "Physik". Usage reports the playlist at the top,
  // not the section "Teil".
  auto it1 = item(playlist("Teil", p1), q);
  item(p2, q);
  item(p3, q);
  auto u = store::question_usage(*store_, q);
  ASSERT_TRUE(u);
  // The count is by playlist, 3 in all, while the names are sorted and merged: the two called
  // "Physik" become "Physik (2×)".
  EXPECT_EQ(u->playlists, 3);
  EXPECT_EQ(u->playlist_names, (std::vector<std::string>{"Analysis", "Physik (2×)"}));

  auto refused = store::question_delete(*store_, q);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Die Frage wird in Sessions oder Playlists verwendet und kann nur archiviert werden");
  // With the items gone, only the sessions created next can stand in the way of deletion.
  exec("DELETE FROM playlist_items");
  (void)it1;
  auto s_old = session(q, "2026-01-01 08:00:00");
  auto s_new = session(q, "2026-02-01 08:00:00");
  // The name stored with the session forms the start of its title, followed by the date. The list
  // puts the newest session first.
  exec("UPDATE sessions SET playlist_name = 'Gespeichert' WHERE id = " + std::to_string(s_new));
  u = store::question_usage(*store_, q);
  ASSERT_EQ(u->session_list.size(), 2u);
  EXPECT_EQ(u->session_list[0].id, s_new);
  EXPECT_TRUE(u->session_list[0].titel.starts_with("Gespeichert · 2026-02-01 ")) << u->session_list[0].titel;
  EXPECT_EQ(u->session_list[1].id, s_old);
  EXPECT_FALSE(store::question_delete(*store_, q));

  // An unused question can be deleted outright. Its full-text entry must go with it, or the search
  // for "frei" would still find a match.
  auto free_q = question("Frei", std::nullopt);
  ASSERT_TRUE(store::question_delete(*store_, free_q));
  EXPECT_EQ(store::question_delete(*store_, free_q).error().code(), ErrorCode::not_found);
  EXPECT_EQ(integer("SELECT count(*) FROM questions_fts WHERE questions_fts MATCH 'frei'"), 0);
  EXPECT_EQ(store::question_archive(*store_, 999, true).error().code(), ErrorCode::not_found);
}

// SQLite treats a parameter without a bound value as NULL and runs the statement anyway. A
// placeholder in the text passed here must therefore end in a db error and not in a quiet result.
TEST_F(QuestionTest, SessionListRefusesParameters) {
  auto r = store_->with_lock([](store::Connection& c) { return store::questions::session_list(c, "?1"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::db);
}

// A question without topic or playlist item has no targets. Otherwise the playlist chain comes
// first and the topic chain second, each from the nearest level outwards.
TEST_F(QuestionTest, MerkGathersTopicAndPlaylistChains) {
  auto loose = question("Lose", std::nullopt);
  auto m0 = store::question_merk(*store_, loose, std::nullopt);
  ASSERT_TRUE(m0);
  EXPECT_FALSE(m0->topic_id);
  EXPECT_TRUE(m0->topic_path.empty());
  EXPECT_TRUE(m0->targets.empty());
  EXPECT_EQ(store::question_merk(*store_, 999, std::nullopt).error().code(), ErrorCode::not_found);

  auto a = topic("A");
  auto b = topic("B", a);
  auto c = topic("C", b);
  auto q = question("Q", c);
  auto root = playlist("Plan");
  auto sec = playlist("Abschnitt", root);
  auto it = item(sec, q);
  // This item belongs to the other question and is used further down as a mismatched pair.
  auto other = item(sec, loose);
  auto m = store::question_merk(*store_, q, it);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->topic_id, c);
  EXPECT_EQ(m->topic_name, "C");
  // The path runs from the top topic down to the question's own, which is the reverse of the order
  // in the targets.
  ASSERT_EQ(m->topic_path.size(), 3u);
  EXPECT_EQ(m->topic_path[0].first, "A");
  EXPECT_EQ(m->topic_path[2].first, "C");
  std::vector<std::string> seen;
  // Each target is flattened to one string so that a single comparison covers its fields and the
  // order of the list. All five carry the depth 0 here, so nearness shows only in that order.
  for (const auto& t : m->targets) seen.push_back(t.art + ":" + t.kind + ":" + t.name + ":" + std::to_string(t.tiefe));
  EXPECT_EQ(seen, (std::vector<std::string>{"node:section:Abschnitt:0", "node:root:Plan:0", "topic:topic:C:0",
                                            "topic:topic:B:0", "topic:topic:A:0"}));
  // An item that holds a different question is no error: its playlist targets are left out, and
  // the three topics remain.
  auto wrong = store::question_merk(*store_, q, other);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->targets.size(), 3u);
}

TEST_F(QuestionTest, PlannedTimeAndHintKinds) {
  auto q = question("Q", std::nullopt);
  const std::string msg = "Die Planzeit muss zwischen 1 Sekunde und 24 Stunden liegen";
  // Both ends of the range are tried: 0 and 86401 fail, while 86400, which is 24 times 3600, is
  // still accepted.
  EXPECT_EQ(store::question_time_budget_set(*store_, q, 0).error().message(), msg);
  EXPECT_EQ(store::question_time_budget_set(*store_, q, 86401).error().message(), msg);
  ASSERT_TRUE(store::question_time_budget_set(*store_, q, 86400));
  EXPECT_EQ(integer("SELECT time_budget_s FROM questions"), 86400);
  // No value removes the planned time, leaving NULL in the column and not 0.
  ASSERT_TRUE(store::question_time_budget_set(*store_, q, std::nullopt));
  EXPECT_EQ(value<std::string>("SELECT time_budget_s FROM questions"), std::nullopt);
  EXPECT_EQ(store::question_time_budget_set(*store_, 999, 5).error().code(), ErrorCode::not_found);

  // The list is stored sorted and without repeats. The underscore comes before the lower-case
  // letters in ASCII, so "_x" leads.
  ASSERT_TRUE(store::question_hinweise_ok_set(*store_, q, {"b", "a", "b", "_x"}));
  EXPECT_EQ(value<std::string>("SELECT hinweise_ok FROM questions"), R"(["_x","a","b"])");
  ASSERT_TRUE(store::question_hinweise_ok_set(*store_, q, {}));
  EXPECT_EQ(value<std::string>("SELECT hinweise_ok FROM questions"), "[]");
  // The first list holds 51 times the same "a". Merging repeats would leave one entry, so the
  // number of entries must be checked before that. The others break the rules for a single entry:
  // a capital letter, a digit, a hyphen, no text at all, and 41 characters.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           std::vector<std::string>(51, "a"), {"Gross"}, {"a1"}, {"a-b"}, {""}, {std::string(41, 'a')}}) {
    auto r = store::question_hinweise_ok_set(*store_, q, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "hinweise_ok");
  }
  EXPECT_EQ(store::question_hinweise_ok_set(*store_, 999, {"a"}).error().code(), ErrorCode::not_found);

  ASSERT_TRUE(store::question_note_set(*store_, q, "  Notiz "));
  EXPECT_EQ(value<std::string>("SELECT note FROM questions"), "Notiz");
  EXPECT_EQ(store::question_note_set(*store_, 999, "x").error().code(), ErrorCode::not_found);
}

}  // namespace
}  // namespace hw::test

namespace hw::test {
namespace {

// Title, solution and tags may differ without affecting the grading, so the comparison still says
// equal.
TEST_F(QuestionTest, GradingComparisonOfAnEditedQuestion) {
  auto id = question("Q", std::nullopt);
  auto same = mc("Anderer Titel", std::nullopt);
  same.solution_md = "Lösung";
  same.tags = "neu";
  auto r = store::question_wertung_gleich(*store_, id, same);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  auto other = mc("Q", std::nullopt);
  // The choices are the same as in the stored question, and only the correct id moves from "a" to
  // "b". That alone changes the grading.
  other.options_json =
      R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}],"correct":["b"]})";
  r = store::question_wertung_gleich(*store_, id, other);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(store::question_wertung_gleich(*store_, 999, same).error().code(), ErrorCode::not_found);
}

}  // namespace
}  // namespace hw::test
