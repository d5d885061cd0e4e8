/*
 * Drives the session engine with messages and checks what comes out: items for devices and
 * windows, records for the store writer, and the state it holds. A test submits or moderates, then
 * reads the items with drain() and the records with stored(), or with commit(), which also settles
 * them as written or failed. The order matters: an answer is shown at once but acknowledged only
 * when its record is settled, so a drain before the commit and one after it see different items.
 * ModerationRig starts from revealed questions whose answers are set directly in the state.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "rig.hpp"
#include "session/engine/submissions.hpp"
#include "session/results.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

LiveQuestion typed_question(std::int64_t sq_id, std::string_view qtype, QuestionStatus status, json options = json::object()) {
  return test::live_question(sq_id, {.type = test::type_named(qtype), .status = status, .options = std::move(options)});
}

// The submit id matters when one client submits twice: under the same id the second call is a
// resend and not a new answer, unless the first record was dropped unsettled. The message takes
// the client after the payload, while this helper takes it first.
void submit(Rig& rig, std::string client, std::int64_t sq_id, json payload, std::string submit_id = "s1",
            std::optional<double> taken = std::nullopt) {
  rig.engine.handle(EngineMsg{EngineMsg::AnswerSubmit{sq_id, std::move(submit_id), std::move(payload),
                                                      std::move(client), taken}});
}

// Starts with three devices in no group and with questions numbered from 1, so question n sits at
// questions[n - 1]. The questions go straight into the state, and both queues are emptied at the
// end, so what a test reads next was caused by the test itself.
struct AnswerRig : Rig {
  AnswerRig() {
    join("a", "Anna");
    join("b", "Bert");
    join("c", "Cleo");
    auto& s = engine.state();
    s.questions.push_back(typed_question(1, "numeric", QuestionStatus::open));
    s.questions.push_back(typed_question(2, "numeric", QuestionStatus::closed));
    s.questions.push_back(typed_question(3, "open", QuestionStatus::open, {{"accept", {"Berlin"}}}));
    s.questions.push_back(typed_question(4, "ideas", QuestionStatus::open));
    s.questions.push_back(typed_question(5, "wordcloud", QuestionStatus::open));
    drain();
    stored();
  }
  // Groups G (a, b) and H (c); question 1 is H's task only.
  void groups() {
    // Sets the groups but ties no question to them. With this plan alone a member of G can answer
    // question 1, as MemberAnswersForItsGroup does; the refusal test adds the task_of entry
    // itself. Setting the plan also creates the participant entry group-g, under which answers of
    // a and b are held.
    GroupArrangement plan;
    plan.groups.push_back({"group-g", "Gruppe G", {"a", "b"}, {"Anna", "Bert"}, std::nullopt});
    plan.groups.push_back({"group-h", "Gruppe H", {"c"}, {"Cleo"}, std::nullopt});
    engine.state().set_group_plan(std::move(plan));
  }
};

TEST(EngineAnswerTest, RefusalsReachOnlyTheDeviceAndChangeNothing) {
  // The limit counts the whole serialized payload: 32,757 characters plus the 12 around them make
  // 32,769, one more than the next test sees accepted.
  const std::string just_too_long(32'769 - 12, 'x');  // {"value":"…"} is 12 bytes around it
  struct Case {
    const char* what;
    std::string client;
    std::int64_t sq_id;
    json payload;
    std::string_view message;
  } cases[] = {
      {"closed question", "a", 2, {{"value", "1"}}, "Die Frage ist nicht (mehr) geöffnet"},
      {"unknown question", "a", 99, {{"value", "1"}}, "Die Frage ist nicht (mehr) geöffnet"},
      {"array payload", "a", 1, json::array({1}), "Die Antwort ist ungültig oder zu lang"},
      {"string payload", "a", 1, "1", "Die Antwort ist ungültig oder zu lang"},
      {"32,769 bytes", "a", 1, {{"value", just_too_long}}, "Die Antwort ist ungültig oder zu lang"},
      {"no participant record", "ghost", 1, {{"value", "1"}}, "Unbekannte Frage"},
  };
  for (const auto& c : cases) {
    AnswerRig rig;
    submit(rig, c.client, c.sq_id, c.payload, "sub-7");
    auto items = rig.drain();
    // The single item also proves that no state snapshot follows a refusal. A device without a
    // participant record still gets its error, addressed to the id it sent.
    ASSERT_EQ(kinds(items), (Strings{"to " + c.client + " error"})) << c.what;
    const auto& err = std::get<ServerErrorMsg>(std::get<EngineOut::ToClient>(items[0].item).msg.body);
    EXPECT_EQ(err.code, "answer_rejected") << c.what;
    EXPECT_EQ(err.message, c.message) << c.what;
    EXPECT_EQ(err.sq_id, c.sq_id) << c.what;
    EXPECT_EQ(err.submit_id, "sub-7") << c.what;
    EXPECT_TRUE(rig.stored().empty()) << c.what;
    EXPECT_FALSE(rig.engine.state().participants.at("a").answers.contains(c.sq_id)) << c.what;
  }

  // A question assigned to group H refuses a member of G as not open to it.
  AnswerRig rig;
  rig.groups();
  // Question 1 now belongs to group-h alone. The refusal has the same text as the one for a closed
  // question, so the message does not tell the two apart.
  rig.engine.state().group_phase->task_of.insert_or_assign(1, Strings{"group-h"});
  submit(rig, "a", 1, {{"value", "1"}});
  auto items = rig.drain();
  ASSERT_EQ(kinds(items), (Strings{"to a error"}));
  EXPECT_EQ(std::get<ServerErrorMsg>(std::get<EngineOut::ToClient>(items[0].item).msg.body).message,
            "Die Frage ist nicht (mehr) geöffnet");
  // An answer of a would be held under its group, so looking at a's own entry would prove nothing.
  EXPECT_FALSE(rig.engine.state().participants.at("group-g").answers.contains(1));
}

TEST(EngineAnswerTest, AcceptedAnswerIsRecordedAcknowledgedAndShown) {
  AnswerRig rig;
  // Past its deadline but still open: taken all the same.
  rig.engine.state().questions[0].deadline_ms = 1;
  const json at_limit = {{"value", std::string(32'768 - 12, '7')}};
  submit(rig, "a", 1, at_limit, "s1", 4.5);
  auto items = rig.drain();
  // Shown at once; acknowledged only once the writer has committed it.
  ASSERT_EQ(kinds(items), (Strings{"answer_in", "state"}));
  const auto& in = std::get<AnswerInEvent>(items[0].item);
  EXPECT_EQ(in.client_id, "a");
  EXPECT_EQ(in.label, "Anna");
  EXPECT_EQ(in.sq_id, 1);
  EXPECT_EQ(in.time_taken_s, 4.5);
  EXPECT_EQ(in.payload, at_limit);
  EXPECT_FALSE(in.variant);
  auto writes = rig.commit();
  ASSERT_EQ(writes.size(), 1u);
  const auto& a = std::get<StoreWrite::Answer>(writes[0].item);
  EXPECT_EQ(a.client_id, "a");
  EXPECT_FALSE(a.submitted_by);
  EXPECT_EQ(a.time_taken_s, 4.5);
  EXPECT_EQ(a.payload, at_limit);
  EXPECT_EQ(a.sq_id, 1);
  items = rig.drain();
  ASSERT_EQ(kinds(items), (Strings{"to a answer_ack"}));
  EXPECT_EQ(std::get<ServerMsg::AnswerAck>(std::get<EngineOut::ToClient>(items[0].item).msg.body).submit_id, "s1");

  // The same submission again, as the app resends what is pending after every state:
  // once stored, the acknowledgement again and nothing else.
  submit(rig, "a", 1, {{"value", "8"}}, "s1");
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to a answer_ack"}));
  EXPECT_TRUE(rig.stored().empty());
  // The value 8 sent under s1 was not taken: within one run the submit id decides what is a
  // resend, whatever the payload says.
  EXPECT_EQ(rig.engine.state().participants.at("a").answers.at(1), at_limit);
  // A new submit id is a new answer; repeated while its write is pending, nothing
  // happens until the commit acknowledges it once.
  submit(rig, "a", 1, {{"value", "8"}}, "s2");
  EXPECT_EQ(kinds(rig.drain()), (Strings{"answer_in", "state"}));
  submit(rig, "a", 1, {{"value", "8"}}, "s2");
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_EQ(rig.commit().size(), 1u);
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to a answer_ack"}));
  EXPECT_EQ(rig.engine.state().participants.at("a").answers.at(1), (json{{"value", "8"}}));
  // Submit ids are the device's own: another device's s2 is its own answer.
  submit(rig, "b", 1, {{"value", "9"}}, "s2");
  EXPECT_EQ(kinds(rig.drain()), (Strings{"answer_in", "state"}));
}

// Matching ignores case and outer spaces, so " berlin " counts as "Berlin". The word cloud and the
// numeric question get the same word and still give no variant. None of the four answers is
// refused: each yields answer_in and state, even the word sent to a numeric question.
TEST(EngineAnswerTest, VariantOnlyForOpenAnswersMatchingAnAcceptedText) {
  struct Case {
    std::int64_t sq_id;
    json payload;
    bool variant;
  } cases[] = {
      {3, {{"text", " berlin "}}, true},
      {3, {{"text", "Paris"}}, false},
      {5, {{"words", {"Berlin"}}}, false},
      {1, {{"value", "Berlin"}}, false},
  };
  for (const auto& c : cases) {
    AnswerRig rig;
    submit(rig, "a", c.sq_id, c.payload);
    auto items = rig.drain();
    ASSERT_EQ(items.size(), 2u) << c.payload;
    EXPECT_EQ(std::get<AnswerInEvent>(items[0].item).variant, c.variant) << c.payload;
  }
}

TEST(EngineAnswerTest, IdeaWallAnswerRecordsItsClusterAfterTheAnswer) {
  AnswerRig rig;
  submit(rig, "a", 4, {{"ideas", {"Mehr Pausen", "Kaffee"}}});
  rig.ok([](auto r) { return EngineMsg::IdeaGroup{4, "a", 1, "Essen", std::move(r)}; });
  // Drops the first record unsettled, because the result is thrown away. The engine then forgets
  // that submission, which is why the next one counts as new although both use the default id s1.
  rig.stored();
  // The resubmitted idea keeps its group; the record carries the held text.
  submit(rig, "a", 4, {{"ideas", {"Kaffee"}}});
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(std::get<StoreWrite::Answer>(writes[0].item).client_id, "a");
  const auto& c = std::get<StoreWrite::AnswerCluster>(writes[1].item);
  EXPECT_EQ(c.client_id, "a");
  EXPECT_EQ(c.sq_id, 4);
  // Kaffee was idea 1, counted from 0, when it was grouped and is idea 0 now, so the group
  // followed the text and not the position. The cluster of an idea wall answer is a JSON array
  // with one name per idea.
  EXPECT_EQ(json::parse(c.cluster), json::array({"Essen"}));

  submit(rig, "b", 4, {{"ideas", {"Licht"}}});
  writes = rig.stored();
  ASSERT_EQ(writes.size(), 2u);
  // With no idea grouped the record holds an empty string and not an array of blanks, so a reader
  // must test for that before parsing.
  EXPECT_EQ(std::get<StoreWrite::AnswerCluster>(writes[1].item).cluster, "");
}

TEST(EngineAnswerTest, MemberAnswersForItsGroup) {
  AnswerRig rig;
  rig.groups();
  rig.join("d", "Dora");  // in no group: answers as itself
  rig.drain();
  rig.stored();

  // One submission runs under two identities: the state and the record hold it under group-g,
  // while the event's client id, submitted_by and the acknowledgement name the device b. The
  // group_answer message goes to a, the other member of G, which did not send the answer itself.
  submit(rig, "b", 1, {{"value", "3"}}, "s9");
  auto items = rig.drain();
  ASSERT_EQ(kinds(items), (Strings{"to a group_answer", "answer_in", "state"}));
  const auto& ga = std::get<GroupAnswerMsg>(std::get<EngineOut::ToClient>(items[0].item).msg.body);
  EXPECT_EQ(ga.sq_id, 1);
  EXPECT_EQ(ga.by, "Bert");
  EXPECT_EQ(ga.payload, RawJson::of(json{{"value", "3"}}));
  const auto& in = std::get<AnswerInEvent>(items[1].item);
  EXPECT_EQ(in.client_id, "b");
  EXPECT_EQ(in.label, "Gruppe G");
  auto writes = rig.commit();
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to b answer_ack"})) << "the submitting member is acknowledged";
  ASSERT_EQ(writes.size(), 1u);
  const auto& a = std::get<StoreWrite::Answer>(writes[0].item);
  EXPECT_EQ(a.client_id, "group-g");
  EXPECT_EQ(a.submitted_by, "b");
  const auto& s = rig.engine.state();
  EXPECT_TRUE(s.participants.at("group-g").answers.contains(1));
  EXPECT_FALSE(s.participants.at("b").answers.contains(1));
  EXPECT_EQ(s.group_answers.at(group_answer_key("group-g", 1)), (std::pair<std::int64_t, std::string>{1, "Bert"}));

  submit(rig, "d", 1, {{"value", "4"}});
  EXPECT_EQ(kinds(rig.drain()), (Strings{"answer_in", "state"}));
  EXPECT_EQ(std::get<StoreWrite::Answer>(rig.commit()[0].item).client_id, "d");
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to d answer_ack"}));
}

// An acknowledgement means stored: it waits for the writer's commit. A write that
// fails is not acknowledged and leaves the live results; the engine writes it again
// (a second after, or at once when the writer stores something else) until it is
// stored, when it counts again, or its question closes, when the device is told.
// A resumed engine holds the answers of the run before, not their submit ids: the same
// answer sent again is acknowledged as stored and keeps the lecturer's grade; a changed
// one is a new answer.
TEST(EngineAnswerTest, AnAnswerHeldAtTheStartSentAgainIsTheStoredOne) {
  // A held answer is recognised by its payload, and only until the participant answers anew: a
  // sends 1, then 3, then 1 again, and just the first of these is taken as already stored. An
  // excluded answer counts as held too and stays excluded.
  AnswerRig before;
  SessionState held = before.engine.state();
  held.participants.at("a").answers.insert_or_assign(1, json{{"value", "1"}});
  held.participants.at("a").grades.insert_or_assign(1, AnswerGrade{100, "gut"});
  held.participants.at("b").excluded_answers.insert_or_assign(1, json{{"value", "2"}});
  // Lends its queues: resumed writes into rig.out and rig.writes, so drain() reads what the second
  // engine sends. Messages have to go through send, since submit() would reach the rig's own
  // engine.
  Rig rig;
  Engine resumed{std::move(held), rig.out, rig.writes.first};
  auto send = [&](std::string client, json payload, std::string submit_id = "old") {
    resumed.handle(EngineMsg{EngineMsg::AnswerSubmit{1, std::move(submit_id), std::move(payload), std::move(client), std::nullopt}});
  };
  send("a", {{"value", "1"}});
  send("b", {{"value", "2"}});
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to a answer_ack", "to b answer_ack"}));
  EXPECT_FALSE(rig.writes.second.try_recv()) << "written again";
  EXPECT_TRUE(resumed.state().participants.at("a").grades.contains(1));
  EXPECT_TRUE(resumed.state().participants.at("b").excluded_answers.contains(1));

  send("a", {{"value", "3"}}, "new-1");
  EXPECT_TRUE(rig.writes.second.try_recv());
  EXPECT_FALSE(resumed.state().participants.at("a").grades.contains(1));
  // Answered again in this run, the first value is a new answer too.
  send("a", {{"value", "1"}}, "new-2");
  EXPECT_TRUE(rig.writes.second.try_recv());
}

// Follows failed answers to different ends: a's is stored on a later try, b's is replaced by a
// newer one, and the question of c's closes first. Settling a record as stored acknowledges it at
// once, while a failure is shown, and a retry goes out, when settle_failed_writes() runs. That is
// why the steps below call it after settling.
TEST(EngineAnswerTest, AFailedAnswerIsWrittenAgainUntilStoredOrItsQuestionCloses) {
  AnswerRig rig;
  SessionState& s = rig.engine.state();
  // The writer's drains that stored something: one more means the disk takes writes again.
  auto& drains = rig.engine.counts()->stored_drains;
  // The live tally is built first, so that every answer after counts into it as it comes.
  auto tallied = [&] { return s.tallies.of(s, *s.question(1)).answers; };
  EXPECT_EQ(tallied(), 0u);
  submit(rig, "a", 1, {{"value", "1"}}, "s1", 4.5);
  submit(rig, "b", 1, {{"value", "2"}}, "s2");
  rig.drain();
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_TRUE(rig.drain().empty()) << "queued is not stored";
  EXPECT_EQ(rig.engine.submissions()->unsettled(), 2u);

  std::get<StoreWrite::Answer>(writes[0].item).done->settle(false);
  std::get<StoreWrite::Answer>(writes[1].item).done->settle(true);
  std::get<StoreWrite::Answer>(writes[1].item).done->settle(true);  // told once only
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to b answer_ack"}));
  EXPECT_EQ(rig.engine.submissions()->unsettled(), 0u);
  rig.engine.settle_failed_writes();
  // The windows drop it from the feed as the tallies do; the device is asked for nothing.
  const auto settled = rig.drain();
  EXPECT_EQ(kinds(settled), (Strings{"refused a"}));
  EXPECT_EQ(std::get<AnswerRefusedEvent>(settled[0].item), (AnswerRefusedEvent{"a", 1}));
  EXPECT_EQ(tallied(), 1u);
  // An answer leaves this count when it is stored or replaced by a newer one, but not when its
  // question closes, as the three later checks show.
  EXPECT_EQ(rig.engine.answers_not_stored(), 1u);
  // While the writer stores nothing, the retry is due a second after the failure, so this check
  // counts on the lines since settle(false) taking less than that.
  rig.engine.settle_failed_writes();
  EXPECT_TRUE(rig.stored().empty()) << "not before its time while nothing is stored";

  // The writer stores something again: the answer goes at once, as it was, and a resend
  // of the device meanwhile adds no second record. A failure again changes nothing shown.
  ++drains;
  rig.engine.settle_failed_writes();
  auto again = rig.stored();
  ASSERT_EQ(again.size(), 1u);
  // Refers into again, so it has to be settled before again is filled anew below.
  const auto& a = std::get<StoreWrite::Answer>(again[0].item);
  EXPECT_EQ(a.client_id, "a");
  EXPECT_EQ(a.payload, (json{{"value", "1"}}));
  EXPECT_EQ(a.time_taken_s, 4.5);
  EXPECT_EQ(a.label, "Anna");
  submit(rig, "a", 1, {{"value", "1"}}, "s1");
  EXPECT_TRUE(rig.stored().empty());
  rig.drain();
  a.done->settle(false);
  rig.engine.settle_failed_writes();
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.stored().empty());
  // drains refers to the engine's own counter, so raising it by hand makes the waiting answer due
  // at once, as if the writer had just stored another record.
  ++drains;
  rig.engine.settle_failed_writes();
  again = rig.stored();
  ASSERT_EQ(again.size(), 1u) << "written once more";
  std::get<StoreWrite::Answer>(again[0].item).done->settle(true);
  // The acknowledgement comes with the settling itself; the return to the feed waits for the next
  // settle_failed_writes().
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to a answer_ack"}));
  rig.engine.settle_failed_writes();
  EXPECT_EQ(kinds(rig.drain()), (Strings{"answer_in"})) << "back in the feed";
  EXPECT_EQ(tallied(), 2u) << "a and b, each once";
  EXPECT_EQ(rig.engine.answers_not_stored(), 0u);

  // A newer answer of the same participant takes the place of the one waiting.
  submit(rig, "b", 3, {{"text", "Bonn"}}, "s4");
  rig.commit(false);
  // Puts Bonn among the waiting answers, so that Berlin has something to replace.
  rig.engine.settle_failed_writes();
  submit(rig, "b", 3, {{"text", "Berlin"}}, "s5");
  rig.drain();
  const auto newer = rig.commit();
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_EQ(std::get<StoreWrite::Answer>(newer[0].item).payload, (json{{"text", "Berlin"}}));
  ++drains;
  rig.engine.settle_failed_writes();
  EXPECT_TRUE(rig.stored().empty()) << "the older answer is not written over the newer";
  EXPECT_EQ(rig.engine.answers_not_stored(), 0u);

  // Its question closes first: given up, the device is told, and a resend hears the same.
  submit(rig, "c", 1, {{"value", "3"}}, "s3");
  rig.commit(false);
  rig.engine.settle_failed_writes();
  rig.drain();
  // Changing the status here sends nothing by itself; the waiting answer is given up at the next
  // settle_failed_writes(). That needs no raised drains count, unlike a retry at once.
  for (auto& q : s.questions)
    if (q.sq_id == 1) q.status = QuestionStatus::closed;
  rig.engine.settle_failed_writes();
  const auto told = rig.drain();
  ASSERT_EQ(kinds(told), (Strings{"to c error"}));
  const auto& refusal = std::get<ServerErrorMsg>(std::get<EngineOut::ToClient>(told[0].item).msg.body);
  EXPECT_EQ(refusal.code, "answer_rejected");
  EXPECT_EQ(refusal.message, kAnswerNotStored);
  EXPECT_EQ(refusal.sq_id, 1);
  EXPECT_EQ(refusal.submit_id, "s3");
  EXPECT_EQ(rig.engine.answers_not_stored(), 1u) << "lost answers stay counted";
  // The loss is remembered under s3: the resend gets the same text and not the one for a closed
  // question, and this time a state snapshot follows.
  submit(rig, "c", 1, {{"value", "3"}}, "s3");
  const auto resent = rig.drain();
  ASSERT_EQ(kinds(resent), (Strings{"to c error", "state"}));
  EXPECT_EQ(std::get<ServerErrorMsg>(std::get<EngineOut::ToClient>(resent[0].item).msg.body).message, kAnswerNotStored);
  EXPECT_TRUE(rig.stored().empty());

  // A record that never reached the database (dropped unsettled) is forgotten quietly.
  submit(rig, "c", 3, {{"text", "Rom"}}, "s6");
  rig.drain();
  // Throws the records away, so this one is destroyed without settle() having been called. Its id
  // becomes unknown again, and nothing is sent to the device about it.
  rig.stored();
  rig.engine.settle_failed_writes();
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_EQ(rig.engine.submissions()->seen("c", "s6"), Submissions::Seen::unknown);
}

// ---- Moderation ----

struct ModerationRig : AnswerRig {
  // Questions 6 and 7 are revealed and 6 is the one on show. The questions AnswerRig left open are
  // closed, because an open one would keep a reveal from being sent again. The answers go straight
  // into the state and leave no records: a and b answered 6, only a answered 7, and c neither. The
  // tests use these gaps for their refusals.
  ModerationRig() {
    auto& s = engine.state();
    s.questions.push_back(typed_question(6, "wordcloud", QuestionStatus::revealed));
    s.questions.push_back(typed_question(7, "numeric", QuestionStatus::revealed));
    for (auto& q : s.questions)
      if (q.status == QuestionStatus::open) q.status = QuestionStatus::closed;
    s.shown_reveal = 6;
    for (const char* id : {"a", "b"}) s.participants.at(id).answers.insert_or_assign(6, json{{"words", {"Rot", "Blau"}}});
    s.participants.at("a").answers.insert_or_assign(7, json{{"value", "1"}});
    drain();
  }
  json chart_terms() {
    auto items = drain();
    for (const auto& i : items)
      if (auto* all = std::get_if<EngineOut::ToAll>(&i.item))
        if (auto* r = std::get_if<RevealMsg>(&all->msg.body)) return json::parse(r->chart.text);
    return nullptr;
  }
};

TEST(EngineModerationTest, WordcloudHideResendsTheRevealOnlyWhileItIsShown) {
  ModerationRig rig;
  // The word given is rot while the answers say Rot: hiding ignores case.
  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::WordcloudHide{6, "rot", true, std::move(r)}; }));
  auto items = rig.drain();
  ASSERT_EQ(kinds(items), (Strings{"all reveal", "state"}));
  const auto& reveal = std::get<RevealMsg>(std::get<EngineOut::ToAll>(items[0].item).msg.body);
  EXPECT_EQ(reveal.sq_id, 6);
  EXPECT_EQ(reveal.chart, RawJson::of(rig.engine.state().chart(6)));
  EXPECT_EQ(reveal.chart.text.find("Rot"), std::string::npos);
  EXPECT_NE(reveal.chart.text.find("Blau"), std::string::npos);

  // Hiding it again is still a success; another open question holds the re-send back.
  rig.engine.state().questions[0].status = QuestionStatus::open;
  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::WordcloudHide{6, "rot", true, std::move(r)}; }));
  EXPECT_EQ(kinds(rig.drain()), (Strings{"state"}));

  EXPECT_EQ(rig.ok([](auto r) { return EngineMsg::WordcloudHide{99, "x", true, std::move(r)}; }),
            std::unexpected(SessionError::UnknownQuestion));
  EXPECT_EQ(rig.ok([](auto r) { return EngineMsg::WordcloudHide{7, "x", true, std::move(r)}; }),
            std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_TRUE(rig.drain().empty());
}

TEST(EngineModerationTest, RemovedDeviceIsToldAndLeavesItsGroup) {
  ModerationRig rig;
  rig.groups();
  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::RemoveParticipant{"b", std::move(r)}; }));
  auto items = rig.drain();
  // The order is checked too: the device hears of its removal first, then comes the presence
  // event, then the group members, and the snapshot closes. c gets a group_info as well, although
  // the members of its own group did not change.
  ASSERT_EQ(kinds(items), (Strings{"to b removed", "left b", "to a group_info", "to c group_info", "state"}));
  EXPECT_EQ(std::get<PresenceEvent>(items[1].item), (PresenceEvent{"b", "Bert", false}));
  EXPECT_EQ(std::get<GroupInfoMsg>(std::get<EngineOut::ToClient>(items[2].item).msg.body).members, Strings{"Anna"});
  EXPECT_TRUE(rig.engine.state().removed_devices.contains("b"));

  // A device already removed, a group's own entry and an id that nobody has all get the same
  // error, and nothing is sent.
  for (const char* id : {"b", "plenum", "group-g", "nobody"}) {
    std::string client = id;
    EXPECT_EQ(rig.ok([&](auto r) { return EngineMsg::RemoveParticipant{client, std::move(r)}; }),
              std::unexpected(SessionError::TransitionNotAllowed))
        << id;
  }
  EXPECT_TRUE(rig.drain().empty());
}

TEST(EngineModerationTest, ExcludingAnAnswerRecordsThenRefreshesResultScoresAndPodium) {
  ModerationRig rig;
  rig.engine.state().podium = PodiumShown{nullptr, true};
  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::ExcludeAnswer{6, "a", true, std::move(r)}; }));
  auto got = kinds(rig.drain());
  // reveal, three scores, the podium to all and to each person, the snapshot
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], "all reveal");
  // Each trio is sorted, so the check does not depend on the order among the three people. The
  // places of the trios are fixed: reveal at 0, scores at 1 to 3, podium at 4, podium_mine at 5 to
  // 7 and state at 8.
  EXPECT_EQ(sorted({got.begin() + 1, got.begin() + 4}), (Strings{"to a score", "to b score", "to c score"}));
  EXPECT_EQ(got[4], "all podium");
  EXPECT_EQ(sorted({got.begin() + 5, got.begin() + 8}),
            (Strings{"to a podium_mine", "to b podium_mine", "to c podium_mine"}));
  EXPECT_EQ(got[8], "state");
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  const auto& x = std::get<StoreWrite::AnswerExcluded>(writes[0].item);
  EXPECT_EQ(x.client_id, "a");
  EXPECT_EQ(x.sq_id, 6);
  EXPECT_TRUE(x.excluded);

  // Unlike hiding a word twice, excluding an answer twice is an error, and it neither sends nor
  // stores anything.
  EXPECT_EQ(rig.ok([](auto r) { return EngineMsg::ExcludeAnswer{6, "a", true, std::move(r)}; }),
            std::unexpected(SessionError::UnknownQuestion));
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.stored().empty());
}

TEST(EngineModerationTest, GradingStoresTheCommentAsGiven) {
  ModerationRig rig;
  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::GradeAnswer{7, "a", 80, " gut ", std::move(r)}; }));
  auto got = kinds(rig.drain());
  EXPECT_EQ(sorted(got), (Strings{"state", "to a score", "to b score", "to c score"}));
  EXPECT_EQ(got.back(), "state");
  // The state keeps the trimmed comment while the record below still has its spaces, so the two
  // can differ by outer white space.
  EXPECT_EQ(rig.engine.state().participants.at("a").grades.at(7).comment, "gut");
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  const auto& g = std::get<StoreWrite::AnswerGraded>(writes[0].item);
  EXPECT_EQ(g.grade, 80u);
  EXPECT_EQ(g.client_id, "a");
  EXPECT_EQ(g.comment, " gut ");
  EXPECT_EQ(g.sq_id, 7);

  // No grade together with a blank comment takes the grade out of the state; a record still goes
  // out, with its grade empty.
  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::GradeAnswer{7, "a", std::nullopt, "  ", std::move(r)}; }));
  EXPECT_FALSE(rig.engine.state().participants.at("a").grades.contains(7));
  writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FALSE(std::get<StoreWrite::AnswerGraded>(writes[0].item).grade);
  rig.drain();

  // 101 is out of range and gives AnswerInvalid. b has no answer to question 7, and that is
  // reported as UnknownQuestion although the question exists.
  EXPECT_EQ(rig.ok([](auto r) { return EngineMsg::GradeAnswer{7, "a", 101, "", std::move(r)}; }),
            std::unexpected(SessionError::AnswerInvalid));
  EXPECT_EQ(rig.ok([](auto r) { return EngineMsg::GradeAnswer{7, "b", 50, "", std::move(r)}; }),
            std::unexpected(SessionError::UnknownQuestion));
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.stored().empty());
}

TEST(EngineModerationTest, ClustersAreStoredAsTheStateHoldsThem) {
  ModerationRig rig;
  const std::string sixty(60, 'n');
  // The limit applies after trimming: 63 characters of which 60 remain are accepted, while 61 are
  // refused below.
  ASSERT_TRUE(rig.ok([&](auto r) { return EngineMsg::ClusterAnswer{7, "a", "  " + sixty + " ", std::move(r)}; }));
  EXPECT_EQ(kinds(rig.drain()), (Strings{"state"}));
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  const auto& c = std::get<StoreWrite::AnswerCluster>(writes[0].item);
  EXPECT_EQ(c.client_id, "a");
  EXPECT_EQ(c.cluster, sixty);
  EXPECT_EQ(c.sq_id, 7);

  EXPECT_EQ(rig.ok([&](auto r) { return EngineMsg::ClusterAnswer{7, "a", sixty + "n", std::move(r)}; }),
            std::unexpected(SessionError::AnswerInvalid));
  EXPECT_EQ(rig.ok([](auto r) { return EngineMsg::ClusterRename{7, "keiner", "neu", std::move(r)}; }),
            std::unexpected(SessionError::UnknownQuestion));
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.stored().empty());

  // The new name is cleaned before it is stored: outer spaces go and the double space inside
  // becomes one. The rename writes a single record here, as a alone is in the cluster.
  ASSERT_TRUE(rig.ok([&](auto r) { return EngineMsg::ClusterRename{7, sixty, " Neu  Name ", std::move(r)}; }));
  EXPECT_EQ(kinds(rig.drain()), (Strings{"state"}));
  writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(std::get<StoreWrite::AnswerCluster>(writes[0].item).cluster, "Neu Name");
}

TEST(EngineModerationTest, IdeaGroups) {
  AnswerRig rig;
  submit(rig, "a", 4, {{"ideas", {"Pause", "Kaffee"}}});
  submit(rig, "b", 4, {{"ideas", {"Licht"}}});
  rig.drain();
  rig.stored();
  // Takes the pending records as pairs of client and parsed cluster. std::get throws on another
  // kind of record, so a call that also wrote an answer would fail the test. Sorting keeps the
  // comparison independent of the order among participants, and an empty cluster becomes JSON
  // null, since parsing an empty string would throw.
  auto cluster_records = [&] {
    std::vector<std::pair<std::string, json>> out;
    for (auto& w : rig.stored()) {
      const auto& c = std::get<StoreWrite::AnswerCluster>(w.item);
      EXPECT_EQ(c.sq_id, 4);
      out.emplace_back(c.client_id, c.cluster.empty() ? json() : json::parse(c.cluster));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using Records = std::vector<std::pair<std::string, json>>;

  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::IdeaGroup{4, "a", 0, "Zeit", std::move(r)}; }));
  EXPECT_EQ(cluster_records(), (Records{{"a", {"Zeit", ""}}}));
  // Keys can name ideas of several participants at once, here a's second and b's first. The call
  // writes one record per participant, and a's stays a whole array: Zeit keeps its place in front
  // of Raum.
  Strings keys{idea_key("a", 4, 1), idea_key("b", 4, 0)};
  ASSERT_TRUE(rig.ok([&](auto r) { return EngineMsg::IdeaGroupByKeys{4, keys, "Raum", std::move(r)}; }));
  EXPECT_EQ(cluster_records(), (Records{{"a", {"Zeit", "Raum"}}, {"b", {"Raum"}}}));
  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::IdeaGroupRename{4, "Raum", "Ort", std::move(r)}; }));
  EXPECT_EQ(cluster_records(), (Records{{"a", {"Zeit", "Ort"}}, {"b", {"Ort"}}}));
  EXPECT_EQ(kinds(rig.drain()), (Strings{"state"})) << "a reader sees the newest snapshot only";

  // The list of group names: adding twice keeps one; removing takes every copy.
  for (const char* name : {"Zeit", "Zeit", "Ort"}) {
    std::string n = name;
    ASSERT_TRUE(rig.ok([&](auto r) { return EngineMsg::IdeaGroupAdd{4, n, std::move(r)}; }));
  }
  auto& list = rig.engine.state().idea_groups.at(4);
  EXPECT_EQ(std::count(list.begin(), list.end(), "Zeit"), 1);
  // IdeaGroupAdd would not make a second Ort, as the count of Zeit shows, so the copy goes in by
  // hand.
  list.push_back("Ort");
  ASSERT_TRUE(rig.ok([](auto r) { return EngineMsg::IdeaGroupRemove{4, "Ort", std::move(r)}; }));
  EXPECT_EQ(rig.engine.state().idea_groups.at(4), Strings{"Zeit"});
  EXPECT_EQ(kinds(rig.drain()), (Strings{"state"}));
  EXPECT_TRUE(rig.stored().empty()) << "the answers keep the removed group";

  // The calls run while the array is built, before the loop starts, so the two checks at the end
  // cover all of them together. c gave no ideas to question 4, and question 5 never got a list of
  // names.
  struct Refusal {
    const char* what;
    std::expected<void, SessionError> got;
    SessionError want;
  } refusals[] = {
      {"remove unknown name", rig.ok([](auto r) { return EngineMsg::IdeaGroupRemove{4, "Ort", std::move(r)}; }),
       SessionError::UnknownQuestion},
      {"remove without list", rig.ok([](auto r) { return EngineMsg::IdeaGroupRemove{5, "Zeit", std::move(r)}; }),
       SessionError::UnknownQuestion},
      {"add blank", rig.ok([](auto r) { return EngineMsg::IdeaGroupAdd{4, "   ", std::move(r)}; }),
       SessionError::AnswerInvalid},
      {"add to unknown question", rig.ok([](auto r) { return EngineMsg::IdeaGroupAdd{99, "X", std::move(r)}; }),
       SessionError::UnknownQuestion},
      {"rename unknown", rig.ok([](auto r) { return EngineMsg::IdeaGroupRename{4, "Nie", "X", std::move(r)}; }),
       SessionError::UnknownQuestion},
      {"idea of nobody", rig.ok([](auto r) { return EngineMsg::IdeaGroup{4, "c", 0, "X", std::move(r)}; }),
       SessionError::UnknownQuestion},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.got, std::unexpected(r.want)) << r.what;
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.stored().empty());
}

}  // namespace
}  // namespace hw::session
