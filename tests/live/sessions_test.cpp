/*
 * Checks how session rows are created, marked as rehearsals, cleaned up and closed, by calling the
 * store functions and then reading the tables with SQL. A rehearsal records the largest item, node
 * and question ids at its start, and the full clean-up later compares ids with those marks to tell
 * created rows from old ones. The order in which rows are inserted around that moment therefore
 * decides what a test expects to survive. The later cases cover unusable marks, a failure in the
 * middle of a clean-up, and the two functions that sweep over all sessions, one for rehearsals and
 * one for sessions left open.
 */
#include "live/session_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace hw::live {
namespace {

using store::Connection;

class SessionRowsTest : public test::LiveStoreTest {
 protected:
  // Inserts a session and marks it as a rehearsal under one lock, so the marks are those of the
  // tables at this call. Failure is reported with EXPECT and an id of -1, since ASSERT cannot be
  // used in a function that returns a value.
  std::int64_t rehearsal() {
    auto id = locked([](Connection& c) -> store::DbResult<std::int64_t> {
      auto s = insert_session(c, std::nullopt, "anonymous", "123456");
      if (!s) return s;
      if (auto m = mark_probe(c, *s); !m) return std::unexpected(m.error());
      return s;
    });
    EXPECT_TRUE(id);
    return id.value_or(-1);
  }
  // The ASSERT ends only this helper, not the calling test, whose own row checks still run after a
  // failed deletion.
  void remove(std::int64_t session, bool full) {
    auto r = locked([&](Connection& c) { return delete_probe_session(c, session, full); });
    ASSERT_TRUE(r) << r.error().message;
  }
  // The inner query sorts, so the joined list can be compared as plain text, such as "10,14".
  std::string ids(const std::string& table) { return text("SELECT group_concat(id, ',') FROM (SELECT id FROM " + table + " ORDER BY id)"); }
};

TEST_F(SessionRowsTest, JoinModesAreStoredWithTheVerifiedFlag) {
  struct Case {
    const char* mode;
    const char* stored;
  };
  // "verified" is not stored as a mode of its own: it becomes "named" with the flag set to 1,
  // while plain "named" keeps 0.
  for (const Case& c : std::vector<Case>{{"anonymous", "anonymous|0"},
                                         {"pseudonym", "pseudonym|0"},
                                         {"named", "named|0"},
                                         {"verified", "named|1"}}) {
    auto id = locked([&](Connection& conn) { return insert_session(conn, std::nullopt, c.mode, "042017"); });
    ASSERT_TRUE(id) << c.mode;
    EXPECT_EQ(text("SELECT join_mode || '|' || join_verified FROM sessions WHERE id = " + std::to_string(*id)),
              c.stored);
  }
  // The code must come back with its leading zero, so it has to be kept as text; a number would
  // read 42017. DISTINCT leaves a single value only if all four rows hold the same code.
  EXPECT_EQ(text("SELECT group_concat(join_code) FROM (SELECT DISTINCT join_code FROM sessions)"), "042017");
  EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE course_id IS NULL AND started_at IS NOT NULL AND ended_at IS NULL"), 4);
}

TEST_F(SessionRowsTest, RehearsalBasisRemembersTheLargestIds) {
  // With no items, nodes or questions yet, each mark is 0, so every id that comes later lies above
  // it.
  const std::int64_t empty = rehearsal();
  EXPECT_EQ(text("SELECT probe || probe_basis FROM sessions WHERE id = " + std::to_string(empty)),
            R"(1{"items":0,"nodes":0,"questions":0})");
  const std::int64_t plain = plain_session();
  EXPECT_FALSE(locked([&](Connection& c) -> store::DbResult<bool> { return read_probe_flag(c, plain); }).value());
  // An id without a session reads as "not a rehearsal" instead of an error; value() would throw if
  // an error came back.
  EXPECT_FALSE(locked([&](Connection& c) -> store::DbResult<bool> { return read_probe_flag(c, 9999); }).value());

  // Three different ids, so that marks written under the wrong key would be noticed.
  question(7);
  node(3, std::nullopt, "root");
  item(12, 3, 7);
  const std::int64_t later = rehearsal();
  EXPECT_EQ(text("SELECT probe_basis FROM sessions WHERE id = " + std::to_string(later)),
            R"({"items":12,"nodes":3,"questions":7})");
  EXPECT_TRUE(locked([&](Connection& c) -> store::DbResult<bool> { return read_probe_flag(c, later); }).value());
}

// Old material: root 1 > section 2 (item 10) and the empty section 3; question 100 and
// instant question 103 of another session. The rehearsal then adds sections 7 > 8 under
// 2 with item 11, item 12 in the old section 3, item 14 in section 2 that the lecturer
// made from its instant question 105, and the instant question 104 nothing else uses.
class RehearsalCleanUpTest : public SessionRowsTest {
 protected:
  void SetUp() override {
    SessionRowsTest::SetUp();
    exec("INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'K', '', datetime('now'))");
    question(100);
    question(103, "sofort");
    node(1, std::nullopt, "root");
    node(2, 1);
    node(3, 1);
    item(10, 2, 100);
    session_question(plain_session(), 103);
    // The marks are taken here: items 10, nodes 3, questions 103. Rows that belong to the old
    // material must be inserted before this line and those of the rehearsal after it.
    session_ = rehearsal();
    node(7, 2);
    node(8, 7);
    question(104, "sofort");
    question(105, "sofort");
    item(11, 8, 100);
    item(12, 3, 100);
    item(14, 2, 105);
    // The last argument is the playlist item the question was played from. Item 14 is never named
    // here, and the instant questions are played without an item. This makes six rows for the
    // session, a number the failure test counts again.
    session_question(session_, 100, 10);
    session_question(session_, 100, 11);
    session_question(session_, 100, 12);
    session_question(session_, 104);
    session_question(session_, 105);
    // Question 103 lies at the mark and is used by the other session too, so it has to outlive
    // this rehearsal.
    session_question(session_, 103);
    const std::string s = std::to_string(session_);
    exec("INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (1, " + s + ", datetime('now'))");
    exec("INSERT INTO course_group_sets (course_id, session_id, rounds_json) VALUES (1, " + s + ", '[]')");
  }
  std::int64_t session_ = 0;
};

// Items 11 and 12 lie above the mark of 10 and were played by the rehearsal, so they go. Item 14
// is above it too but is expected to stay, and question 105 with it. Question 104 is left without
// any use and goes.
TEST_F(RehearsalCleanUpTest, FullCleanUpRemovesWhatTheRehearsalCreated) {
  remove(session_, true);
  EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE probe = 1"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions WHERE session_id = " + std::to_string(session_)), 0);
  EXPECT_EQ(ids("playlist_items"), "10,14");
  EXPECT_EQ(ids("playlists"), "1,2,3");  // created 8 and then 7 went empty; the old 3 stays empty
  EXPECT_EQ(ids("questions"), "100,103,105");
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM course_group_sets"), 0);
}

