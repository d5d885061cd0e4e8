#include <functional>
#include <unordered_set>

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "session/state/state.hpp"
#include "store/courses/courses.hpp"

namespace hw::session {
namespace {

JoinRequest req(std::string client, std::optional<std::string> name = std::nullopt,
                std::optional<std::int64_t> pid = std::nullopt) {
  JoinRequest r;
  r.client_id = std::move(client);
  r.name = std::move(name);
  r.participant_id = pid;
  return r;
}

std::string refused_code(const SessionState::JoinOutcome& o) { return o.reply ? "" : o.reply.error().code; }

// A pseudonym session with a connected "Anna", a removed device and a course
// participant Pia (id 9, code P100) whose earlier device dropped at t = 1000.
SessionState base() {
  auto s = SessionState::create("123456", {});
  s.names_required = true;
  s.course_codes["P100"] = {9, "Pia"};
  s.course_list = {9};
  s.join(req("anna", "Anna"), 0);
  s.join(req("gone", "Gone"), 0);
  (void)s.remove_participant("gone");
  s.join(req("pia-old", "Pia", 9), 0);
  s.participants.at("pia-old").connected = false;
  s.participants.at("pia-old").disconnected_at_ms = 1000;
  return s;
}

TEST(JoinOrderTest, RefusalsWithCodesAndTexts) {
  i18n::set_language("de");
  struct Case {
    const char* what;
    std::function<void(SessionState&)> setup;
    JoinRequest request;
    std::uint64_t now;
    const char* code;
    const char* message;
  };
  auto with_code = [](JoinRequest r, std::string code) {
    r.rejoin_code = std::move(code);
    return r;
  };
  auto noop = [](SessionState&) {};
  const Case cases[] = {
      {"reserved plenum", noop, req("plenum", "X"), 0, "client_id_reserved", "Diese Gerätekennung ist nicht zulässig"},
      {"reserved group-", noop, req("group-", "X"), 0, "client_id_reserved", "Diese Gerätekennung ist nicht zulässig"},
      {"unknown code, no name", noop, with_code(req("new"), "Q999"), 0, "code_unknown",
       "Diese Kennung gibt es in dieser Session nicht."},
      {"removed device, even with a valid code", noop, with_code(req("gone"), "P100"), 0, "removed",
       "Dieses Gerät wurde aus der Session entfernt."},
      {"closed", [](SessionState& s) { s.join_closed = true; }, req("new", "Neu"), 0, "join_closed",
       "Der Beitritt zu dieser Session ist geschlossen."},
      {"no name", noop, req("new", "  "), 0, "name_required", "Bitte einen Namen eingeben oder aus der Liste wählen."},
      {"name taken, any case", noop, req("new", " anna "), 0, "name_taken",
       "anna ist schon verbunden — bitte einen anderen Namen wählen."},
      {"take-over too early", noop, req("pia-new", std::nullopt, 9), 30'999, "takeover_wait",
       "Dieser Name war eben noch mit einem anderen Gerät verbunden. Bitte in einer halben Minute erneut versuchen."},
      {"named session without guests", [](SessionState& s) { s.named_with_course = true; }, req("new", "Neu"), 0,
       "guest_not_allowed",
       "Gäste sind in dieser Session nicht zugelassen — bitte den eigenen Namen aus der Liste wählen."},
  };
  for (const auto& c : cases) {
    auto s = base();
    c.setup(s);
    const auto before = s.participants.size();
    auto o = s.join(c.request, c.now);
    ASSERT_FALSE(o.reply.has_value()) << c.what;
    EXPECT_EQ(o.reply.error().code, c.code) << c.what;
    EXPECT_EQ(o.reply.error().message, c.message) << c.what;
    EXPECT_FALSE(o.reply.error().sq_id || o.reply.error().submit_id) << c.what;
    EXPECT_EQ(s.participants.size(), before) << c.what;
    EXPECT_TRUE(o.moves.empty()) << c.what;
  }

  i18n::set_language("en");
  auto s = base();
  EXPECT_EQ(s.join(req("new", "ANNA"), 0).reply.error().message,
            "ANNA is already connected — please choose another name.");
  EXPECT_EQ(s.join(req("gone"), 0).reply.error().message, "This device was removed from the session.");
  i18n::set_language("de");
}

TEST(JoinOrderTest, AdmissionRecordsAndReply) {
  i18n::set_language("de");
  auto s = base();
  // A picked course participant after the wait: the old record is taken over.
  auto o = s.join(req("pia-new", std::nullopt, 9), 31'000);
  ASSERT_TRUE(o.reply.has_value());
  ASSERT_EQ(o.moves.size(), 1u);
  EXPECT_EQ(o.moves[0].old_client_id, "pia-old");
  EXPECT_EQ(o.moves[0].new_client_id, "pia-new");
  EXPECT_FALSE(o.moves[0].send_replaced);
  EXPECT_EQ(o.reply->label, "Pia");
  EXPECT_EQ(o.reply->state.label, "Pia");
  EXPECT_EQ(o.reply->state.my_code, "P100");
  EXPECT_EQ(o.reply->joined, (StoreWrite::Joined{9, "pia-new", "Pia", "P100"}));
  EXPECT_FALSE(s.participants.contains("pia-old"));

  // A known device reconnects with its label, whatever it sends now and even
  // while joining is closed.
  s.join_closed = true;
  s.participants.at("anna").connected = false;
  o = s.join(req("anna", "Someone Else"), 40'000);
  ASSERT_TRUE(o.reply.has_value());
  EXPECT_EQ(o.reply->label, "Anna");
  EXPECT_TRUE(s.participants.at("anna").connected);
  s.join_closed = false;

  // Anonymous: the typed name is dropped, default labels count up.
  auto a = SessionState::create("1", {});
  a.anonymous = true;
  EXPECT_EQ(a.join(req("d1", "Max"), 0).reply->label, "Teilnehmer 1");
  EXPECT_EQ(a.join(req("d2"), 0).reply->label, "Teilnehmer 2");
  EXPECT_FALSE(a.participants.at("d1").guest);
}

TEST(JoinOrderTest, PersonalCodesMoveOrPick) {
  i18n::set_language("de");
  auto s = base();
  const std::string anna_code = s.participants.at("anna").short_code;
  s.participants.at("anna").answers[3] = "x";

  // The code of a connected participant moves the record; the old device is told.
  JoinRequest r = req("anna-phone");
  r.rejoin_code = " " + anna_code.substr(0, 1) + " " + anna_code.substr(1);
  auto o = s.join(r, 0);
  ASSERT_TRUE(o.reply.has_value());
  ASSERT_EQ(o.moves.size(), 1u);
  EXPECT_EQ(o.moves[0].old_client_id, "anna");
  EXPECT_TRUE(o.moves[0].send_replaced);
  EXPECT_EQ(o.reply->label, "Anna");
  EXPECT_EQ(s.participants.at("anna-phone").answers.at(3), "x");

  // An unknown code with a typed name is ignored; a course participant's code
  // picks that participant and gives its name.
  r = req("new-1", "Bert");
  r.rejoin_code = "Z000";
  o = s.join(r, 0);
  ASSERT_TRUE(o.reply.has_value());
  EXPECT_EQ(o.reply->label, "Bert");
  EXPECT_FALSE(o.reply->joined.participant_id);

  auto t = SessionState::create("1", {});
  t.names_required = true;
  t.course_codes["K123"] = {5, "Karl"};
  r = req("k-dev");
  r.rejoin_code = "k123";
  o = t.join(r, 0);
  ASSERT_TRUE(o.reply.has_value());
  EXPECT_EQ(o.reply->joined, (StoreWrite::Joined{5, "k-dev", "Karl", "K123"}));

}

// Wrong codes from other devices never lock out a participant who comes back
// with her own code, and a code plus a name must not give her a second record.
TEST(JoinOrderTest, OthersWrongCodesLeaveAnHonestCodeAlone) {
  i18n::set_language("de");
  auto s = base();
  const std::string anna_code = s.participants.at("anna").short_code;
  s.participants.at("anna").connected = false;
  for (int i = 0; i < 40; ++i) {
    JoinRequest r = req("probe-" + std::to_string(i));
    r.rejoin_code = "QQQ" + std::to_string(1000 + i);
    EXPECT_EQ(refused_code(s.join(r, 2000 + i)), "code_unknown");
  }
  const std::size_t before = s.participants.size();
  JoinRequest back = req("anna-phone", "Anna");
  back.rejoin_code = anna_code;
  auto o = s.join(back, 3000);
  ASSERT_TRUE(o.reply.has_value()) << o.reply.error().message;
  ASSERT_EQ(o.moves.size(), 1u);
  EXPECT_EQ(o.moves[0].old_client_id, "anna");
  EXPECT_EQ(s.participants.size(), before);
  // A course participant's code still picks its participant.
  JoinRequest pia = req("pia-new");
  pia.rejoin_code = "p100";
  EXPECT_TRUE(s.join(pia, 40'000).reply.has_value());
}

// Wrong guesses hold back only their own device (5 a minute) and their own relay
// connection (20 a minute), even with a right code; a held-back join is refused
// rather than admitted without its code as a second record. Others' failures at a
// shared address or in the session never refuse a right code (they make it wait,
// wrong_codes_test.cpp).
TEST(JoinOrderTest, WrongCodesHoldBackOnlyTheGuesser) {
  i18n::set_language("de");
  auto coded = [](std::string client, std::string code, std::optional<std::string> peer = std::nullopt,
                  std::optional<std::string> name = std::nullopt) {
    JoinRequest r = req(std::move(client), std::move(name));
    r.rejoin_code = std::move(code);
    r.peer = std::move(peer);
    return r;
  };
  auto s = base();
  const std::string anna = s.participants.at("anna").short_code;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(refused_code(s.join(coded("guesser", "Q10" + std::to_string(i)), 1000 + i)), "code_unknown");
  const std::size_t before = s.participants.size();
  auto o = s.join(coded("guesser", anna, std::nullopt, "Anna"), 11'000);
  EXPECT_EQ(refused_code(o), "verify_locked");
  EXPECT_EQ(o.reply.error().message, "Zu viele Fehlversuche. Bitte in 51 Sekunden erneut versuchen.");
  EXPECT_TRUE(o.moves.empty());
  EXPECT_EQ(s.participants.size(), before);
  // The window slides: once the first failure is a minute old, the device may try again.
  EXPECT_EQ(refused_code(s.join(coded("guesser", anna), 60'999)), "verify_locked");
  o = s.join(coded("guesser", anna), 61'000);
  ASSERT_TRUE(o.reply.has_value());
  EXPECT_EQ(o.moves.at(0).old_client_id, "anna");

  // Twenty typos behind one address (a hall's NAT): the next phones there still
  // come back with their codes, and one more miss holds back nobody's device.
  auto t = base();
  const std::string anna_t = t.participants.at("anna").short_code;
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(refused_code(t.join(coded("d" + std::to_string(i), "Q2" + std::to_string(i), "10.0.0.9"), 2000)),
              "code_unknown");
  EXPECT_EQ(refused_code(t.join(coded("late", "Q300", "10.0.0.9"), 2500)), "code_unknown");
  EXPECT_TRUE(t.join(coded("late", anna_t, "10.0.0.9"), 2600).reply.has_value());
  EXPECT_TRUE(t.join(coded("anna-phone", anna_t, "10.0.0.9"), 3000).reply.has_value());

  // Through the relay every phone has its own connection: sixty guesses on one
  // connection under fresh device ids do not reach the right code.
  auto u = base();
  const std::string anna_u = u.participants.at("anna").short_code;
  auto relayed = [&](std::string client, std::string code, std::string peer) {
    JoinRequest r = coded(std::move(client), std::move(code));
    r.relay_peer = std::move(peer);
    return r;
  };
  int refused_before_check = 0;
  for (int i = 0; i < 60; ++i)
    if (refused_code(u.join(relayed("x" + std::to_string(i), "Q4" + std::to_string(i), "peer-1"), 5000)) ==
        "verify_locked")
      ++refused_before_check;
  EXPECT_EQ(refused_before_check, 40);
  EXPECT_EQ(refused_code(u.join(relayed("x-last", anna_u, "peer-1"), 5000)), "verify_locked");
  EXPECT_TRUE(u.participants.contains("anna"));
  EXPECT_TRUE(u.join(relayed("anna-phone", anna_u, "peer-2"), 5000).reply.has_value());
}

TEST(JoinOrderTest, VerifiedJoins) {
  i18n::set_language("de");
  auto s = SessionState::create("1", {});
  s.names_required = true;
  s.verified = true;
  s.verify_roster = {{"Müller", 7, "AB12"}};
  JoinRequest r = req("d1", "Mueller");
  r.matrikel = "ab 12";
  auto o = s.join(r, 0);
  ASSERT_TRUE(o.reply.has_value());
  EXPECT_EQ(o.reply->label, "Müller");
  EXPECT_EQ(o.reply->joined.participant_id, 7);

  // The same person on a second device takes the record over; the first device
  // is told it was replaced.
  r.client_id = "d2";
  o = s.join(r, 1000);
  ASSERT_TRUE(o.reply.has_value());
  ASSERT_EQ(o.moves.size(), 1u);
  EXPECT_EQ(o.moves[0].old_client_id, "d1");
  EXPECT_TRUE(o.moves[0].send_replaced);
  EXPECT_EQ(s.participants.size(), 1u);

  // In verified mode a typed name is not checked against connected labels.
  EXPECT_FALSE(s.join(req("d3", "Müller"), 1000).reply.has_value());
  EXPECT_EQ(refused_code(s.join(req("d3", "Müller"), 1000)), "verify_failed");
  for (int i = 0; i < 3; ++i) s.join(req("d3", "X"), 2000);
  // Free again a minute after the oldest of the five failures (at 1000).
  auto locked = s.join(req("d3", "X"), 12'000);
  EXPECT_EQ(refused_code(locked), "verify_locked");
  EXPECT_EQ(locked.reply.error().message, "Zu viele Fehlversuche. Bitte in 50 Sekunden erneut versuchen.");
}

TEST(JoinOrderTest, GuestsAndGroupSlots) {
  i18n::set_language("de");
  auto s = SessionState::create("1", {});
  s.names_required = true;
  s.named_with_course = true;
  s.allow_guests = true;
  s.course_codes["P100"] = {9, "Pia"};
  s.course_list = {9};
  s.group_phase = GroupArrangement{};
  s.group_phase->groups.push_back({"group-1", "Gruppe 1", {"course-9", "x"}, {"Pia", "Xaver"}, std::nullopt});
  s.participants["group-1"].label = "Gruppe 1";

  auto guest = s.join(req("g", "Gast"), 0);
  ASSERT_TRUE(guest.reply.has_value());
  EXPECT_TRUE(s.participants.at("g").guest);
  EXPECT_FALSE(guest.reply->group_info);
  EXPECT_FALSE(guest.reply->joined.participant_id);

  auto pia = s.join(req("pia", "Pia", 9), 0);
  ASSERT_TRUE(pia.reply.has_value());
  EXPECT_FALSE(s.participants.at("pia").guest);
  ASSERT_TRUE(pia.reply->group_info);
  EXPECT_EQ(pia.reply->group_info->group_name, "Gruppe 1");
  EXPECT_EQ(pia.reply->group_info->members, (std::vector<std::string>{"Pia", "Xaver"}));
  EXPECT_EQ(s.group_phase->groups[0].member_ids[0], "pia");
  // The reply is built after the seat was taken.
  ASSERT_TRUE(pia.reply->state.group);
  EXPECT_EQ(pia.reply->state.group->group_name, "Gruppe 1");

  // Without guests only picked joins get in; a known guest device still returns.
  s.allow_guests = false;
  EXPECT_EQ(refused_code(s.join(req("h", "Hans"), 0)), "guest_not_allowed");
  EXPECT_TRUE(s.join(req("g", "Gast"), 0).reply.has_value());
}

// A device can only pick a participant of this session's list: a crafted id is a
// guest's join, refused where guests are, and never linked to anybody's row.
TEST(JoinOrderTest, PickOffTheListIsAGuest) {
  i18n::set_language("de");
  auto named = [](bool guests) {
    auto s = SessionState::create("1", {});
    s.names_required = true;
    s.named_with_course = true;
    s.allow_guests = guests;
    s.course_list = {9, 11};
    return s;
  };
  struct Case {
    const char* what;
    bool guests;
    std::optional<std::string> name;
    std::int64_t pid;
    const char* code;  // empty: admitted
    std::optional<std::int64_t> linked;
  };
  const Case cases[] = {
      {"listed, guests refused", false, "Pia", 9, "", 9},
      {"another course's id, guests refused", false, "Pia", 4711, "guest_not_allowed", std::nullopt},
      {"another course's id, no name", false, std::nullopt, 4711, "name_required", std::nullopt},
      {"another course's id, guests admitted", true, "Pia", 4711, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = named(c.guests);
    auto o = s.join(req("dev", c.name, c.pid), 0);
    EXPECT_EQ(refused_code(o), c.code) << c.what;
    if (!o.reply) continue;
    EXPECT_EQ(o.reply->joined.participant_id, c.linked) << c.what;
    EXPECT_EQ(s.participants.at("dev").course_participant_id, c.linked) << c.what;
    EXPECT_EQ(s.participants.at("dev").guest, !c.linked) << c.what;
  }
  // Without a course list (a pseudonym session) no id is a pick.
  auto p = SessionState::create("1", {});
  p.names_required = true;
  auto o = p.join(req("dev", "Pia", 9), 0);
  ASSERT_TRUE(o.reply.has_value());
  EXPECT_FALSE(o.reply->joined.participant_id);
}

TEST(DiscussionTest, EndsWithTheSession) {
  auto q = [](std::int64_t id, std::int64_t round, QuestionStatus st) {
    LiveQuestion l;
    l.sq_id = id;
    l.question_id = 1;
    l.round = round;
    l.qtype = question::QuestionType::mc_single;
    l.status = st;
    return l;
  };
  auto s = SessionState::create("1", {q(1, 1, QuestionStatus::closed), q(2, 2, QuestionStatus::queued)});
  s.last_closed = 1;
  s.current_question = 1;
  s.phase = Phase::active;
  EXPECT_EQ(s.discussion_question(), 1);
  EXPECT_TRUE(s.participant_state("x", 0).discussion);
  s.end();
  EXPECT_FALSE(s.discussion_question());
  EXPECT_FALSE(s.participant_state("x", 0).discussion);
}

}  // namespace
}  // namespace hw::session

namespace hw::session {
namespace {

// A device that joins without a course participant's code gets a new code of the
// long form, unique in the session, also beside course codes of the old form.
TEST(PersonalCodeTest, NewCodesAreOfTheLongFormAndAvoidTakenOnes) {
  auto s = SessionState::create("1", {});
  s.course_codes["K042"] = {1, "P"};
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "d" + std::to_string(i);
    s.add_participant(id, std::string_view("N" + std::to_string(i)), false, std::nullopt);
    const std::string& code = s.participants.at(id).short_code;
    ASSERT_TRUE(store::courses::is_code_form(code) && !store::courses::is_short_form(code)) << code;
    ASSERT_TRUE(seen.insert(code).second) << code;
  }
}

}  // namespace
}  // namespace hw::session
