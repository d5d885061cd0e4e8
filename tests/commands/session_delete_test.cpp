// Deleting a large session into the trash tells a reading's watch how far it is, a stop
// while it runs takes the whole deletion back, and the cache it took for the deletion and
// the checkpoint it left to the next commit are set back either way. Run as one statement
// it stores the entry and leaves the rows that the same deletion inside a transaction
// would; it falls back to that where one statement cannot do it, and a failure at the
// statement's end leaves nothing deleted.
#include <atomic>
#include <utility>
#include <vector>

#include "commands/archive.hpp"
#include "live/session_store.hpp"
#include "store/papierkorb/papierkorb.hpp"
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

// Two finished sessions of one course and playlist, each with a time log row, a group set,
// participants in a group and their answers; `store` as made by Store::open_in_memory.
// Returns the first session's id.
std::int64_t two_sessions(store::Store& st) {
  constexpr const char* kSql =
      "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs', 'WS', 'x');"
      "INSERT INTO playlists (id, name) VALUES (1, 'Liste');"
      "INSERT INTO questions (id, qtype, title, options_json, created_at, updated_at) VALUES (1, 'open', 'F', '{}', 'x', 'x');"
      "INSERT INTO sessions (id, course_id, playlist_id, join_mode, join_code, started_at, ended_at) VALUES"
      "  (1, 1, 1, 'anonymous', '1', '2026-01-01 10:00:00', '2026-01-01 11:00:00'),"
      "  (2, 1, 1, 'anonymous', '2', '2026-01-02 10:00:00', '2026-01-02 11:00:00');"
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (1, 1, 'a'), (1, 2, 'b'), (1, NULL, 'c');"
      "INSERT INTO course_group_sets (course_id, session_id, rounds_json) VALUES (1, 1, '[]'), (1, 2, '[]');"
      "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (1, 1, 1, 0), (2, 2, 1, 0);"
      "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) VALUES"
      "  (1, 1, 'A', 'a', 'x'), (2, 1, 'B', 'b', 'x'), (3, 2, 'C', 'c', 'x');"
      "INSERT INTO session_groups (session_id, name, group_sp_id) VALUES (1, 'G', 1);"
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, submitted_by_sp_id)"
      "  VALUES (1, 1, '{\"text\":\"ja\"}', 'x', NULL), (1, 2, '{\"text\":\"nein\"}', 'x', 1), (2, 3, '{}', 'x', NULL);";
  auto r = st.with_lock([&](store::Connection& c) { return c.exec(kSql); });
  EXPECT_TRUE(r) << r.error().message;
  return 1;
}

// What is left of the rows a session deletion touches, and the trash, as one text.
std::string left(store::Store& st) {
  constexpr const char* kSql =
      "SELECT (SELECT group_concat(r, ' ') FROM (SELECT id || ':' || ifnull(session_id, '-') AS r FROM playlist_time_log"
      "          ORDER BY id)) || ' | ' ||"
      "       (SELECT group_concat(r, ' ') FROM (SELECT id || ':' || ifnull(session_id, '-') AS r FROM course_group_sets"
      "          ORDER BY id)) || ' | ' ||"
      "       (SELECT group_concat(id, ' ') FROM (SELECT id FROM sessions ORDER BY id)) || ' | ' ||"
      "       (SELECT group_concat(id, ' ') FROM (SELECT id FROM answers ORDER BY id)) || ' | ' ||"
      "       (SELECT count(*) FROM session_groups) || ' | ' ||"
      "       ifnull((SELECT group_concat(art || ' ' || inhalt, ' / ') FROM papierkorb), '')";
  auto r = st.with_lock([&](store::Connection& c) { return c.query_value<std::string>(kSql); });
  return r && *r ? **r : "<none>";
}

TEST_F(SessionDelete, OneStatementLeavesWhatATransactionWould) {
  auto other = store::Store::open_in_memory();
  ASSERT_TRUE(other) << other.error().message;
  const auto s = two_sessions(store());
  ASSERT_EQ(two_sessions(**other), s);
  ASSERT_TRUE(commands::session_delete(store(), s));
  // It ran as one statement: the triggers that did it stay on the connection.
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_temp_master WHERE type = 'trigger'"), 2);
  // The same steps, inside a transaction: the way the deletion went before it ran alone.
  auto in_transaction = (*other)->with_lock([&](store::Connection& c) {
    return store::in_savepoint(c, "t", [&] {
      return store::papierkorb::delete_with_snapshot(c, "session", "t", [&](store::Connection& conn) {
        return store::as_result(live::delete_probe_session(conn, s, true));
      });
    });
  });
  ASSERT_TRUE(in_transaction) << in_transaction.error().message();
  EXPECT_EQ(left(store()), left(**other));
  EXPECT_TRUE(left(store()).starts_with("2:2 3:- | 2:2 | 2 | 3 | 0 | session {")) << left(store());

  // The triggers it left on the connection stay silent for every other deletion: the
  // second session's time log and group set keep their rows, set to no session.
  exec("DELETE FROM sessions WHERE id = 2");
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE session_id IS NULL"), 2);
  EXPECT_EQ(integer("SELECT count(*) FROM course_group_sets WHERE session_id IS NULL"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 0);
}

TEST_F(SessionDelete, FallsBackOrLeavesNothingDeleted) {
  struct Case {
    const char* name;
    const char* setup;
    bool deletes;
    const char* in_entry;  // a text the entry holds, or the error's
  };
  const Case cases[] = {
      // A trigger of the file's own would run after the entry is stored: the deletion
      // runs inside a transaction, and the trigger's change lands in the entry.
      {"own trigger", "CREATE TRIGGER t_own AFTER DELETE ON sessions BEGIN UPDATE courses SET description = 'weg'; END",
       true, "\"description\":[\"\",\"weg\"]"},
      // An answer elsewhere submitted by one of its participants: the check at the
      // statement's end fails after the entry was stored, and takes it back too.
      {"still referenced", "UPDATE answers SET submitted_by_sp_id = 2 WHERE id = 3", false, "FOREIGN KEY"},
      // The file's schema may not call the functions that store the entry.
      {"schema calls the store", "CREATE TRIGGER hw_ids_x AFTER DELETE ON answers BEGIN SELECT hw_papierkorb_ablegen(); END",
       false, "unsafe use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const auto s = two_sessions(store());
    exec(c.setup);
    const std::string before = left(store());
    auto r = commands::session_delete(store(), s);
    if (c.deletes) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(integer("SELECT count(*) FROM sessions"), 1);
      EXPECT_NE(text("SELECT inhalt FROM papierkorb").find(c.in_entry), std::string::npos) << text("SELECT inhalt FROM papierkorb");
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find(c.in_entry), std::string::npos) << r.error().message();
      EXPECT_EQ(left(store()), before);
    }
  }
}

TEST_F(SessionDelete, OneStatementOnlyOutsideATransaction) {
  const auto s = two_sessions(store());
  const std::string before = left(store());
  auto r = locked([&](store::Connection& c) {
    return store::in_savepoint(c, "t", [&] {
      return store::papierkorb::delete_alone_with_snapshot(c, "session", "t", "sessions", s);
    });
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(left(store()), before);
}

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
