/*
 * Pins the exact text of the frames sent to clients, as ServerMsg::to_json() writes them.
 * goldens() pairs sample messages with their expected text, and one test walks the list and checks
 * that it covers every alternative of the message body. The text is compared as a string, so key
 * order and the choice between a missing key and a null both count. Further tests cover escaping,
 * broken UTF-8 and the to_value() forms, which are compared as parsed JSON and so ignore key
 * order.
 */
#include "session/protocol.hpp"

#include <gtest/gtest.h>

namespace hw::session {
using M = ServerMsg;

namespace {

// The text goes into the frame as it stands, so it must already be valid JSON: a string needs its
// own quotes, as in raw(R"("weil")").
RawJson raw(std::string text) { return RawJson{std::move(text)}; }

// Must stay in step with kQuestion, which is the text of exactly this value and is built into
// several larger frames below.
QuestionOpen question_open() {
  QuestionOpen q;
  q.sq_id = 7;
  q.qtype = "mc_single";
  q.title = "Frage";
  q.body_md = "Wähle **eine**";
  q.options = raw(R"({"choices":[{"id":"a","text_md":"A"}]})");
  q.round = 1;
  q.server_now_ms = 1700000000000;
  q.lang = "de";
  return q;
}

// An unset deadline is written as null, while an unset deadline_lock, closed or i18n leaves no key
// at all.
constexpr std::string_view kQuestion =
    R"({"sq_id":7,"qtype":"mc_single","title":"Frage","body_md":"Wähle **eine**","options":{"choices":[{"id":"a","text_md":"A"}]},"round":1,"deadline_ms":null,"server_now_ms":1700000000000,"lang":"de"})";

RevealMsg reveal() {
  RevealMsg r;
  r.sq_id = 7;
  r.solution_md = "A";
  r.chart = raw(R"({"counts":[3]})");
  return r;
}

constexpr std::string_view kReveal = R"({"sq_id":7,"solution_md":"A","chart":{"counts":[3]}})";

struct Golden {
  ServerMsg msg;
  std::string expected;
};

// Joins up to three pieces, so that kQuestion and kReveal can be set into longer literals; calls
// are nested where more are needed.
std::string s(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  return std::string(a).append(b).append(c);
}

// One entry per message form, with extra entries where a field has more than one shape. A new
// alternative in the message body needs an entry here, or the count in GoldenTextOfEveryKind no
// longer matches.
std::vector<Golden> goldens() {
  std::vector<Golden> g;
  // 1 state: the smallest view and a full one.
  StateMsg lean;
  // With nothing else set, active and group are still written as null and answered as an empty
  // list, while the other unset parts leave no key.
  lean.label = "Anna";
  lean.phase = "running";
  lean.server_now_ms = 5;
  lean.lang = "de";
  g.push_back({lean,
               R"({"v":2,"t":"state","d":{"label":"Anna","phase":"running","active":null,"answered":[],"discussion":false,"server_now_ms":5,"lang":"de","group":null}})"});
  // Starts as a copy of lean, so label, phase, clock and language carry over into the full text.
  StateMsg full = lean;
  full.active = question_open();
  UnitOpen unit;
  unit.complex_id = 3;
  unit.title = "Block";
  full.active_unit = unit;
  full.answered = {1, -2};
  full.discussion = true;
  full.reveal = reveal();
  full.reveals = {reveal()};
  full.free_groups = FreeGroupsMsg{true, {{"A", {"Anna"}}}, std::string("A")};
  full.my_code = "K123";
  full.group = GroupInfoMsg{2, 3, "Gruppe A", {"Anna", "Ben"}};
  // The empty name at the end leaves out "by"; the group_answer entry further down sets Ben and
  // gets the key. The empty text of the files entry is left out in the same way.
  full.group_answers = {GroupAnswerMsg{7, raw("[1]"), ""}};
  full.files = {FilesMsg{1, "", {}}};
  full.qa = raw(R"({"enabled":true})");
  full.tempo = raw(R"({"enabled":false})");
  full.review = true;
  full.score = raw(R"({"graded":1,"right":1,"verdicts":{}})");
  full.podium = raw("[]");
  full.podium_mine = raw("{}");
  full.run = 9;
  g.push_back({full,
               s(R"({"v":2,"t":"state","d":{"label":"Anna","phase":"running","active":)", kQuestion,
                 s(R"(,"active_unit":{"complex_id":3,"title":"Block","preamble_md":"","questions":[],"deadline_ms":null,"server_now_ms":0},"answered":[1,-2],"discussion":true,"server_now_ms":5,"reveal":)",
                   kReveal,
                   s(",\"reveals\":[", kReveal,
                     R"(],"free_groups":{"open":true,"groups":[{"letter":"A","members":["Anna"]}],"mine":"A"},"lang":"de","my_code":"K123","group":{"round":2,"rounds_total":3,"group_name":"Gruppe A","members":["Anna","Ben"]},"group_answers":[{"sq_id":7,"payload":[1]}],"files":[{"id":1,"files":[]}],"qa":{"enabled":true},"tempo":{"enabled":false},"review":true,"score":{"graded":1,"right":1,"verdicts":{}},"podium":[],"podium_mine":{},"run":9}})")))});
  // 2 question_open: with every optional key present.
  QuestionOpen q = question_open();
  // These keys do not go to the end of the text: deadline_lock is written right after deadline_ms,
  // and closed before lang.
  q.deadline_ms = 1700000060000;
  q.deadline_lock = true;
  q.closed = true;
  q.i18n = raw(R"({"en":{"title":"Question"}})");
  g.push_back({q,
               R"({"v":2,"t":"question_open","d":{"sq_id":7,"qtype":"mc_single","title":"Frage","body_md":"Wähle **eine**","options":{"choices":[{"id":"a","text_md":"A"}]},"round":1,"deadline_ms":1700000060000,"deadline_lock":true,"server_now_ms":1700000000000,"closed":true,"lang":"de","i18n":{"en":{"title":"Question"}}}})"});
  g.push_back({M::AnswerAck{"a1"}, R"({"v":2,"t":"answer_ack","d":{"submit_id":"a1"}})"});
  g.push_back({M::QuestionClose{-4, true}, R"({"v":2,"t":"question_close","d":{"sq_id":-4,"discussion":true}})"});
  g.push_back({M::QuestionLang{"en"}, R"({"v":2,"t":"question_lang","d":{"lang":"en"}})"});
  // Here a false deadline_lock is written out, unlike in question_open and unit_open, where false
  // leaves no key.
  g.push_back({M::Deadline{std::nullopt, false, 10},
               R"({"v":2,"t":"deadline","d":{"deadline_ms":null,"deadline_lock":false,"server_now_ms":10}})"});
  // The largest 64-bit unsigned value must keep all its digits; passed through a double it would
  // come out rounded.
  g.push_back({M::Deadline{18446744073709551615ull, true, 10},
               R"({"v":2,"t":"deadline","d":{"deadline_ms":18446744073709551615,"deadline_lock":true,"server_now_ms":10}})"});
  RevealMsg r = reveal();
  r.i18n = raw("{}");
  r.explain = raw(R"("weil")");
  g.push_back({r, R"({"v":2,"t":"reveal","d":{"sq_id":7,"solution_md":"A","chart":{"counts":[3]},"i18n":{},"explain":"weil"}})"});
  UnitOpen u;
  u.complex_id = 3;
  u.title = "Block";
  u.preamble_md = "Lies";
  u.i18n = raw("{}");
  u.questions = {question_open()};
  u.deadline_ms = 99;
  u.deadline_lock = true;
  u.server_now_ms = 50;
  u.closed = true;
  g.push_back({u, s(R"({"v":2,"t":"unit_open","d":{"complex_id":3,"title":"Block","preamble_md":"Lies","i18n":{},"questions":[)",
                    kQuestion, R"(],"deadline_ms":99,"deadline_lock":true,"server_now_ms":50,"closed":true}})")});
  g.push_back({M::UnitClose{3}, R"({"v":2,"t":"unit_close","d":{"complex_id":3}})"});
  // A message without fields has no "d" key at all, not an empty object.
  g.push_back({M::SessionSuspended{}, R"({"v":2,"t":"session_suspended"})"});
  g.push_back({M::Replaced{}, R"({"v":2,"t":"replaced"})"});
  g.push_back({M::Removed{}, R"({"v":2,"t":"removed"})"});
  g.push_back({M::UploadRejected{7, "failed"}, R"({"v":2,"t":"upload_rejected","d":{"sq_id":7,"reason":"failed"}})"});
  g.push_back({M::SessionEnd{}, R"({"v":2,"t":"session_end"})"});
  g.push_back({FollowupMsg{14, {FollowupItem{question_open(), reveal()}}},
               s(R"({"v":2,"t":"followup","d":{"days":14,"items":[{"q":)", kQuestion, s(",\"r\":", kReveal, "}]}}")) });
  g.push_back({GroupInfoMsg{1, 2, "Rot", {}}, R"({"v":2,"t":"group_info","d":{"round":1,"rounds_total":2,"group_name":"Rot","members":[]}})"});
  // With no group of one's own, "mine" is left out, while the empty group list stays as [].
  g.push_back({FreeGroupsMsg{false, {}, std::nullopt}, R"({"v":2,"t":"free_groups","d":{"open":false,"groups":[]}})"});
  g.push_back({FilesMsg{2, "Folien", {FileItem{"datei/ab.pdf", "a.pdf", "application/pdf", 2048}}},
               R"({"v":2,"t":"files","d":{"id":2,"text":"Folien","files":[{"path":"datei/ab.pdf","name":"a.pdf","mime":"application/pdf","size":2048}]}})"});
  g.push_back({GroupAnswerMsg{7, raw("null"), "Ben"}, R"({"v":2,"t":"group_answer","d":{"sq_id":7,"payload":null,"by":"Ben"}})"});
  g.push_back({M::Picked{}, R"({"v":2,"t":"picked"})"});
  g.push_back({M::Dismiss{}, R"({"v":2,"t":"dismiss"})"});
  g.push_back({M::Ping{}, R"({"v":2,"t":"ping"})"});
  // sq_id and submit_id are optional, and a missing one leaves no key; the next entry sets both.
  g.push_back({ServerErrorMsg{"version", "Bitte Seite neu laden", std::nullopt, std::nullopt},
               R"({"v":2,"t":"error","d":{"code":"version","message":"Bitte Seite neu laden"}})"});
  g.push_back({ServerErrorMsg{"answer_rejected", "nein", 7, std::string("s1")},
               R"({"v":2,"t":"error","d":{"code":"answer_rejected","message":"nein","sq_id":7,"submit_id":"s1"}})"});
  g.push_back({MetaMsg{"named", {{12, "Anna"}}, true, false},
               R"({"v":2,"t":"meta","d":{"mode":"named","participants":[{"id":12,"name":"Anna"}],"allow_guests":true,"codes":false}})"});
  g.push_back({M::Review{false}, R"({"v":2,"t":"review","d":{"on":false}})"});
  // An unset "correct" is written as null rather than left out, so a reader can tell it from
  // false. The graded count is the largest 32-bit unsigned value and must not turn negative.
  g.push_back({ScoreMsg{7, std::nullopt, 0, 4294967295u}, R"({"v":2,"t":"score","d":{"sq_id":7,"correct":null,"right":0,"graded":4294967295}})"});
  g.push_back({ScoreMsg{7, true, 1, 1}, R"({"v":2,"t":"score","d":{"sq_id":7,"correct":true,"right":1,"graded":1}})"});
  // The raw value is itself the "d" part, so a null podium gives "d":null, which differs from the
  // frames that have no "d".
  g.push_back({M::Podium{RawJson::null()}, R"({"v":2,"t":"podium","d":null})"});
  g.push_back({M::PodiumMine{raw(R"({"place":1})")}, R"({"v":2,"t":"podium_mine","d":{"place":1}})"});
  g.push_back({M::Qa{raw(R"({"items":[]})")}, R"({"v":2,"t":"qa","d":{"items":[]}})"});
  g.push_back({M::Tempo{raw(R"({"enabled":true,"mine":"ok"})")}, R"({"v":2,"t":"tempo","d":{"enabled":true,"mine":"ok"}})"});
  g.push_back({M::QaMine{raw(R"({"own":[]})")}, R"({"v":2,"t":"qa_mine","d":{"own":[]}})"});
  // Both an unset id and an empty reason leave no key, whereas a false "pending" is still written.
  g.push_back({QaReplyMsg{false, std::nullopt, false, ""}, R"({"v":2,"t":"qa_reply","d":{"ok":false,"pending":false}})"});
  g.push_back({QaReplyMsg{true, 4, true, "qa_too_fast"}, R"({"v":2,"t":"qa_reply","d":{"ok":true,"id":4,"pending":true,"reason":"qa_too_fast"}})"});
  g.push_back({FernZugangMsg{true, std::string("tok"), std::nullopt}, R"({"v":2,"t":"fern_zugang","d":{"ok":true,"token":"tok"}})"});
  g.push_back({FernZugangMsg{false, std::nullopt, std::string("falsch")}, R"({"v":2,"t":"fern_zugang","d":{"ok":false,"fehler":"falsch"}})"});
  // Unlike qa, tempo and podium, the raw value here is wrapped under a "stand" key instead of
  // being "d" itself.
  g.push_back({M::FernStand{raw(R"({"frage":1})")}, R"({"v":2,"t":"fern_stand","d":{"stand":{"frage":1}}})"});
  return g;
}

}  // namespace

TEST(ServerMsg, GoldenTextOfEveryKind) {
  std::set<std::size_t> kinds;
  for (const auto& [msg, expected] : goldens()) {
    EXPECT_EQ(msg.to_json(), expected) << msg.tag();
    kinds.insert(msg.body.index());
    // Every text is well-formed JSON.
    EXPECT_TRUE(nlohmann::json::accept(msg.to_json())) << msg.tag();
  }
  // Indexes are collected in a set, so several samples of one kind count once; equality means that
  // each alternative has at least one sample.
  EXPECT_EQ(kinds.size(), std::variant_size_v<ServerMsg::Body>);
}

TEST(ServerMsg, PingIsEighteenCharacters) {
  EXPECT_EQ(ServerMsg(M::Ping{}).to_json(), R"({"v":2,"t":"ping"})");
  EXPECT_EQ(ServerMsg(M::Ping{}).to_json().size(), 18u);
}

TEST(ServerMsg, TextEscapes) {
  const std::string text = "a\"b\\c\nd\x1f" "e\x01\b\t\f\r/ü€";
  EXPECT_EQ(ServerMsg(M::AnswerAck{text}).to_json(),
            R"({"v":2,"t":"answer_ack","d":{"submit_id":"a\"b\\c\nd\u001fe\u0001\b\t\f\r/ü€"}})");
  EXPECT_EQ(nlohmann::json::parse(ServerMsg(M::AnswerAck{text}).to_json())["d"]["submit_id"], text);
}

