/*
 * Checks how a participant's JSON text frame becomes a typed message, or is refused. Two tables
 * cover the limits of the decoder: one lists frames that must decode, with their tag and version,
 * the other frames that must fail. The remaining tests take decoded messages apart to pin field
 * values, what absent or null fields become, and the byte-based entry used for relayed frames.
 * Nothing is shared between the tests except the builder for deeply nested payloads, which both
 * tables use to meet the depth limit from either side.
 */
#include "session/protocol.hpp"

#include <gtest/gtest.h>

namespace hw::session {
using C = ClientMsg;

namespace {

// With the frame and `d` counted, 125 gives 127 levels, which still decodes, and 126 gives 128,
// which is refused. `levels` must not be negative, since it becomes a string length.
std::string nested(int levels) {
  // `levels` nested arrays inside the payload; the frame and `d` add two levels.
  return R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}}";
}

}  // namespace

TEST(ClientMsg, FramesThatDecode) {
  struct Case {
    std::string frame;
    std::string_view tag;
    // A row names its version only where it differs from 2.
    std::uint32_t v = 2;
  };
  // The rows fix what the decoder tolerates: keys in any order, unknown keys beside the known
  // ones, blanks around the object, and a null `d` for a message without content. Versions cover
  // the whole unsigned 32-bit range, 0 and 4294967295 included, so refusing an unsupported version
  // is not the decoder's job.
  const Case cases[] = {
      {R"({"v":2,"t":"pong"})", "pong"},
      {R"({"t":"pong","v":2})", "pong"},
      {R"({"v":2,"t":"pong","d":null})", "pong"},
      {R"(  {"v":7,"t":"meta_request"})", "meta_request", 7},
      {R"({"v":0,"t":"group_create","x":{"y":[1,2]}})", "group_create", 0},
      {R"({"v":4294967295,"t":"group_leave"})", "group_leave", 4294967295u},
      {R"({"d":{"letter":"B"},"v":2,"t":"group_join"})", "group_join"},
      {"{\"v\":2,\"t\":\"pong\"}\n", "pong"},
      {R"({"v":2,"t":"tempo","d":{"value":""}})", "tempo"},
      {R"({"v":2,"t":"qa_vote","d":{"id":4294967295,"up":false}})", "qa_vote"},
      {R"({"v":2,"t":"qa_down","d":{"id":0,"down":true}})", "qa_down"},
      {R"({"v":2,"t":"fern_anmelden","d":{}})", "fern_anmelden"},
      {R"({"v":2,"t":"fern_stand","d":{"t":"tok"}})", "fern_stand"},
      {R"({"v":2,"t":"fern_taste","d":{}})", "fern_taste"},
      {R"({"v":2,"t":"qa_ask","d":{"text":"Frage?","reach":null,"file":null}})", "qa_ask"},
      {R"({"v":2,"t":"answer_submit","d":{"sq_id":-5,"submit_id":"s","payload":null,"client_time_taken_s":null}})", "answer_submit"},
      {nested(125), "answer_submit"},
  };
  for (const auto& c : cases) {
    auto env = Envelope::from_ws_json(c.frame);
    // The assertion ends the test at the first refused frame, because the lines below read through
    // `env`, which then holds only an error.
    ASSERT_TRUE(env) << c.frame << " -> " << env.error().message();
    EXPECT_EQ(env->msg.tag(), c.tag) << c.frame;
    EXPECT_EQ(env->v, c.v) << c.frame;
  }
}

