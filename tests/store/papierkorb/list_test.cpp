// The trash as the user sees it and keeps it: the list with each entry's end of retention
// and row count, the start-up purge at its one-second boundary, and the entries that a
// course's purge takes with it.
#include "store/courses/courses.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "../../support/store_fixture.hpp"

namespace hw::test {
namespace {

namespace pk = store::papierkorb;

// Works on bare trash rows written by SQL, with no real deletion behind them, so each test
// controls the time stamp and content, even content that could not be parsed.
class TrashList : public StoreFixture {
 protected:
  // `deleted_at` goes into the statement as an SQL expression, so callers pass either a quoted
  // literal or a `datetime(...)` call. `art` and `inhalt` are put between single quotes unescaped
  // and so must not contain one.
  std::int64_t entry(const std::string& art, const std::string& deleted_at, const std::string& inhalt) {
    return insert("INSERT INTO papierkorb (art, titel, geloescht_am, inhalt) VALUES ('" + art + "', 'T', " +
                  deleted_at + ", '" + inhalt + "')");
  }
};

TEST_F(TrashList, NewestFirstWithEndOfRetentionAndRemovedRows) {
  // Three removed and two changed rows count 3; content that does not read counts 0.
  const std::string content =
      R"({"tabellen":{"A":{"spalten":["x"],"geloescht":[[1,[1]],[2,[2]]],"geaendert":[[3,{"x":[1,2]}]]},)"
      R"("b":{"spalten":["y"],"geloescht":[[4,[null]]],"geaendert":[[5,{"y":[1,2]}]]}}})";
  const auto first = entry("topic", "'2024-01-01 12:00:00'", content);
  const auto second = entry("course", "'2024-01-01 12:00:00'", "{broken");
  // Inserted last but dated earliest: ordering by id puts it first, ordering by time would put it
  // last.
  const auto third = entry("question", "'2023-12-31 00:00:00'", R"({"tabellen":{}})");
  auto list = store::papierkorb_list(store());
  ASSERT_TRUE(list);
  // The entry with broken content is listed too. The size is asserted because the indexing below
  // would otherwise read past the end.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, third) << "by id, not by time";
  EXPECT_EQ((*list)[1].id, second);
  EXPECT_EQ((*list)[2].id, first);
  // 30 days after 2024-01-01 12:00:00, with no period set yet in this test.
  EXPECT_EQ((*list)[2].endet_am, "2024-01-31 12:00:00");
  EXPECT_EQ((*list)[2].zeilen, 3);
  EXPECT_EQ((*list)[1].zeilen, 0);
  EXPECT_EQ((*list)[0].zeilen, 0);

  // The rows hold only the deletion time, so the end follows the current period: 1 January plus 7
  // days gives 8 January for an entry that already existed.
  ASSERT_TRUE(store::papierkorb_frist_set(store(), 7));
  EXPECT_EQ((*store::papierkorb_list(store()))[2].endet_am, "2024-01-08 12:00:00") << "the new period shows at once";
}

TEST_F(TrashList, ThePurgeKeepsAnEntryOfExactlyTheRetentionPeriod) {
  ASSERT_TRUE(store::papierkorb_frist_set(store(), 30));
  // A second of slack each way, so that the clock moving on between the insert and the
  // purge cannot flip the outcome.
  const auto kept = entry("topic", "datetime('now', '-30 days', '+2 seconds')", R"({"tabellen":{}})");
  const auto kept_29 = entry("topic", "datetime('now', '-29 days')", R"({"tabellen":{}})");
  // One second past the period, so it goes; the first entry is two seconds short of it and stays.
  entry("topic", "datetime('now', '-30 days', '-1 seconds')", R"({"tabellen":{}})");
  entry("topic", "datetime('now', '-31 days')", R"({"tabellen":{}})");
  auto n = store::papierkorb_purge_expired(store());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  // The purge's count of 2 could also come from removing the wrong two, so the survivors are
  // checked by id, then the total shows nothing else is left.
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE id IN (?1, ?2)", kept, kept_29), 2);
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 2);
}

TEST_F(TrashList, TakenOverCoursesGoOnlyWithTheirExactSuffix) {
  const auto lower = insert("INSERT INTO courses (name, semester, created_at, updated_at) VALUES "
                            "('Physik (übernommen)', 'WS', datetime('now'), datetime('now'))");
  // Differs from the removed German suffix only in its capital letter, which is enough to keep the
  // course.
  const auto capital = insert("INSERT INTO courses (name, semester, created_at, updated_at) VALUES "
                              "('Chemie (Übernommen)', 'WS', datetime('now'), datetime('now'))");
  const auto english = insert("INSERT INTO courses (name, semester, created_at, updated_at) VALUES "
                              "('Maths (taken over)', 'WS', datetime('now'), datetime('now'))");
  // No entry matches this id, yet the call still removes the courses whose names carry a
  // taken-over suffix.
  ASSERT_TRUE(store::papierkorb_delete(store(), 12345)) << "an id without a row is no error";
  EXPECT_EQ(integer("SELECT count(*) FROM courses WHERE id IN (?1, ?2)", lower, english), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM courses WHERE id = ?1", capital), 1);
  EXPECT_EQ(*store::papierkorb_empty(store()), 0);
}

TEST_F(TrashList, PurgingACourseDropsTheEntriesThatHoldItsRows) {
  const std::int64_t course = 7;
  // `dropped` says whether the entry must disappear when course 7 is purged.
  struct Case {
    const char* what;
    std::string inhalt;
    bool dropped;
  };
  // A removed row is [rowid, [cells]], and `spalten` gives each cell's column. The course id is
  // thus the second cell in [3,[3,7]] for the session but the first in [4,[7,4]] for the
  // participant. A rowid or `id` of 7 in a session does not count, nor does the text "7".
  const std::vector<Case> cases{
      {"the course itself", R"({"tabellen":{"courses":{"spalten":["id"],"geloescht":[[7,[7]]]}}})", true},
      {"a session of it", R"({"tabellen":{"sessions":{"spalten":["id","course_id"],"geloescht":[[3,[3,7]]]}}})", true},
      {"a participant of it",
       R"({"tabellen":{"participants":{"spalten":["course_id","id"],"geloescht":[[4,[7,4]]]}}})", true},
      {"a session of another course",
       R"({"tabellen":{"sessions":{"spalten":["id","course_id"],"geloescht":[[3,[3,8]]]}}})", false},
      {"a participant whose course_id is text",
       R"({"tabellen":{"participants":{"spalten":["course_id"],"geloescht":[[4,["7"]]]}}})", false},
      {"a session snapshot without course_id", R"({"tabellen":{"sessions":{"spalten":["id"],"geloescht":[[7,[7]]]}}})",
       false},
      {"only a changed course row",
       R"({"tabellen":{"courses":{"spalten":["id"],"geaendert":[[7,{"name":["a","b"]}]]}}})", false},
      {"content that does not read", "{nope", false},
  };
  std::vector<std::int64_t> ids;
  // Ids are collected in case order, so ids[i] belongs to cases[i] in the check below.
  for (const auto& c : cases) ids.push_back(entry("x", "datetime('now')", c.inhalt));
  // The test creates no course 7: entries are matched by their recorded content alone.
  auto n = locked([&](store::Connection& conn) { return pk::forget_course(conn, course); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE id = ?1", ids[i]), cases[i].dropped ? 0 : 1)
        << cases[i].what;
  // Clears the five entries that were kept, so the second call meets an empty trash and must
  // report 0, not an error.
  exec("DELETE FROM papierkorb");
  EXPECT_EQ(*locked([&](store::Connection& conn) { return pk::forget_course(conn, course); }), 0);
}

}  // namespace
}  // namespace hw::test
