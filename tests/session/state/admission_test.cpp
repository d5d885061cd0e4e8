/*
 * Drives SessionState through admission: checking a person against the roster, joining, coming
 * back on another device, being removed, and being let answer. Each test builds its state in
 * memory and passes the time in as milliseconds, so locks and waits are tested at exact moments
 * without sleeping. Calls inside a test build on each other: earlier failures, labels and removals
 * decide what later calls return, so their order matters.
 */
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "session/state/state.hpp"

namespace hw::session {
namespace {

// Returned by value, so each call starts with no failures counted. The number is stored as "ab 12"
// while the tests type "AB12": a match needs case and spaces ignored on both sides.
SessionState roster_state() {
  auto s = SessionState::create("123456", {});
  s.verify_roster = {{"Müller", 7, "ab 12"}, {"Maria Anna Schmidt", 8, "X9"}};
  return s;
}

TEST(AdmissionTest, VerificationMatchesNameTokens) {
  struct Case {
    const char* name;
    const char* matrikel;
    std::optional<std::int64_t> id;
  };
  // "Mü" fails and "Mül" passes: a limit of three counted in UTF-8 bytes would let "Mü" through.
  // Word order is free, but "Anna Anna" fails because the roster name has just one Anna to match.
  // An empty name or number never matches.
  const Case cases[] = {
      {"Mü", "AB12", std::nullopt}, {"Mül", "AB12", 7},       {"Mueller", "a b 1 2", 7},
      {"Muller", "AB12", 7},       {"Müller", "AB13", std::nullopt}, {"Anna Maria", "x9", 8},
      {"Anna Anna", "X9", std::nullopt}, {"", "X9", std::nullopt}, {"Schmidt", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new state for each case: the table holds five failing cases on one device, which is enough
    // to lock it, so a shared state could turn a further case into VerifyLocked.
    auto s = roster_state();
    auto r = s.verify_join("dev", c.name, c.matrikel, 1000);
    if (c.id) {
      ASSERT_TRUE(std::holds_alternative<Verified>(r)) << c.name;
      EXPECT_EQ(std::get<Verified>(r).participant_id, *c.id);
    } else {
      EXPECT_TRUE(std::holds_alternative<VerifyFailed>(r)) << c.name;
    }
  }
}

TEST(AdmissionTest, DeviceAndNameLocks) {
  auto s = roster_state();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<VerifyFailed>(s.verify_join("dev", "X", "1", 1000)));
  // Even the right answer is refused while the device is locked. The five failures at 1000 hold it
  // until 61'000; at 11'000 that leaves 50 seconds, and the reported figure is one higher.
  auto r = s.verify_join("dev", "Müller", "AB12", 11'000);
  ASSERT_TRUE(std::holds_alternative<VerifyLocked>(r));
  EXPECT_EQ(std::get<VerifyLocked>(r).seconds, 51u);
  EXPECT_TRUE(std::holds_alternative<Verified>(s.verify_join("dev", "Müller", "AB12", 61'000)));

  // Failures for one entered name never refuse the person's right answer: past
  // the name's five they make its look-ups wait (join() holds them), and hold
  // nobody's device back.
  auto t = roster_state();
  const LookupGuard::Keys late{"late", std::nullopt};
  // Four devices fail once each, so no device nears its limit and just the name's count grows. The
  // fifth failure below uses the spelling "Mueller", and still counts towards "Müller".
  for (int i = 0; i < 4; ++i) t.verify_join("c" + std::to_string(i), "Müller", "WRONG", 1000);
  EXPECT_FALSE(t.lookup_due(std::nullopt, "Mueller", late, 2000));
  EXPECT_TRUE(std::holds_alternative<VerifyFailed>(t.verify_join("late", "Mueller", "AB99", 2000)));
  // The result is a point in time, not a duration: 31'000 is 29 seconds after the time asked
  // about. An empty result means no wait, as for "Schmidt" from the same device.
  EXPECT_EQ(t.lookup_due(std::nullopt, "Müller", late, 2000), 31'000u);
  EXPECT_FALSE(t.lookup_due(std::nullopt, "Schmidt", late, 2000));
  EXPECT_TRUE(std::holds_alternative<Verified>(t.verify_join("late", "Mueller", "AB12", 31'000)));
}

// Twenty failures from anyone in a minute: every right answer still passes, and
// no device but the failing one is held back; a relay connection is one phone, so
// its own twenty failures hold it back.
TEST(AdmissionTest, OthersFailuresNeverRefuseARightAnswer) {
  auto s = roster_state();
  // Each failure has its own device and its own name, so only a limit across the whole session
  // could refuse the right answers that follow.
  for (int i = 0; i < 20; ++i) s.verify_join("d" + std::to_string(i), "N" + std::to_string(i), "1", 1000 + i);
  EXPECT_TRUE(std::holds_alternative<Verified>(s.verify_join("other", "Müller", "AB12", 30'000)));
  EXPECT_TRUE(std::holds_alternative<VerifyFailed>(s.verify_join("typo", "Schmidt", "X8", 30'000)));
  EXPECT_TRUE(std::holds_alternative<Verified>(s.verify_join("typo", "Schmidt", "X9", 31'000)));

  auto relay = roster_state();
  for (int i = 0; i < 20; ++i)
    relay.verify_join("r" + std::to_string(i), "N", "1", 1000, std::string_view("peer-7"));
  // The same device at the same moment is locked through "peer-7" and verified through "peer-8",
  // so the lock belongs to the connection and the refused try does not stick to the device.
  EXPECT_TRUE(std::holds_alternative<VerifyLocked>(
      relay.verify_join("r-next", "Müller", "AB12", 2000, std::string_view("peer-7"))));
  EXPECT_TRUE(std::holds_alternative<Verified>(
      relay.verify_join("r-next", "Müller", "AB12", 2000, std::string_view("peer-8"))));
}

TEST(AdmissionTest, PersonalCodeMovesRecord) {
  auto s = SessionState::create("1", {});
  s.add_participant("old", std::string_view("Anna"), false, std::nullopt);
  // Replaces the code the join assigned, so the test can type a known one.
  s.participants.at("old").short_code = "K123";
  s.participants.at("old").answers[5] = 1;
  s.group_phase = GroupArrangement{};
  s.group_phase->groups.push_back({"group-1", "G", {"old"}, {"Anna"}, std::nullopt});
  auto r = s.resolve_rejoin(" k 123", "new");
  ASSERT_TRUE(std::holds_alternative<Rebound>(r));
  EXPECT_EQ(std::get<Rebound>(r).old_client_id, "old");
  EXPECT_TRUE(std::get<Rebound>(r).was_connected);
  EXPECT_FALSE(s.participants.contains("old"));
  EXPECT_EQ(s.participants.at("new").answers.at(5), 1);
  // Groups refer to members by client id, so the move must rewrite them too, or the person would
  // drop out of the group.
  EXPECT_EQ(s.group_phase->groups[0].member_ids[0], "new");

  s.course_codes["Z999"] = {42, "Zed"};
  EXPECT_TRUE(std::holds_alternative<CodeOfCourse>(s.resolve_rejoin("z999", "x")));
  EXPECT_TRUE(std::holds_alternative<CodeUnknown>(s.resolve_rejoin("Q000", "x")));
  // A removed device never moves another record.
  s.removed_devices.insert("gone");
  EXPECT_TRUE(std::holds_alternative<CodeUnknown>(s.resolve_rejoin("K123", "gone")));
  EXPECT_TRUE(s.participants.contains("new"));
}

TEST(AdmissionTest, NamesLabelsAndTakeover) {
  i18n::set_language("de");
  auto s = SessionState::create("1", {});
  EXPECT_EQ(s.add_participant("a", std::nullopt, false, std::nullopt), "Teilnehmer 1");
  EXPECT_EQ(s.add_participant("b", std::string_view("  "), false, std::nullopt), "Teilnehmer 2");
  // Adding a known device again keeps its label; the new name is ignored.
  EXPECT_EQ(s.add_participant("a", std::string_view("Other"), false, std::nullopt), "Teilnehmer 1");
  EXPECT_EQ(s.add_participant("c", std::string_view(" Anna "), false, std::nullopt), "Anna");
  EXPECT_TRUE(s.name_taken("d", "anna"));
  EXPECT_FALSE(s.name_taken("c", "anna"));
  s.participants.at("c").connected = false;
  // Only a connected holder blocks a name, so it is free again once "c" drops off.
  EXPECT_FALSE(s.name_taken("d", "anna"));
  EXPECT_NE(s.participants.at("a").short_code, s.participants.at("b").short_code);

  s.participants.at("b").label = "Participant 4";
  // If "007" were read as 7 the next number would be 8; the expected 5 comes from "Participant 4",
  // which counts although the language is German.
  s.participants.at("a").label = "Teilnehmer 007";
  s.restore_guest_number();
  EXPECT_EQ(s.next_guest_number, 5u);
  s.participants.at("b").label = "Participant 4294967295";
  s.restore_guest_number();
  // The largest 32-bit number stays where it is; adding one would wrap to 0.
  EXPECT_EQ(s.next_guest_number, 4294967295u);
  s.participants.at("b").label = "Participant 4";

  s.course_codes["P100"] = {9, "Pia"};
  s.add_participant("p1", std::string_view("Pia"), true, 9);
  EXPECT_EQ(s.participants.at("p1").short_code, "P100");
  s.participants.at("p1").connected = false;
  s.participants.at("p1").disconnected_at_ms = 1000;
  // A name is kept for its absent holder for 30 seconds: gone at 1000, it can be taken from 31'000
  // on.
  EXPECT_TRUE(s.takeover_blocked(9, 30'999));
  EXPECT_FALSE(s.takeover_blocked(9, 31'000));
  EXPECT_EQ(s.take_over_name(9, "p2"), "p1");
  EXPECT_TRUE(s.participants.at("p2").connected);
}

TEST(AdmissionTest, RemovalAndClosedJoin) {
  auto s = SessionState::create("1", {});
  EXPECT_TRUE(s.join_refused_closed("x", false, std::nullopt) == false);
  s.join_closed = true;
  EXPECT_TRUE(s.join_refused_closed("x", false, std::nullopt));
  s.add_participant("a", std::string_view("A"), true, 3);
  EXPECT_FALSE(s.join_refused_closed("a", false, std::nullopt));
  // With joining closed, a verified person already in the session may still enter from another
  // device; id 4 is not in it and is refused.
  EXPECT_FALSE(s.join_refused_closed("other-device", true, 3));
  EXPECT_TRUE(s.join_refused_closed("other-device", true, 4));
  EXPECT_TRUE(s.join_refused_closed("other-device", false, std::nullopt));

  s.participants["plenum"].label = "Plenum";
  EXPECT_EQ(s.remove_participant("plenum").error(), SessionError::TransitionNotAllowed);
  EXPECT_EQ(s.remove_participant("a").value(), "A");
  EXPECT_EQ(s.remove_participant("a").error(), SessionError::TransitionNotAllowed);
  EXPECT_TRUE(s.removed_devices.contains("a"));
  EXPECT_EQ(s.label_of("a"), "a");
}

TEST(AdmissionTest, MayAnswerFollowsTheGroupTasks) {
  auto s = SessionState::create("1", {});
  EXPECT_TRUE(s.may_answer("x", 1));
  s.group_phase = GroupArrangement{};
  s.group_phase->groups.push_back({"group-1", "G1", {"a"}, {"A"}, std::nullopt});
  s.group_phase->groups.push_back({"group-2", "G2", {"b"}, {"B"}, std::nullopt});
  // Groups alone restrict nobody. Only a question with an entry in task_of is limited to the
  // groups named there, which also shuts out "x", who is in no group; question 2 has no entry and
  // stays open.
  EXPECT_TRUE(s.may_answer("x", 1));
  s.group_phase->task_of[1] = {"group-1"};
  EXPECT_TRUE(s.may_answer("a", 1));
  EXPECT_FALSE(s.may_answer("b", 1));
  EXPECT_FALSE(s.may_answer("x", 1));
  EXPECT_TRUE(s.may_answer("b", 2));
}

}  // namespace
}  // namespace hw::session
