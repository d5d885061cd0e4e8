// The German variant lift writes most rows with one UPDATE per table; it must leave
// every row byte for byte as reading and writing each one through the JSON reader and
// writer does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/core/indexes.hpp"
#include "store/core/lift.hpp"
#include "store/core/migrate.hpp"
#include "test_db.hpp"

namespace {

using hw::test::TestDb;
using Rows = std::vector<std::string>;

// Rows the set-based pass must either write exactly as the JSON writer does or leave
// to the row-by-row pass: blank texts of every White_Space kind, characters JSON must
// escape, damaged UTF-8 and NUL, values that are not text, option records with and
// without texts (escaped keys, duplicate keys, quadrants), and variants of every shape.
const char* kRows = R"sql(
INSERT INTO topics (id, name, i18n_json) VALUES
  (1, 'Elektro', '{}'), (2, '', '{}'), (3, ' ' || char(12288), '{}'), (4, 'Stra' || char(223) || 'e', '{"en":{"name":"Street"}}'),
  (5, 'kaputt', 'nope'), (6, CAST(X'6b61ff' AS TEXT), '{}'), (7, 'Null' || char(0) || 'byte', '{}'),
  (8, X'616263', '{}'), (9, 'schon', '{"en":{"name":"schon"}}'), (10, 'Zahl', '{"de":null}');
INSERT INTO scenarios (id, topic_id, title, body_md, i18n_json) VALUES
  (1, 1, 'Fall', 'Text mit "Anführung" und \ und ' || char(10, 9, 1, 127, 8232), '{}'),
  (2, 1, 'leer', char(160, 32, 10, 5760, 8239), '{}'),
  (3, 1, 'anders', 'x', '{"fr":{"title":"anders","body_md":"x"}}'),
  (4, 1, 'Emoji ' || char(128512), '', '{}'),
  (5, 1, 'CESU', CAST(X'eda080' AS TEXT), '{}'),
  (6, 1, 'lang', 'y', '{"en":{"title":"long"},"de":{"title":"lang"}}');
INSERT INTO questions (id, qtype, title, body_md, solution_md, options_json, i18n_json, created_at, updated_at) VALUES
  (1, 'mc_single', 'Frage', 'Welche?', '', '{"choices":["a","b"],"correct":[0]}', '{}', 'x', 'x'),
  (2, 'mc_single', 'Frage', ' ', 'Lösung', '{"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":" "},{"id":"c","explain":"weil"},{"text_md":"ohne id"}]}', '{}', 'x', 'x'),
  (3, 'mc_single', 'Escape', 'b', '', '{"choices":[{"id":"a","text\u005fmd":"Ja"}]}', '{}', 'x', 'x'),
  (4, 'mc_single', 'Doppelt', 'b', '', '{"choices":[{"id":"a","text_md":"Ja"}],"choices":[]}', '{}', 'x', 'x'),
  (5, 'grid', 'Raster', 'b', '', '{"quadrants":["", " "],"x_min":"links","y_max":" "}', '{}', 'x', 'x'),
  (6, 'grid', 'Raster', 'b', '', '{"quadrants":["oben", 1.50, null, {"a":1E2}],"unit":"kΩ"}', '{}', 'x', 'x'),
  (7, 'numeric', 'Zahl', 'b', '', 'kein json', '{}', 'x', 'x'),
  (8, 'open', 'Zeilen', 'a' || char(13, 10) || 'b', 'c' || char(8, 12, 31), '{"note":"\n"}', '{}', 'x', 'x'),
  (9, 'open', 'Fremd', 'b', '', '{}', '{"en":{"title":"Foreign","body_md":"b"}}', 'x', 'x'),
  (10, 'open', 'Schon', 'b', '', '{}', '{"en":{"title":"Schon","body_md":"b"}}', 'x', 'x'),
  (11, 'open', 'Kaputt', 'b', '', '{}', '[1,2]', 'x', 'x'),
  (12, 'open', 'Leer', 'b', '', '{}', '{ }', 'x', 'x'),
  (13, 'open', CAST(X'c0af' AS TEXT), 'b', '', '{}', '{}', 'x', 'x'),
  (14, 'open', 'Blob', X'00ff', '', '{}', '{}', 'x', 'x'),
  (15, 'matching', 'Paare', '', '', '{"items":[{"id":"1","text_md":"eins","explain":"  "}],"categories":[{"id":"k","text_md":"' || char(228) || '"}],"statements":5}', '{}', 'x', 'x'),
  (16, 'open', 'Zahl', 12, '', CAST(X'7b2274657874' AS BLOB), '{}', 'x', 'x');
INSERT INTO playlists (id, parent_id, kind, name, preamble_md, i18n_json) VALUES
  (1, NULL, 'root', 'Wurzel', 'nie', '{}'),
  (2, 1, 'section', 'Teil', NULL, '{}'),
  (3, 1, 'complex', 'Block', '  Einführung ', '{}'),
  (4, 1, 'section', 'Blank', char(9, 8287), '{}'),
  (5, 1, 'section', 'Zahl', 7, '{}'),
  (6, 1, 'section', 'Variante', 'p', '{"en":{"name":"Variant"}}');
)sql";