// A text from the store that is not UTF-8 would make the frame no text at all (the
// phone's browser drops the connection): its broken bytes go out as U+FFFD.
TEST(ServerMsg, BrokenUtf8GoesOutReplaced) {
  QuestionOpen q = question_open();
  // C3 opens a two-byte character, but "a" cannot continue it. Only the one broken byte is
  // replaced, and the "a" after it must survive. The literals are split because "a" is also a hex
  // digit.
  q.title = "Fr\xC3" "age";
  const auto text = ServerMsg(q).to_json();
  EXPECT_NE(text.find("\"title\":\"Fr\xEF\xBF\xBD" "age\""), std::string::npos) << text;
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(ServerMsg, ValuesForTheCockpitMatchTheWire) {
  const QuestionOpen q = question_open();
  EXPECT_EQ(q.to_value(), nlohmann::json::parse(kQuestion));
  EXPECT_FALSE(q.to_value().contains("deadline_lock"));
  // No open unit gives a JSON null, not an empty object.
  EXPECT_TRUE(UnitOpen::to_value(std::nullopt).is_null());
  UnitOpen u;
  u.questions = {q};
  EXPECT_EQ(UnitOpen::to_value(u)["questions"][0], nlohmann::json::parse(kQuestion));
}

TEST(ServerMsg, RawJsonOfAValueIsCompact) {
  const auto v = nlohmann::json::parse(R"({"b": [1, 2.0, "x"], "a": null})");
  // Keys come out sorted and blanks go, but 2.0 must stay a float and not shrink to 2.
  EXPECT_EQ(RawJson::of(v).text, R"({"a":null,"b":[1,2.0,"x"]})");
  EXPECT_TRUE(RawJson::of(nullptr).is_null());
}

}  // namespace hw::session