TEST_F(RehearsalCleanUpTest, ItemAtTheMarkCountsAsOld) {
  // Marks raised into the created rows: item 11, nodes up to 8 and question 104 now count as old
  // because an id equal to its mark is not above it. Only item 12 is still removed; question 105
  // is above its mark but item 14 uses it.
  exec("UPDATE sessions SET probe_basis = '{\"items\":11,\"nodes\":8,\"questions\":104}' WHERE id = " +
      std::to_string(session_));
  remove(session_, true);
  EXPECT_EQ(ids("playlist_items"), "10,11,14");
  EXPECT_EQ(ids("playlists"), "1,2,3,7,8");
  EXPECT_EQ(ids("questions"), "100,103,104,105");
}

// A full clean-up is asked for, but without three whole-number marks nothing can be told apart as
// created, so items, nodes and questions all stay. The timing rows and group sets of the session
// are still removed.
TEST_F(RehearsalCleanUpTest, WithoutAUsableBasisOnlyTheSessionGoes) {
  // Each entry is an SQL literal, hence the inner quotes: no value, text that is not JSON, a
  // missing key, a fraction, and a number one above the largest signed 64-bit integer.
  for (const char* basis : {"NULL", "'kein json'", "'{\"items\":0,\"nodes\":0}'",
                            "'{\"items\":0.5,\"nodes\":0,\"questions\":0}'",
                            "'{\"items\":9223372036854775808,\"nodes\":0,\"questions\":0}'"}) {
    SCOPED_TRACE(basis);
    // The removal uses up the session, so each basis gets a freshly built store. The framework's
    // own TearDown then closes the last one.
    TearDown();
    SetUp();
    exec(std::string("UPDATE sessions SET probe_basis = ") + basis + " WHERE id = " + std::to_string(session_));
    remove(session_, true);
    EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE id = " + std::to_string(session_)), 0);
    EXPECT_EQ(ids("playlist_items"), "10,11,12,14");
    EXPECT_EQ(ids("playlists"), "1,2,3,7,8");
    EXPECT_EQ(ids("questions"), "100,103,104,105");
    EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log"), 0);
    EXPECT_EQ(integer("SELECT count(*) FROM course_group_sets"), 0);
  }
}