TEST(ClientMsg, FramesThatFail) {
  struct Case {
    std::string frame;
    const char* why;
  };
  // Many rows sit one step beyond a frame that decodes: version 4294967296 is one above the
  // largest accepted, and `sq_id` 9223372036854775808 one above the largest signed 64-bit number.
  // Numbers must be written as integers, so 2.0 and 2e0 fail although their value is whole. A
  // repeated key fails even when both values agree.
  const Case cases[] = {
      {R"({"t":"pong"})", "no version"},
      {R"({"v":"2","t":"pong"})", "version as text"},
      {R"({"v":2.0,"t":"pong"})", "version with a fraction"},
      {R"({"v":2e0,"t":"pong"})", "version with an exponent"},
      {R"({"v":-1,"t":"pong"})", "negative version"},
      {R"({"v":4294967296,"t":"pong"})", "version above u32"},
      {R"({"v":null,"t":"pong"})", "null version"},
      {R"({"v":2,"v":2,"t":"pong"})", "two versions"},
      {R"({"v":2,"t":"pong","t":"pong"})", "two tags"},
      {R"({"v":2,"t":"pong","d":null,"d":null})", "two contents"},
      {R"({"v":2,"t":"Pong"})", "tags are exact"},
      {R"({"v":2,"t":"qa-vote","d":{"id":1,"up":true}})", "underscore matters"},
      {R"({"v":2,"t":5})", "tag not a text"},
      {R"({"v":2,"d":null})", "content without tag"},
      {R"({"v":2})", "neither tag nor content"},
      {R"({"v":2,"t":"pong","d":{}})", "content for a message without content"},
      {R"({"v":2,"t":"join"})", "join needs content"},
      {R"({"v":2,"t":"join","d":null})", "null content of a record"},
      {R"({"v":2,"t":"group_join","d":["B"]})", "content as array"},
      {R"({"v":2,"t":"join","d":{"client_id":"c"}})", "join without session_code"},
      {R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"1","resume":null}})", "resume null"},
      {R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"1","caps":null}})", "caps null"},
      {R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"1","caps":["a",1]}})", "caps with a number"},
      {R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"1","participant_id":1.5}})", "participant id float"},
      {R"({"v":2,"t":"join","d":{"client_id":"c","client_id":"d","session_code":"1"}})", "field given twice"},
      {R"({"v":2,"t":"join","d":{"client_id":null,"session_code":"1"}})", "null is not a text"},
      {R"({"v":2,"t":"answer_submit","d":{"sq_id":5.0,"submit_id":"s","payload":1}})", "sq_id with a fraction"},
      {R"({"v":2,"t":"answer_submit","d":{"sq_id":9223372036854775808,"submit_id":"s","payload":1}})", "sq_id above i64"},
      {R"({"v":2,"t":"answer_submit","d":{"sq_id":5,"submit_id":"s"}})", "no payload"},
      {R"({"v":2,"t":"answer_submit","d":{"sq_id":5,"submit_id":"s","payload":1,"client_time_taken_s":"3"}})", "time as text"},
      {R"({"v":2,"t":"qa_vote","d":{"id":-1,"up":true}})", "negative entry id"},
      {R"({"v":2,"t":"qa_vote","d":{"id":4294967296,"up":true}})", "entry id above u32"},
      {R"({"v":2,"t":"qa_vote","d":{"id":1}})", "no up"},
      {R"({"v":2,"t":"qa_vote","d":{"id":1,"up":1}})", "up as number"},
      {R"({"v":2,"t":"qa_ask","d":{"text":"x","reach":"everyone"}})", "unknown reach"},
      {R"({"v":2,"t":"qa_ask","d":{"text":"x","reach":"All"}})", "reach is lower-case"},
      {R"({"v":2,"t":"qa_ask","d":{"reach":"all"}})", "no text"},
      {R"({"v":2,"t":"tempo","d":{}})", "tempo needs a value"},
      {R"({"v":2,"t":"fern_taste","d":{"taste":3}})", "key as number"},
      {R"({"v":2,"t":"pong"} x)", "text after the value"},
      {R"({"v":2,"t":"pong"}{})", "a second value"},
      {R"([{"v":2,"t":"pong"}])", "not an object"},
      {R"("pong")", "not an object"},
      {R"({"v":2,"t":"pong")", "unterminated"},
      {"", "empty"},
      {nested(126), "depth 128"},
      {"{\"v\":2,\"t\":\"join\",\"d\":{\"client_id\":\"c\xff\",\"session_code\":\"1\"}}", "invalid UTF-8 in a text"},
  };
  for (const auto& c : cases) {
    // Only the refusal is checked, not its reason; `why` is just printed. A new row should
    // therefore have a single mistake, or it may fail for another cause than the one it names.
    EXPECT_FALSE(Envelope::from_ws_json(c.frame)) << c.why << ": " << c.frame;
  }
}

TEST(ClientMsg, JoinFieldsAndDefaults) {
  // The null name and the unknown `x` must both be accepted. Null is not allowed everywhere,
  // though: the failing frames include a null `resume` and a null `caps`, which may only be left
  // out.
  auto env = Envelope::from_ws_json(
      R"({"v":2,"t":"join","d":{"client_id":"c1","session_code":"123456","name":null,"x":[{"y":1}]}})");
  ASSERT_TRUE(env) << env.error().message();
  const auto* j = env->msg.get<C::Join>();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->client_id, "c1");
  EXPECT_EQ(j->session_code, "123456");
  EXPECT_FALSE(j->name);
  EXPECT_FALSE(j->participant_id);
  EXPECT_FALSE(j->resume);
  EXPECT_FALSE(j->rejoin_code);
  EXPECT_FALSE(j->matrikel);
  EXPECT_TRUE(j->caps.empty());

  // Every field is set here, in another order than above, and the line break inside the raw string
  // is plain JSON whitespace between two keys.
  env = Envelope::from_ws_json(
      R"({"v":1,"t":"join","d":{"caps":["media_table","app_1_17"],"matrikel":"4711","rejoin_code":"K001","resume":true,
          "participant_id":-3,"name":"Anna Ärger","session_code":"1","client_id":"c2"}})");
  ASSERT_TRUE(env) << env.error().message();
  // Fetched anew because `env` now holds another message; the earlier pointer belonged to the one
  // just replaced.
  j = env->msg.get<C::Join>();
  EXPECT_EQ(env->v, 1u);
  EXPECT_EQ(j->name, "Anna Ärger");
  EXPECT_EQ(j->participant_id, -3);
  EXPECT_TRUE(j->resume);
  EXPECT_EQ(j->rejoin_code, "K001");
  EXPECT_EQ(j->matrikel, "4711");
  EXPECT_EQ(j->caps, (std::vector<std::string>{"media_table", "app_1_17"}));
}

