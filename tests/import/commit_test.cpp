/*
 * Runs imports and table exports against a test store and compares the questions table with what
 * is expected. An import goes through commands::import_commit with a topic, a format, a text and a
 * source; the tests then read the rows back by SQL to see that valid rows are stored together or
 * not at all. The round trip takes the other direction: questions are inserted, exported as a
 * table, read back as text and parsed by import_preview, which is handed no store.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/store_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "commands/import.hpp"
#include "import/import.hpp"
#include "store/questions/questions.hpp"
#include "tabellen/tabellen.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

// The helpers work on the store of the fixture. count() takes in the whole questions table and not
// one topic, so a row left behind under any topic, or under none, is noticed.
class ImportCommit : public StoreFixture {
 protected:
  // Returns the id of the new topic, which the tests pass on as the target of the import.
  std::int64_t topic() { return insert("INSERT INTO topics (name, sort_order) VALUES ('Import', 0)"); }
  std::int64_t count() { return integer("SELECT count(*) FROM questions"); }
};

// In GIFT = marks a right answer and ~ a wrong one. The middle question has no right answer and is
// therefore an invalid row, so the imports below store two of the three.
const std::string kGift =
    "::Eins:: Erste? {=a ~b}\n\n"
    "::Zwei:: Keine richtige {~a ~b}\n\n"
    "::Drei:: Dritte? {=c ~d}";

TEST_F(ImportCommit, StoresTheValidRowsInOrderWithTheirTagsAndSource) {
  const auto t = topic();
  // A question of the store without its German variant: the import lifts its own only.
  insert("INSERT INTO questions (qtype, title, options_json, created_at, updated_at, sort_order) "
         "VALUES ('open', 'Alt', '{}', 'x', 'x', -1)");
  auto n = commands::import_commit(store(), t, "gift", kGift, "kurs.gift");
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2);
  // Columns are joined by | and a missing value reads NULL. The older question comes first through
  // its sort_order of -1; the two imported ones follow in the order of the text, without the
  // invalid one between them.
  EXPECT_EQ(rows("SELECT title, qtype, tags, source, topic_id FROM questions ORDER BY sort_order"),
            (std::vector<std::string>{"Alt|open||NULL|NULL", "Eins|mc_single|import|kurs.gift|" + std::to_string(t),
                                      "Drei|mc_single|import|kurs.gift|" + std::to_string(t)}));
  // The German variant was added to the new questions.
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE json_extract(i18n_json, '$.de.title') = title"), 2);
  // The older row has an empty object for its translations, so json_extract gives NULL above and
  // it is not counted there. It must also stay unchanged.
  EXPECT_EQ(rows("SELECT i18n_json FROM questions WHERE title = 'Alt'"), std::vector<std::string>{"{}"});

  // Tags trimmed behind the prefix; no topic and no source.
  n = commands::import_commit(store(), std::nullopt, "csv", "Titel;Typ;Tags\nT;Offen;  a, b  \nU;Offen;  ", std::nullopt);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(rows("SELECT title, tags, source IS NULL, topic_id IS NULL FROM questions WHERE title IN ('T','U') ORDER BY id"),
            (std::vector<std::string>{"T|import, a, b|1|1", "U|import|1|1"}));

  // A text with nothing but invalid rows is no error: the call succeeds and reports 0 stored.
  EXPECT_EQ(commands::import_commit(store(), t, "gift", "::X:: {~a ~b}", std::nullopt), 0);
}

TEST_F(ImportCommit, AllOrNothing) {
  const auto t = topic();
  const auto before = count();
  // Format names are matched by exact case, so "GIFT" is unknown although "gift" works.
  const auto bad_format = commands::import_commit(store(), t, "GIFT", kGift, std::nullopt);
  ASSERT_FALSE(bad_format);
  EXPECT_EQ(bad_format.error().message(), "Unbekanntes Importformat: GIFT");
  // The database refuses the second valid row: the first must not stay behind, or a
  // second try would store it twice.
  exec("CREATE TEMP TRIGGER refuse_third BEFORE INSERT ON questions WHEN new.title = 'Drei' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto r = commands::import_commit(store(), t, "gift", kGift, std::nullopt);
  ASSERT_FALSE(r);
  // The trigger fires on "Drei", the third question in the text but the second valid one, so
  // "Eins" has been inserted by then and has to be rolled back.
  EXPECT_EQ(r.error().code(), ErrorCode::db);
  EXPECT_EQ(count(), before);
  exec("DROP TRIGGER refuse_third");
  // The same text goes in once the trigger is gone. The total of two more than before shows that
  // the failed attempt left no row that would now be doubled.
  EXPECT_EQ(commands::import_commit(store(), t, "gift", kGift, std::nullopt), 2);
  EXPECT_EQ(count(), before + 2);
}

// Texts from a file are bounded like those of exchange files: nothing of the file is stored.
TEST_F(ImportCommit, ATextPastItsBoundStoresNothing) {
  const auto t = topic();
  // The question line is 6 + 4,194,305 characters long. The title is cut when it is taken from
  // that line, so the refusal names body_md. The short question in front is valid on its own and
  // must not be stored either.
  const std::string aiken = "Frage " + std::string((4u << 20) + 1, 'x') + "\nA. a\nB. b\nANSWER: A";
  const auto r = commands::import_commit(store(), t, "aiken", "Kurz\nA. a\nB. b\nANSWER: A\n\n" + aiken, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Zu lang: body_md");
  EXPECT_EQ(count(), 0);
}

TEST_F(ImportCommit, AnUnknownTopicStoresNothing) {
  // No topic was created in this test, so the id refers to nothing.
  const auto r = commands::import_commit(store(), 987654, "gift", kGift, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(count(), 0);
}

TEST_F(ImportCommit, ATableExportReimportsToTheSameQuestions) {
  open_file("hw-import-roundtrip-");
  const auto t = topic();
  // A question type with its options as JSON text. The text is compared literally after the round
  // trip, so the literals below must be compact and have their keys in alphabetical order.
  struct Q {
    std::string qtype;
    std::string options;
  };
  const std::string abc = R"([{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}])";
  // Every type, its options in the form the table import writes them.
  const std::vector<Q> held = {
      {"mc_single", R"({"choices":)" + abc + R"(,"correct":["b"]})"},
      {"mc_multi", R"({"choices":)" + abc + R"(,"correct":["a","c"]})"},
      {"poll", R"({"choices":)" + abc + "}"},
      {"poll_multi", R"({"choices":)" + abc + "}"},
      {"open", R"({"accept":["Ohm","Ohms"],"max_len":500})"},
      {"numeric", R"({"answer":2.5,"tolerance":0.1,"unit":"m"})"},
      {"estimate", R"({"reference":3.75,"unit":"kg"})"},
      {"order", R"({"correct_order":["a","b","c"],"items":)" + abc + "}"},
      {"ranking", R"({"items":)" + abc + "}"},
      {"budget", R"({"items":)" + abc + R"(,"total":50})"},
      {"scale", R"({"label_max":"sehr","label_min":"kaum","max":2,"min":-2})"},
      {"wordcloud", R"({"max_len":30,"max_words":4})"},
      {"ideas", R"({"max_ideas":2})"},
      {"formula", R"({"answers":["x^2","x*x"]})"},
  };
  // Collected in the order of held. The export keeps this order, which is why row i can be
  // compared with held[i] further down.
  std::vector<std::int64_t> ids;
  for (const auto& q : held) {
    store::questions::QuestionInput in;
    in.topic_id = t;
    in.qtype = q.qtype;
    // The texts contain the type, so a row or column that got mixed up shows in the comparison.
    // The line break and the formula in the body check that a table cell carries both.
    in.title = "Titel " + q.qtype;
    in.body_md = "Frage zu " + q.qtype + "\n$x^2$";
    in.options_json = q.options;
    in.solution_md = "Muster " + q.qtype;
    in.tags = "tag-" + q.qtype;
    in.time_budget_s = 45;
    auto id = locked([&](store::Connection& c) { return store::questions::insert_question(c, in); });
    ASSERT_TRUE(id) << q.qtype << ": " << id.error().message();
    ids.push_back(*id);
  }
  // Types the table has no form for. The export does not fail on them; it leaves them out and
  // reports their titles in skipped, in the order of the ids.
  for (const std::string q : {"matching", "cloze", "hotspot", "grid", "info"}) {
    ids.push_back(insert("INSERT INTO questions (topic_id, qtype, title, body_md, options_json, created_at, updated_at) "
                         "VALUES (" + std::to_string(t) + ", '" + q + "', 'Ohne " + q + "', '{{x}}', '{}', "
                         "datetime('now'), datetime('now'))"));
  }
  TempDir dir("hw-import-export-");
  // The language selects how the table is written. The import is called with "auto" for both, and
  // the options have to come back identical whichever one was used.
  for (const std::string lang : {"de", "en"}) {
    const auto path = dir / ("fragen-" + lang + ".xlsx");
    auto result = commands::questions_export_table(store(), ids, path.string(), lang);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->written, 14);
    EXPECT_EQ(result->skipped,
              (std::vector<std::string>{"Ohne matching", "Ohne cloze", "Ohne hotspot", "Ohne grid", "Ohne info"}));
    // Reads the workbook back as semicolon-separated text, the form that import_preview takes.
    auto csv = tabellen::read_table_file(path.string());
    ASSERT_TRUE(csv) << csv.error().message();
    auto rows = import::import_preview("auto", *csv);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
      const auto& r = rows->at(i);
      EXPECT_TRUE(r.valid) << lang << " " << r.qtype << ": " << r.error.value_or("");
      EXPECT_EQ(r.qtype, held[i].qtype) << lang;
      EXPECT_EQ(r.options_json, held[i].options) << lang << " " << r.qtype;
      EXPECT_EQ(r.title, "Titel " + held[i].qtype);
      EXPECT_EQ(r.body_md, "Frage zu " + held[i].qtype + "\n$x^2$");
      EXPECT_EQ(r.solution_md, "Muster " + held[i].qtype);
      EXPECT_EQ(r.tags, "tag-" + held[i].qtype);
      EXPECT_EQ(r.time_budget_s, 45);
    }
  }
  // Without ids the export still writes a file, which holds the heading row of 21 columns and
  // nothing else.
  const auto none = commands::questions_export_table(store(), {}, (dir / "leer.xlsx").string(), "de");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->written, 0);
  EXPECT_TRUE(none->skipped.empty());
  EXPECT_EQ(tabellen::read_table_file((dir / "leer.xlsx").string()).value_or(""),
            "Typ;Titel;Frage;Antwort 1;Antwort 2;Antwort 3;Antwort 4;Antwort 5;Antwort 6;Antwort 7;Antwort 8;Antwort 9;"
            "Antwort 10;Antwort 11;Antwort 12;Lösung;Toleranz;Einheit;Musterlösung;Zeit;Schlagwörter\n");
  // One unknown id fails the whole export even though ids[0] exists, and no file is left at the
  // path.
  const auto unknown = commands::questions_export_table(store(), {ids[0], 999999}, (dir / "x.xlsx").string(), "de");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), ErrorCode::not_found);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.xlsx"));
}

}  // namespace
}  // namespace hw::test