// Without the full clean-up the timing row still goes with the session, but the group set stays
// and only loses its link: session_id becomes NULL, which text() shows as "<null>".
TEST_F(RehearsalCleanUpTest, PlainDeletionKeepsCreatedRowsAndGroupSets) {
  remove(session_, false);
  EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE id = " + std::to_string(session_)), 0);
  EXPECT_EQ(ids("playlist_items"), "10,11,12,14");
  EXPECT_EQ(ids("questions"), "100,103,104,105");
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log"), 0);
  EXPECT_EQ(text("SELECT session_id FROM course_group_sets"), "<null>");
}

// The clean-up deletes in many statements; one that fails at the end (here the created
// instant question) must take every earlier step back with it, for the deletion and for
// the start-up purge.
TEST_F(RehearsalCleanUpTest, AFailureAtTheLastStepUndoesTheWholeCleanUp) {
  // Question 104 is the one the clean-up would delete, so the trigger stops it there, after the
  // items, nodes and session rows have had their turn.
  exec("CREATE TRIGGER nein BEFORE DELETE ON questions BEGIN SELECT RAISE(ABORT, 'nein'); END");
  const std::string s = std::to_string(session_);
  auto r = locked([&](Connection& c) { return delete_probe_session(c, session_, true); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("nein"), std::string::npos);
  // The purge meets the same trigger. The counts below are taken after both calls, so neither may
  // have left a partial deletion behind.
  auto purged = live::purge_probe_sessions(*store_);
  ASSERT_FALSE(purged);
  EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE id = " + s), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions WHERE session_id = " + s), 6);
  EXPECT_EQ(ids("playlist_items"), "10,11,12,14");
  EXPECT_EQ(ids("playlists"), "1,2,3,7,8");
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM course_group_sets"), 1);
}

TEST_F(RehearsalCleanUpTest, StartUpPurgeRemovesEveryRehearsalOnly) {
  // This rehearsal starts after all the other rows exist, so nothing lies above its marks;
  // question 104 goes because of the first rehearsal.
  const std::int64_t second = rehearsal();
  const std::int64_t real = plain_session();
  auto n = live::purge_probe_sessions(*store_);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 2u);
  // Asking for the second id as well catches a row that merely lost its probe flag instead of
  // being deleted.
  EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE probe = 1 OR id = " + std::to_string(second)), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE id = " + std::to_string(real)), 1);
  EXPECT_EQ(ids("questions"), "100,103,105");
}