Rows all_variants(const TestDb& db) {
  Rows out;
  for (const char* table : {"topics", "scenarios", "questions", "playlists"}) {
    for (auto& r : db.rows(std::string("SELECT '") + table + "', id, hex(i18n_json) FROM " + table + " ORDER BY id")) {
      out.push_back(std::move(r));
    }
  }
  return out;
}

TEST(LiftMethod, SetBasedPassWritesTheBytesOfTheRowByRowPass) {
  TestDb reference, now;
  std::int64_t lifted[2] = {0, 0};
  TestDb* dbs[] = {&reference, &now};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(hw::store::migrate(dbs[i]->get()).has_value());
    dbs[i]->exec(kRows);
    auto n = i == 0 ? hw::store::lift::add_german_variants_row_by_row(dbs[i]->get())
                    : hw::store::lift::add_german_variants(dbs[i]->get());
    ASSERT_TRUE(n.has_value()) << n.error().message;
    lifted[i] = *n;
  }
  const Rows expected = all_variants(reference);
  ASSERT_EQ(all_variants(now), expected);
  EXPECT_EQ(lifted[1], lifted[0]);
  EXPECT_GT(lifted[0], 25);
  // The index follows the variants through its trigger in both passes.
  EXPECT_EQ(now.rows("SELECT rowid FROM questions_fts WHERE questions_fts MATCH 'Welche' ORDER BY rowid"),
            reference.rows("SELECT rowid FROM questions_fts WHERE questions_fts MATCH 'Welche' ORDER BY rowid"));
  // Nothing is left over for a second run, and the pass's functions are gone.
  EXPECT_EQ(*hw::store::lift::add_german_variants(now.get()), 0);
  EXPECT_NE(now.try_exec("SELECT hw_lift_plain('x')"), "");
}

// Every index entry: term, question, column and position.
Rows index_entries(const TestDb& db) {
  db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.entries USING fts5vocab(main, questions_fts, 'instance')");
  return db.rows("SELECT term, doc, col, offset FROM temp.entries ORDER BY term, doc, col, offset");
}

// Past the ids' gaps, and enough questions without variants that the pass builds the
// search index once instead of through its trigger.
const char* kWide = R"sql(
INSERT INTO questions (id, qtype, title, body_md, options_json, i18n_json, created_at, updated_at)
VALUES (900, 'open', 'Weit', 'Welche Lücke?', '{}', '{}', 'x', 'x');
)sql";
const char* kMany = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
INSERT INTO questions (id, qtype, title, body_md, options_json, tags, created_at, updated_at)
SELECT 1000 + i, 'mc_single', 'Frage ' || i, 'Welche Kraft ' || (i % 7) || '?',
  CASE WHEN i % 2 = 0 THEN '{"choices":[{"id":"a","text_md":"Hebel"}]}' ELSE '{}' END, 'tag' || (i % 3), 'x', 'x' FROM n;
)sql";

// Walked in ranges of ids (one id, a few, one range for all), with the index through its
// trigger or built once, the pass writes what the row-by-row pass writes, index entries
// included, and its progress rises to its total only at the end.
TEST(LiftMethod, RangesOfIdsGiveTheRowByRowResultAndRisingProgress) {
  struct Case {
    const char* extra;
    std::int64_t batch;
  };
  const Case cases[] = {{kWide, 1}, {kWide, 3}, {kWide, 100000}, {kMany, 64}, {kMany, 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extra == kMany ? "many, batch " : "wide, batch ") + std::to_string(c.batch));
    TestDb reference, now;
    for (TestDb* db : {&reference, &now}) {
      ASSERT_TRUE(hw::store::migrate(db->get()).has_value());
      db->exec(kRows);
      db->exec(c.extra);
    }
    const auto n = hw::store::lift::add_german_variants_row_by_row(reference.get());
    ASSERT_TRUE(n.has_value()) << n.error().message;
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    const auto m = hw::store::lift::add_german_variants(
        now.get(), [&](std::int64_t done, std::int64_t total) { seen.emplace_back(done, total); }, c.batch);
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ(*m, *n);
    EXPECT_EQ(all_variants(now), all_variants(reference));
    EXPECT_EQ(index_entries(now), index_entries(reference));
    EXPECT_EQ(now.rows("SELECT type, name, sql FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"),
              reference.rows("SELECT type, name, sql FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"));
    ASSERT_GE(seen.size(), 2u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].second, seen.back().second);
      if (i > 0) {
        EXPECT_GT(seen[i].first, seen[i - 1].first);
      }
      if (i + 1 < seen.size()) {
        EXPECT_LT(seen[i].first, seen[i].second);
      }
    }
    EXPECT_EQ(seen.back().first, seen.back().second);
    if (c.batch == 1) {
      EXPECT_GT(seen.size(), 900u);
    }
    // The trigger is back and keeps the index in step.
    now.exec("UPDATE questions SET title = 'Reibung' WHERE id = 900 OR id = 3500");
    EXPECT_EQ(now.rows("SELECT count(*) FROM questions_fts WHERE questions_fts MATCH 'reibung'"), Rows{"1"});
  }
}

}  // namespace

