/*
 * Sends question-wall requests to the engine and checks what comes out: the messages published to
 * devices, the records handed to the store writer and the wall's own state. The engine handles a
 * request before ask() or handle() returns, so a test can read the results on the next line.
 * drain() and stored() empty what they read, so an expectation sees just what happened since the
 * last read, and setup steps have to be read away before the step under test. Tables of cases
 * build a new rig per row, except the vote steps, which build on one another.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "rig.hpp"
#include "upload/upload.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

// The kinds in order, with each run of one message kind to several devices
// sorted: the participant map has no order of its own.
std::vector<std::string> sequence(const std::vector<EngineOut>& items) {
  // Turns for example "to b qa", "to a qa", "to a qa_mine", "state" into "to a qa", "to b qa", "to
  // a qa_mine", "state". The order between different kinds of message stays as published, so tests
  // can still check it.
  auto k = kinds(items);
  // For an item sent to one device this is the text after the last space, so "to a qa_mine" gives
  // "qa_mine"; other items are compared whole.
  auto tag = [](const std::string& s) { return s.rfind("to ", 0) == 0 ? s.substr(s.rfind(' ')) : s; };
  for (std::size_t i = 0; i < k.size();) {
    std::size_t j = i + 1;
    while (j < k.size() && k[i].rfind("to ", 0) == 0 && tag(k[j]) == tag(k[i]) && k[j].rfind("to ", 0) == 0) ++j;
    // The run is [i, j). Anything not starting with "to " makes a run of one, since the inner loop
    // stops at once, so broadcasts and "state" act as fixed borders.
    std::sort(k.begin() + static_cast<std::ptrdiff_t>(i), k.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return k;
}

// The body of a message to one device, found under "d" in its JSON frame. std::get throws if the
// item is of another kind, so tests check the order of kinds before they index into the items.
json payload(const EngineOut& item) {
  const auto& msg = std::get<EngineOut::ToClient>(item.item).msg;
  return json::parse(msg.to_json())["d"];
}

// The reference points into the given record: keep the vector from stored() alive while using it.
// A record of another kind throws.
const QaItem& posted(const StoreWrite& w) { return std::get<StoreWrite::QaPosted>(w.item).item; }

// Two connected participants (a, b), one departed (c), and the room's own record.
struct WallRig : Rig {
  // The room's record is written straight into the participant map instead of joining. It is
  // marked connected, so a test that sees it left out knows that being connected is not enough to
  // count as a participant.
  WallRig() {
    join("a", "Anna");
    join("b", "Bert");
    join("c", "Carl");
    engine.handle(EngineMsg{EngineMsg::Disconnected{"c"}});
    engine.state().participants["plenum"].label = "Plenum";
    engine.state().participants["plenum"].connected = true;
    // The switches are, in order: wall enabled, questions moderated, reach to everybody allowed.
    engine.state().qa.set_switches(true, false, true);
    // Joins and the disconnect publish items of their own; without these two reads they would turn
    // up in the first expectation of a test.
    drain();
    stored();
  }
  // No reach leaves the choice to the engine, and a null file means no attachment.
  void ask(std::string client, std::string text, std::optional<QaReach> reach = std::nullopt, json file = nullptr) {
    engine.handle(EngineMsg{EngineMsg::QaAsk{std::move(client), std::move(text), std::move(file), reach}});
  }
};

TEST(EngineWallTest, OnlyRealParticipantsMayAsk) {
  WallRig rig;
  // "plenum" has an entry in the participant map, while "stranger" and "group-1" have none in this
  // rig. All three get the same refusal.
  for (const char* sender : {"plenum", "stranger", "group-1"}) {
    rig.ask(sender, "Warum?");
    auto items = rig.drain();
    ASSERT_EQ(kinds(items), (std::vector<std::string>{std::string("to ") + sender + " qa_reply"})) << sender;
    // The whole body is compared, so this refusal carries neither an id nor a reason.
    EXPECT_EQ(payload(items[0]), json::parse(R"({"ok":false,"pending":false})")) << sender;
  }
  EXPECT_TRUE(rig.stored().empty());
  EXPECT_TRUE(rig.engine.state().qa.items.empty());
}

TEST(EngineWallTest, NewOpenQuestionReachesEverybodyAndIsStored) {
  WallRig rig;
  rig.ask("a", "  Wie  geht\tdas?\n");
  auto items = rig.drain();
  EXPECT_EQ(sequence(items), (std::vector<std::string>{"to a qa", "to b qa", "to a qa_mine", "to a qa_reply", "state"}))
      << "the departed device and the room's record get no wall view";
  // sequence() swaps at most the two "qa" items at the front, so positions 2 and 3 mean the same
  // in the unsorted list.
  EXPECT_EQ(payload(items[3]), json::parse(R"({"ok":true,"id":1,"pending":false})"));
  EXPECT_EQ(payload(items[2]), rig.engine.state().qa.mine_view("a"));
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  // Outer blanks are cut and inner runs of spaces and tabs become one space. The repeat below is
  // sent in this cleaned form and still matches the first entry.
  EXPECT_EQ(posted(writes[0]).text, "Wie geht das?");
  EXPECT_EQ(posted(writes[0]).label, "Anna");
  EXPECT_EQ(posted(writes[0]).reach, QaReach::all) << "reach defaults to everybody while that is allowed";

  // The same question again is the first entry: no record, no wall update, no snapshot.
  rig.ask("a", "Wie geht das?");
  items = rig.drain();
  EXPECT_EQ(kinds(items), (std::vector<std::string>{"to a qa_mine", "to a qa_reply"}));
  // The repeat is answered with the first entry's id, although it follows at once; a different
  // text sent that soon is refused as qa_too_fast, as a later test shows.
  EXPECT_EQ(payload(items.back())["id"], 1);
  EXPECT_TRUE(rig.stored().empty());
  EXPECT_EQ(rig.engine.state().qa.items.size(), 1u);
}

TEST(EngineWallTest, WhoSeesANewQuestion) {
  struct Case {
    const char* name;
    bool moderated;
    bool all_allowed;
    std::optional<QaReach> reach;
    std::vector<std::string> published;
    QaReach stored_reach;
    bool pending;
  };
  // A moderated question for everybody waits, so not even the asker gets a new wall view. One for
  // the lecturer skips the wait despite moderation, and just the asker's view changes. With
  // everybody switched off, a question without a reach goes to the lecturer.
  const std::vector<Case> cases = {
      {"moderated, for everybody", true, true, QaReach::all, {"to a qa_mine", "to a qa_reply", "state"}, QaReach::all,
       true},
      {"for the lecturer", true, true, QaReach::teacher, {"to a qa", "to a qa_mine", "to a qa_reply", "state"},
       QaReach::teacher, false},
      {"no reach while everybody is off", false, false, std::nullopt,
       {"to a qa", "to a qa_mine", "to a qa_reply", "state"}, QaReach::teacher, false},
  };
  for (const auto& c : cases) {
    // A shared rig would treat the second "Frage" from the same device as a repeat of the first.
    WallRig rig;
    rig.engine.state().qa.set_switches(true, c.moderated, c.all_allowed);
    rig.ask("a", "Frage", c.reach);
    auto items = rig.drain();
    // At most one device gets each kind of message here, so the published order is fixed and needs
    // no sorting.
    EXPECT_EQ(kinds(items), c.published) << c.name;
    // The reply comes just before the closing "state", hence the second item from the end: index 1
    // of three, or 2 of four.
    EXPECT_EQ(payload(items[items.size() - 2])["pending"], c.pending) << c.name;
    auto writes = rig.stored();
    ASSERT_EQ(writes.size(), 1u) << c.name;
    EXPECT_EQ(posted(writes[0]).reach, c.stored_reach) << c.name;
  }
}

TEST(EngineWallTest, RefusedQuestionsCarryTheReason) {
  // This name is registered as an upload of 10 bytes, while the name made of 'b' in the last row
  // is not. That is what separates an accepted file from qa_attach_invalid.
  const std::string known = std::string(64, 'a') + ".png";
  upload::register_ref(known, 10);  // the length its stored file has
  auto file = [](const std::string& ref, int size) {
    return json{{"ref", ref}, {"name", "bild.png"}, {"mime", "image/png"}, {"size", size}};
  };
  struct Case {
    const char* reason;
    bool enabled;
    bool attach;
    std::optional<QaReach> reach;
    std::string text;
    json file;
  };
  // Each row breaks one rule and meets the others, so the reason is unambiguous. The
  // qa_attach_disabled row names a registered file, leaving the switch as the cause, and the
  // qa_no_group row runs without any group phase.
  const std::vector<Case> cases = {
      {"qa_disabled", false, false, std::nullopt, "Frage", nullptr},
      {"qa_empty", true, false, std::nullopt, " \t ", nullptr},
      {"qa_no_group", true, false, QaReach::group, "Frage", nullptr},
      {"qa_attach_disabled", true, false, std::nullopt, "", file(known, 10)},
      {"qa_attach_invalid", true, true, std::nullopt, "", file(std::string(64, 'b') + ".png", 10)},
  };
  for (const auto& c : cases) {
    WallRig rig;
    rig.engine.state().qa.set_switches(c.enabled, false, true);
    rig.engine.state().qa.set_attach_allowed(c.attach);
    rig.ask("a", c.text, c.reach, c.file);
    auto items = rig.drain();
    // A refusal sends the reply alone: no "qa_mine", no wall view and no "state".
    ASSERT_EQ(kinds(items), (std::vector<std::string>{"to a qa_reply"})) << c.reason;
    EXPECT_EQ(payload(items[0]), (json{{"ok", false}, {"pending", false}, {"reason", c.reason}}));
    EXPECT_TRUE(rig.stored().empty()) << c.reason;
  }

  // A stored upload passes, and a second question right after is too fast.
  WallRig rig;
  rig.engine.state().qa.set_attach_allowed(true);
  // An attachment makes up for the empty text, which on its own was refused as qa_empty above.
  rig.ask("a", "", std::nullopt, file(known, 10));
  auto stored = rig.drain();
  EXPECT_EQ(payload(stored[stored.size() - 2])["ok"], true);
  rig.ask("a", "Noch eine");
  // Nothing is published after a refusal, so the reply is the last item here, not the second to
  // last.
  EXPECT_EQ(payload(rig.drain().back())["reason"], "qa_too_fast");
  // Read once after both questions: the single record belongs to the accepted one.
  EXPECT_EQ(rig.stored().size(), 1u);
}

TEST(EngineWallTest, GroupQuestionCarriesTheFirstGroupOfTheAsker) {
  WallRig rig;
  GroupArrangement arr;
  // The asker "a" is missing from the first group and belongs to the second and third, so the test
  // tells "first group in the list" from "first group holding the asker", which is "group-2".
  arr.groups.push_back({"group-1", "Rot", {"b"}, {"Bert"}, std::nullopt});
  arr.groups.push_back({"group-2", "Blau", {"a", "b"}, {"Anna", "Bert"}, std::nullopt});
  arr.groups.push_back({"group-3", "Gelb", {"a"}, {"Anna"}, std::nullopt});
  rig.engine.state().group_phase = arr;
  rig.ask("a", "Unter uns", QaReach::group);
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(posted(writes[0]).group_slot, "group-2");
  EXPECT_EQ(posted(writes[0]).group_name, "Blau");
}

TEST(EngineWallTest, VotesAnswerWithTheOwnViewAndPublishOnlyChanges) {
  WallRig rig;
  rig.ask("a", "Frage");
  rig.drain();
  rig.stored();
  struct Step {
    const char* name;
    bool down;
    std::string voter;
    std::uint32_t id;
    bool flag;
    // Whether the step alters the entry. Only then do the wall views, a snapshot and a record
    // follow; the voter's own view is sent either way.
    bool changes;
  };
  // The order matters: the repeated up-vote needs the first one, and the down-vote needs an
  // up-vote to replace. The last voter, "c", has left but still gets an answer.
  const std::vector<Step> steps = {
      {"up-vote", false, "b", 1, true, true},
      {"the same up-vote again", false, "b", 1, true, false},
      {"on one's own entry", false, "a", 1, true, false},
      {"unknown entry", false, "b", 9, true, false},
      {"from the room's record", false, "plenum", 1, true, false},
      {"down-vote replaces the up-vote", true, "b", 1, true, true},
      {"withdrawing a down-vote never set", true, "c", 1, false, false},
  };
  for (const auto& s : steps) {
    if (s.down)
      rig.engine.handle(EngineMsg{EngineMsg::QaDown{s.voter, s.id, s.flag}});
    else
      rig.engine.handle(EngineMsg{EngineMsg::QaVote{s.voter, s.id, s.flag}});
    auto items = rig.drain();
    auto writes = rig.stored();
    const std::string mine = "to " + s.voter + " qa_mine";
    if (s.changes) {
      EXPECT_EQ(sequence(items), (std::vector<std::string>{"to a qa", "to b qa", mine, "state"})) << s.name;
      ASSERT_EQ(writes.size(), 1u) << s.name;
      // A vote is recorded as the complete entry once more, under its old id, not as a separate
      // kind of record.
      EXPECT_EQ(posted(writes[0]).id, 1u) << s.name;
    } else {
      EXPECT_EQ(kinds(items), (std::vector<std::string>{mine})) << s.name;
      EXPECT_TRUE(writes.empty()) << s.name;
    }
  }
  // The up-vote of "b" has moved to the other set; refused and repeated votes left no trace in
  // either.
  const QaItem& item = *rig.engine.state().qa.find(1);
  EXPECT_TRUE(item.voters.empty());
  EXPECT_EQ(item.downvoters, (std::set<std::string>{"b"}));
}

TEST(EngineWallTest, LecturerTagsAndModerates) {
  WallRig rig;
  rig.ask("b", "Frage");
  rig.drain();
  rig.stored();
  // Both helpers wait for a reply through ok(), which dereferences it, so a handler that dropped
  // the channel would not pass as a refusal.
  auto tag = [&](std::uint32_t id, std::optional<std::string> t) {
    return rig.ok([&](auto r) { return EngineMsg::QaTag{id, t, std::move(r)}; });
  };
  auto act = [&](std::uint32_t id, QaAction a) {
    return rig.ok([&](auto r) { return EngineMsg::QaAction{id, a, std::move(r)}; });
  };

  EXPECT_TRUE(tag(1, "  wichtig  "));
  EXPECT_EQ(sequence(rig.drain()), (std::vector<std::string>{"to a qa", "to b qa", "state"}));
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(posted(writes[0]).tag, "wichtig");

  // Refusals by the wall change nothing and publish nothing.
  EXPECT_EQ(tag(7, "x"), std::unexpected(SessionError::TransitionNotAllowed));
  // Entry 1 exists and took a tag before, so here it is the length of 31 characters that is
  // refused.
  EXPECT_EQ(tag(1, std::string(31, 'x')), std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_EQ(act(7, QaAction::hide), std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_EQ(act(1, QaAction::showfile), std::unexpected(SessionError::TransitionNotAllowed)) << "no image attached";
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.stored().empty());
  EXPECT_EQ(rig.engine.state().qa.find(1)->tag, "wichtig");

  EXPECT_TRUE(tag(1, std::nullopt));
  // The cleared tag is stored as an empty string, and at() throws if no record was written.
  EXPECT_EQ(posted(rig.stored().at(0)).tag, "") << "no tag clears it";
  rig.drain();

  // The author hears of the action first, then everybody sees the wall.
  EXPECT_TRUE(act(1, QaAction::show));
  // Entry 1 was asked by "b", so the "qa_mine" goes there. Its kind differs from "qa", which keeps
  // it a run of its own and lets the test see that it comes first.
  EXPECT_EQ(sequence(rig.drain()), (std::vector<std::string>{"to b qa_mine", "to a qa", "to b qa", "state"}));
  EXPECT_EQ(rig.engine.state().qa.shown, 1u);
  EXPECT_TRUE(act(1, QaAction::answer));
  EXPECT_FALSE(rig.engine.state().qa.shown) << "any other action takes the entry off the beamer";
  writes = rig.stored();
  // Nothing was read between the two actions, so the first record is from show and the second from
  // answer.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(posted(writes[1]).status, QaStatus::answered);
}

TEST(EngineWallTest, SwitchesReachEverybody) {
  WallRig rig;
  rig.ask("a", "Frage");
  // Set directly so that switching the wall off below has a shown entry to end.
  rig.engine.state().qa.shown = 1;
  rig.drain();
  rig.stored();
  const std::vector<std::string> broadcast{"to a qa", "to b qa", "state"};

  // call() gives an empty optional if the handler does not answer, so this checks that a reply
  // came.
  EXPECT_TRUE(rig.call<std::monostate>([](auto r) { return EngineMsg::QaHideBelow{1000, std::move(r)}; }));
  // The request asked for 1000; the value is capped at 50.
  EXPECT_EQ(rig.engine.state().qa.hide_below, 50u);
  EXPECT_EQ(sequence(rig.drain()), broadcast);

  EXPECT_TRUE(rig.call<std::monostate>([](auto r) { return EngineMsg::QaAttach{true, std::move(r)}; }));
  EXPECT_TRUE(rig.engine.state().qa.attach_allowed);
  EXPECT_EQ(sequence(rig.drain()), broadcast);

  EXPECT_TRUE(rig.call<std::monostate>([](auto r) { return EngineMsg::QaSet{false, true, false, std::move(r)}; }));
  const auto& wall = rig.engine.state().qa;
  EXPECT_FALSE(wall.enabled);
  EXPECT_TRUE(wall.moderated);
  EXPECT_FALSE(wall.all_allowed);
  EXPECT_FALSE(wall.shown) << "switching the wall off ends the showing";
  EXPECT_EQ(wall.items.at(0).status, QaStatus::open) << "entries keep their status";
  EXPECT_EQ(sequence(rig.drain()), broadcast);
  // Covers all three switch requests: they change the live state and publish it, but hand no
  // record to the writer.
  EXPECT_TRUE(rig.stored().empty());
}

}  // namespace
}  // namespace hw::session