// The expected end is the latest of the start, the openings, the reveals and the answer times. An
// answer counts with its update time, or its submission time if it has none. A reveal at 10:04
// wins over a close at 10:09 of the same question.
TEST_F(SessionRowsTest, LeftOpenSessionsEndAtTheirLastActivity) {
  question(1);
  struct Case {
    const char* name;
    const char* setup;  // ?S stands for the session id
    const char* ended_at;
  };
  const std::vector<Case> cases = {
      {"nothing happened", "", "2025-03-01 10:00:00"},
      {"answer updated after the reveal",
       "UPDATE session_questions SET opened_at = '2025-03-01 10:01:00', revealed_at = '2025-03-01 10:05:00' "
       "WHERE session_id = ?S; INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
       "VALUES (?S, 'A', 'c', '2025-03-01 10:00:00'); INSERT INTO answers (session_question_id, "
       "session_participant_id, payload_json, submitted_at, updated_at) SELECT sq.id, sp.id, '{}', "
       "'2025-03-01 10:02:00', '2025-03-01 10:07:00' FROM session_questions sq, session_participants sp "
       "WHERE sq.session_id = ?S AND sp.session_id = ?S",
       "2025-03-01 10:07:00"},
      {"answer without update time",
       "INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
       "VALUES (?S, 'A', 'c', '2025-03-01 10:00:00'); INSERT INTO answers (session_question_id, "
       "session_participant_id, payload_json, submitted_at) SELECT sq.id, sp.id, '{}', '2025-03-01 10:03:00' "
       "FROM session_questions sq, session_participants sp WHERE sq.session_id = ?S AND sp.session_id = ?S",
       "2025-03-01 10:03:00"},
      {"reveal is preferred over a later close",
       "UPDATE session_questions SET opened_at = '2025-03-01 10:01:00', revealed_at = '2025-03-01 10:04:00', "
       "closed_at = '2025-03-01 10:09:00' WHERE session_id = ?S",
       "2025-03-01 10:04:00"},
      {"only opened", "UPDATE session_questions SET opened_at = '2025-03-01 10:06:00' WHERE session_id = ?S",
       "2025-03-01 10:06:00"},
  };
  std::vector<std::int64_t> ids_of;
  for (const Case& c : cases) {
    const std::int64_t s = plain_session();
    ids_of.push_back(s);
    // A fixed start gives each case a known lower bound, and it is itself the expected end when
    // nothing happened.
    exec("UPDATE sessions SET started_at = '2025-03-01 10:00:00' WHERE id = " + std::to_string(s));
    session_question(s, 1);
    std::string setup = c.setup;
    // Searching from the beginning each time still comes to an end, because the digits put in
    // never contain the placeholder.
    for (auto at = setup.find("?S"); at != std::string::npos; at = setup.find("?S")) {
      setup.replace(at, 2, std::to_string(s));
    }
    if (!setup.empty()) exec(setup);
  }
  // A suspended session also has no end, but it must stay open with its saved state so that it can
  // be resumed.
  const std::int64_t suspended = plain_session();
  exec("UPDATE sessions SET suspended_at = '2025-03-02 09:00:00', suspend_json = '{}' WHERE id = " +
      std::to_string(suspended));
  const std::int64_t ended = plain_session();
  exec("UPDATE sessions SET ended_at = '2025-03-02 11:00:00' WHERE id = " + std::to_string(ended));

  auto n = live::close_dangling_sessions(*store_);
  ASSERT_TRUE(n) << n.error().message;
  // Only the sessions of the table are counted; the suspended one and the one already ended are
  // not.
  EXPECT_EQ(*n, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(text("SELECT ended_at FROM sessions WHERE id = " + std::to_string(ids_of[i])), cases[i].ended_at)
        << cases[i].name;
  }
  // In SQL, joining text with NULL gives NULL, so the missing end is replaced by 'open' to keep
  // the other two columns visible in the comparison.
  EXPECT_EQ(text("SELECT coalesce(ended_at, 'open') || suspended_at || suspend_json FROM sessions WHERE id = " +
                 std::to_string(suspended)),
            "open2025-03-02 09:00:00{}");
  EXPECT_EQ(text("SELECT ended_at FROM sessions WHERE id = " + std::to_string(ended)), "2025-03-02 11:00:00");
}

}  // namespace
}  // namespace hw::live
