// The store operations of live sessions that no run of the manager above covers: the
// suspend columns around a resume, dropping a suspended session, group moves and
// hand-outs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "live/session_store.hpp"

namespace hw::test {
namespace {

// The cases share no rows. Those that move or hand out data build what they need through the
// fixture's SQL helpers, then check the tables directly as well as the returned value.
class SessionStoreTest : public LiveStoreTest {};

// The state has to be read before it is cleared, because clearing sets suspend_json to NULL and
// the copy in kept is then all that can be written back.
TEST_F(SessionStoreTest, SuspendColumnsGoBackWhenAResumeFails) {
  const auto s = plain_session();
  exec("UPDATE sessions SET suspended_at = '2024-05-01 10:00:00', suspend_json = '{\"v\":1}' WHERE id = " +
       std::to_string(s));
  auto kept = live::session_suspend_state(store(), s);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->suspended_at, "2024-05-01 10:00:00");
  ASSERT_TRUE(live::session_clear_suspended(store(), s));
  EXPECT_EQ(text("SELECT coalesce(suspend_json, '<null>') FROM sessions"), "<null>");
  // An open timing row stands in for one started by the resume. Writing the suspension back must
  // close it as well, or time would go on being counted for a session that is suspended again.
  exec("INSERT INTO playlists (id, parent_id, kind, name) VALUES (1, NULL, 'root', 'P')");
  exec("INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (1, " + std::to_string(s) +
       ", datetime('now'))");
  ASSERT_TRUE(live::session_write_suspended(store(), s, *kept));
  EXPECT_EQ(text("SELECT suspend_json FROM sessions"), R"({"v":1})");
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE ended_at IS NULL"), 0);

  // Only one session exists here, so s + 1 names no row and the read must give not_found rather
  // than an empty state.
  auto unknown = live::session_suspend_state(store(), s + 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), ErrorCode::not_found);
}

TEST_F(SessionStoreTest, DroppingASuspendedSessionEndsItAtItsSuspensionOrRemovesARehearsal) {
  const auto s = plain_session();
  auto r = live::session_discard_suspended(store(), s);  // not suspended
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::not_found);
  // The fixed time in the past shows that ended_at is copied from suspended_at; an end stamped
  // with the current time would not match it.
  exec("UPDATE sessions SET suspended_at = '2024-05-01 10:00:00', suspend_json = '{}' WHERE id = " + std::to_string(s));
  ASSERT_TRUE(live::session_discard_suspended(store(), s));
  EXPECT_EQ(text("SELECT ended_at FROM sessions WHERE id = " + std::to_string(s)), "2024-05-01 10:00:00");

  const auto p = plain_session();
  exec("UPDATE sessions SET probe = 1, suspended_at = datetime('now'), suspend_json = '{}' WHERE id = " +
       std::to_string(p));
  ASSERT_TRUE(live::session_discard_suspended(store(), p));
  EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE id = " + std::to_string(p)), 0);
}

// An append is one savepoint: a row that cannot be written takes the rows before it out.
TEST_F(SessionStoreTest, AnAppendThatFailsHalfwayLeavesNoRow) {
  const auto s = plain_session();
  question(1);
  // The first question can be written and only the second cannot, so a count of 0 afterwards means
  // the first row was undone, not that it was never tried.
  std::vector<session::LiveQuestion> qs(2);
  qs[0].question_id = 1;
  qs[0].sq_id = 1;
  qs[1].question_id = 99;  // no such question
  qs[1].sq_id = 2;
  const std::vector<std::optional<std::int64_t>> items(2);
  ASSERT_FALSE(live::session_append_questions(store(), qs, s, items));
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions"), 0);
  // The same first row goes in once the bad one is gone, which also shows that the failed call
  // left the connection usable.
  qs.pop_back();
  ASSERT_TRUE(live::session_append_questions(store(), qs, s, items));
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions"), 1);
}

TEST_F(SessionStoreTest, MovingAMemberChangesOnlyThatRound) {
  const auto s = plain_session();
  const std::string sid = std::to_string(s);
  // Adds a participant whose label and client id are the same text and returns its row id. max(id)
  // is the new row because ids grow with each insert here.
  auto participant = [&](const std::string& client) {
    exec("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) VALUES (" + sid + ", '" +
         client + "', '" + client + "', datetime('now'))");
    return integer("SELECT max(id) FROM session_participants");
  };
  const auto ada = participant("dev-ada");
  // Two rounds of two groups, each with a participant row of its own. All groups are named 'G', so
  // only client ids such as group-r2-g1 tell them apart.
  for (int round = 1; round <= 2; ++round)
    for (int g = 1; g <= 2; ++g) {
      const auto sp = participant("group-r" + std::to_string(round) + "-g" + std::to_string(g));
      exec("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (" + sid + ", " +
           std::to_string(round) + ", 'G', " + std::to_string(sp) + ")");
    }
  // Ada starts in the first group of both rounds, so a move that ignored the round would show up
  // in round 1.
  exec("INSERT INTO session_group_members SELECT id, " + std::to_string(ada) +
       " FROM session_groups WHERE name = 'G' AND group_sp_id IN (SELECT id FROM session_participants "
       "WHERE client_id IN ('group-r1-g1', 'group-r2-g1'))");

  // The group is given by its position from zero: round 2 with index 1 is group-r2-g2.
  ASSERT_TRUE(live::session_move_member(store(), s, "dev-ada", 2, 1));
  auto groups_of_ada = [&] {
    return text("SELECT group_concat(sp.client_id, ',') FROM (SELECT g.group_sp_id FROM session_group_members m "
                "JOIN session_groups g ON g.id = m.group_id WHERE m.session_participant_id = " +
                std::to_string(ada) + " ORDER BY g.round, g.id) x JOIN session_participants sp ON sp.id = x.group_sp_id");
  };
  EXPECT_EQ(groups_of_ada(), "group-r1-g1,group-r2-g2");
  // No group index means leaving the round: the membership in round 2 goes and the one in round 1
  // stays.
  ASSERT_TRUE(live::session_move_member(store(), s, "dev-ada", 2, std::nullopt));
  EXPECT_EQ(groups_of_ada(), "group-r1-g1");
  // A client id without a participant row is no error; the move reports success.
  ASSERT_TRUE(live::session_move_member(store(), s, "dev-never-joined", 1, 0));
}

TEST_F(SessionStoreTest, HandoutsUpToTwentyMebibytesAreStoredOnce) {
  open_file("hw-handout-");
  const auto media = dir_ / "media";
  // A PDF header padded with spaces to exactly 20 * 1024 * 1024 = 20971520 bytes, the largest size
  // still accepted.
  std::string pdf = "%PDF-1.4\n";
  pdf.resize(20u * 1024 * 1024, ' ');
  auto first = live::handout_save_file(store(), media, pdf, "skript.pdf");
  ASSERT_TRUE(first) << first.error().message();
  auto again = live::handout_save_file(store(), media, pdf, "skript.pdf");
  ASSERT_TRUE(again);
  // Saving the same bytes again must give the same ref and add no second uploads row.
  EXPECT_EQ((*first)["ref"], (*again)["ref"]);
  EXPECT_EQ(integer("SELECT count(*) FROM uploads"), 1);
  // One more byte, 20971521 in all, is over the limit.
  pdf.push_back(' ');
  auto big = live::handout_save_file(store(), media, pdf, "skript.pdf");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "Datei größer als 20 MB");
}

}  // namespace
}  // namespace hw::test