// The lift of an import's rows (ids above the store's before it) writes them as the
// whole lift does and leaves every older row as it was, lifted or not.
TEST(LiftMethod, TheRowsOfAnImportAloneAreLifted) {
  TestDb reference, now;
  for (TestDb* db : {&reference, &now}) {
    ASSERT_TRUE(hw::store::migrate(db->get()).has_value());
    db->exec(kRows);
  }
  const auto expected = hw::store::lift::add_german_variants_row_by_row(reference.get());
  ASSERT_TRUE(expected.has_value());
  // The same rows again above the old ones, as an import would add them.
  now.exec(R"sql(
INSERT INTO topics (id, name, i18n_json) SELECT id + 100, name, i18n_json FROM topics;
INSERT INTO scenarios (id, topic_id, title, body_md, i18n_json)
  SELECT id + 100, topic_id, title, body_md, i18n_json FROM scenarios;
INSERT INTO questions (id, qtype, title, body_md, solution_md, options_json, i18n_json, created_at, updated_at)
  SELECT id + 100, qtype, title, body_md, solution_md, options_json, i18n_json, 'x', 'x' FROM questions;
INSERT INTO playlists (id, parent_id, kind, name, preamble_md, i18n_json)
  SELECT id + 100, parent_id, kind, name, preamble_md, i18n_json FROM playlists;
)sql");
  const std::string old_sql =
      "SELECT 'q', id, hex(i18n_json) FROM questions WHERE id <= 100 UNION ALL "
      "SELECT 's', id, hex(i18n_json) FROM scenarios WHERE id <= 100 UNION ALL "
      "SELECT 't', id, hex(i18n_json) FROM topics WHERE id <= 100 UNION ALL "
      "SELECT 'p', id, hex(i18n_json) FROM playlists WHERE id <= 100";
  const Rows old_rows = now.rows(old_sql);
  const auto n = hw::store::lift::add_german_variants(now.get(), hw::store::lift::Since{16, 6, 10, 6});
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, *expected);
  Rows added;
  for (const char* table : {"topics", "scenarios", "questions", "playlists"}) {
    for (auto& r : now.rows(std::string("SELECT '") + table + "', id - 100, hex(i18n_json) FROM " + table +
                            " WHERE id > 100 ORDER BY id")) {
      added.push_back(std::move(r));
    }
  }
  EXPECT_EQ(added, all_variants(reference));
  EXPECT_EQ(now.rows(old_sql), old_rows);
  // A table the import added nothing to is not read at all.
  now.exec("UPDATE topics SET i18n_json = '{}' WHERE id = 101");
  const auto none = hw::store::lift::add_german_variants(now.get(), hw::store::lift::Since{.questions = 200});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(now.rows("SELECT i18n_json FROM topics WHERE id = 101"), Rows{"{}"});
}

// The index entries of questions after an id, each question's variants read once, are
// those of the statement that reads them per text: variants of every shape and order,
// texts that are not text, none at all.
TEST(LiftMethod, IndexingNewQuestionsReadsTheirVariantsOnceForTheSameEntries) {
  TestDb per_text, once;
  for (TestDb* db : {&per_text, &once}) {
    ASSERT_TRUE(hw::store::migrate(db->get()).has_value());
    db->exec(kRows);
    ASSERT_TRUE(hw::store::lift::add_german_variants(db->get()).has_value());
    db->exec(R"sql(
INSERT INTO questions (id, qtype, title, body_md, options_json, i18n_json, tags, created_at, updated_at) VALUES
  (40, 'open', 'Reihe', 'Text', '{}', '{"en":{"title":"Row","body_md":"Text en"},"fr":"kein Objekt","de":{"title":"Reihe"},"it":{"body_md":"Testo","title":7.50}}', 'a, b', 'x', 'x'),
  (41, 'open', 'Tief', 'x', '{}', '{"en":{"title":{"nested":[1,2]},"body_md":null},"en":{"title":"zweimal"}}', '', 'x', 'x'),
  (42, 'open', 'Leer', '', '{}', '{"de":{}}', '', 'x', 'x');
INSERT INTO questions_fts (questions_fts) VALUES ('delete-all');
)sql");
  }
  per_text.exec(std::string(hw::store::question_search_index_sql()) + " WHERE q.id > 0");
  std::string after(hw::store::question_search_index_after_sql());
  for (std::size_t at; (at = after.find("?1")) != std::string::npos;) after.replace(at, 2, "0");
  once.exec(after);
  EXPECT_EQ(index_entries(once), index_entries(per_text));
  EXPECT_GT(index_entries(once).size(), 50u);
  // Terms only a variant carries are found.
  EXPECT_EQ(once.rows("SELECT rowid FROM questions_fts WHERE questions_fts MATCH 'testo OR zweimal' ORDER BY rowid"),
            (Rows{"40", "41"}));
}
