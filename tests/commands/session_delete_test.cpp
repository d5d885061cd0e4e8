// Deleting a large session into the trash tells a reading's watch how far it is, a stop
// while it runs takes the whole deletion back, and the cache it took for the deletion and
// the checkpoint it left to the next commit are set back either way.
#include <atomic>
#include <utility>
#include <vector>

#include "commands/archive.hpp"
#include "util/fortschritt.hpp"
#include "../support/store_fixture.hpp"

namespace hw::test {
namespace {

class SessionDelete : public StoreFixture {
 protected:
  // A finished session of 150 participants answering 50 questions: 7,500 answers, enough
  // for the deletion to take a larger cache.
  std::int64_t large_session() {
    const auto q = insert("INSERT INTO questions (qtype, title, options_json, created_at, updated_at) "
                          "VALUES ('open', 'F', '{}', 'x', 'x')");
    const auto s = insert("INSERT INTO sessions (join_mode, join_code, started_at, ended_at) "
                          "VALUES ('anonymous', '1', '2026-01-01 10:00:00', '2026-01-01 11:00:00')");
    const std::string sid = std::to_string(s);
    exec("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 49) "
         "INSERT INTO session_questions (session_id, question_id, sort_order) SELECT " + sid + ", " +
         std::to_string(q) + ", k FROM n");
    exec("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 149) "
         "INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
         "SELECT " + sid + ", 'P' || k, 'c' || k, 'x' FROM n");
    exec("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
         "SELECT q.id, p.id, '{\"text\":\"ja\"}', 'x' FROM session_questions q, session_participants p "
         "WHERE q.session_id = " + sid + " AND p.session_id = " + sid);
    return s;
  }
};

TEST_F(SessionDelete, TellsHowFarItIsAndAStopTakesItBack) {
  const auto s = large_session();
  ASSERT_EQ(integer("SELECT count(*) FROM answers"), 7500);
  const std::int64_t rows = 7500 + 150 + 50 + 1;
  const std::int64_t cache = integer("PRAGMA cache_size");
  const std::int64_t checkpoint = integer("PRAGMA wal_autocheckpoint");
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "to the end");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    util::fortschritt::Watch w;
    w.report = [&](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); };
    // Asked by the first report and again after the deletion: stopped in between.
    w.cancelled = [&] { return stop && !told.empty(); };
    Result<void> r;
    {
      util::fortschritt::Scope scope(std::move(w));
      r = commands::session_delete(store(), s);
    }
    ASSERT_FALSE(told.empty());
    for (const auto& [done, total] : told) {
      EXPECT_EQ(total, static_cast<std::uint64_t>(rows));
      EXPECT_LT(done, total);
      EXPECT_GE(done, 1024u);
    }
    if (stop) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "Abgebrochen");
      EXPECT_EQ(integer("SELECT count(*) FROM answers"), 7500);
      EXPECT_EQ(integer("SELECT count(*) FROM sessions"), 1);
      EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 0);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(integer("SELECT count(*) FROM answers"), 0);
      EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE art = 'session'"), 1);
    }
    EXPECT_EQ(integer("PRAGMA cache_size"), cache);
    EXPECT_EQ(integer("PRAGMA wal_autocheckpoint"), checkpoint);
  }
}

}  // namespace
}  // namespace hw::test