TEST(ClientMsg, RecordContents) {
  auto a = Envelope::from_ws_json(
      R"({"v":2,"t":"answer_submit","d":{"sq_id":9223372036854775807,"submit_id":"s1","payload":{"b":[1,2.5,"x"],"a":null},"client_time_taken_s":3}})");
  ASSERT_TRUE(a) << a.error().message();
  const auto* sub = a->msg.get<C::AnswerSubmit>();
  EXPECT_EQ(sub->sq_id, INT64_MAX);
  // Compared as JSON values, so the different order of `a` and `b` on the two sides does not
  // matter.
  EXPECT_EQ(sub->payload, nlohmann::json::parse(R"({"a":null,"b":[1,2.5,"x"]})"));
  // The frame carries the integer 3, which is accepted for a field read as a floating-point
  // number.
  EXPECT_EQ(sub->client_time_taken_s, 3.0);
  a = Envelope::from_ws_json(R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":null}})");
  ASSERT_TRUE(a);
  // An explicit null is a valid payload and stays a JSON null, whereas a frame with no `payload`
  // key at all is refused.
  EXPECT_TRUE(a->msg.get<C::AnswerSubmit>()->payload.is_null());
  EXPECT_FALSE(a->msg.get<C::AnswerSubmit>()->client_time_taken_s);

  auto q = Envelope::from_ws_json(R"({"v":2,"t":"qa_ask","d":{"text":"Wie?","reach":"group","file":{"ref":"r"}}})");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->msg.get<C::QaAsk>()->reach, QaReach::group);
  EXPECT_EQ(q->msg.get<C::QaAsk>()->file, nlohmann::json({{"ref", "r"}}));
  q = Envelope::from_ws_json(R"({"v":2,"t":"qa_ask","d":{"text":"Wie?"}})");
  // Leaving out `reach` and `file` leaves both unset; no default reach is filled in by the
  // decoder.
  EXPECT_FALSE(q->msg.get<C::QaAsk>()->reach);
  EXPECT_FALSE(q->msg.get<C::QaAsk>()->file);

  auto t = Envelope::from_ws_json(R"({"v":2,"t":"fern_taste","d":{}})");
  ASSERT_TRUE(t);
  // Missing texts become empty here instead of failing the frame, unlike `tempo`, whose `value` is
  // required.
  EXPECT_EQ(t->msg.get<C::FernTaste>()->t, "");
  EXPECT_EQ(t->msg.get<C::FernTaste>()->taste, "");
  auto v = Envelope::from_ws_json(R"({"v":2,"t":"qa_down","d":{"down":true,"id":12}})");
  EXPECT_EQ(v->msg.get<C::QaDown>()->id, 12u);
  EXPECT_TRUE(v->msg.get<C::QaDown>()->down);
}

TEST(ClientMsg, RelayBytes) {
  const std::string good = R"({"v":2,"t":"group_join","d":{"letter":"Ä"}})";
  // This entry takes a pointer and a length in bytes, so the two-byte "Ä" counts twice in the
  // size.
  auto env = Envelope::from_relay_json({reinterpret_cast<const std::uint8_t*>(good.data()), good.size()});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->msg.get<C::GroupJoin>()->letter, "Ä");
  // Three byte sequences must be refused: c3 opens a two-byte character but 28 cannot continue it,
  // ed a0 80 encodes the surrogate U+D800, which UTF-8 forbids, and ef bb bf is a byte order mark
  // before an otherwise valid frame.
  for (std::string bad : {std::string(R"({"v":2,"t":"group_join","d":{"letter":")") + "\xc3\x28" + "\"}}",
                          std::string(R"({"v":2,"t":"group_join","d":{"letter":")") + "\xed\xa0\x80" + "\"}}",
                          std::string("\xef\xbb\xbf") + R"({"v":2,"t":"pong"})"}) {
    EXPECT_FALSE(Envelope::from_relay_json({reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()})) << bad;
  }
}

}  // namespace hw::session
