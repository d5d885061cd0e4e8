// The pure parts of the server: the route table, first-frame checks and the
// engine request each message becomes.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/frames.hpp"
#include "server/routes.hpp"
#include "session/engine/device_request.hpp"

namespace hw::server {
namespace {

using session::EngineMsg;
using session::engine_request;

// Checks the functions that turn raw text into decisions without opening a socket: a method and
// target into a route, a first frame into a join or a refusal, a decoded message into an engine
// request, and an engine event into the message one client gets. Several tests are tables of
// inputs with their expected result, so a new case is usually a new row. The tests share no state,
// but the MessageText test carries one object through its rows, so there the order of the rows
// matters.
TEST(RoutesTest, EachPathReachesItsRouteOrTheRightRefusal) {
  struct Case {
    std::string method;
    std::string target;
    Route route;
    std::string param;
  };
  // The path is split before it is decoded: "/media/a/b" has one segment too many and is not
  // found, while "/media/..%2Fx" is one segment and reaches the media route as "../x". Whoever
  // handles the parameter must therefore check it for slashes itself.
  const std::vector<Case> cases = {
      {"GET", "/", Route::root, ""},
      {"GET", "/j/123456", Route::join_page, "123456"},
      {"GET", "/j/12%2034", Route::join_page, "12 34"},
      {"GET", "/j/", Route::not_found, ""},
      {"GET", "/j/1/2", Route::not_found, ""},
      {"GET", "/meta?code=1", Route::meta, ""},
      {"GET", "/a/assets/index-1.js", Route::asset, "assets/index-1.js"},
      {"GET", "/a/", Route::not_found, ""},
      {"GET", "/media/abc.png", Route::media, "abc.png"},
      {"GET", "/media/a/b", Route::not_found, ""},
      {"GET", "/media/..%2Fx", Route::media, "../x"},
      {"GET", "/ws", Route::ws, ""},
      {"GET", "/fernbedienung", Route::fern_page, ""},
      {"POST", "/fernbedienung/anmelden", Route::fern_login, ""},
      {"POST", "/fernbedienung/stand", Route::fern_state, ""},
      {"POST", "/fernbedienung/taste", Route::fern_key, ""},
      {"POST", "/upload/123456", Route::upload, "123456"},
      {"POST", "/ws", Route::wrong_method, ""},
      {"HEAD", "/", Route::wrong_method, ""},
      {"GET", "/upload/123456", Route::wrong_method, ""},
      {"GET", "/fernbedienung/taste", Route::wrong_method, ""},
      {"GET", "/nowhere", Route::not_found, ""},
      {"GET", "/meta/", Route::not_found, ""},
      {"GET", "//", Route::not_found, ""},
      {"GET", "", Route::not_found, ""},
  };
  for (const auto& c : cases) {
    const Routed r = route(c.method, c.target);
    EXPECT_EQ(r.route, c.route) << c.method << " " << c.target;
    EXPECT_EQ(r.param, c.param) << c.target;
  }
  // With wrong_method the result also names the method the path does take, which the server sends
  // as the Allow header.
  EXPECT_EQ(route("POST", "/ws").allow, "GET");
  EXPECT_EQ(route("GET", "/upload/1").allow, "POST");
}

TEST(RoutesTest, PercentDecodingAndQueries) {
  EXPECT_EQ(percent_decode("a%20b%2fc%2Fd"), "a b/c/d");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // A broken escape stays as it is: "zz" is not hex and "%4" lacks its second digit.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  // A plus stays a plus; the form encoding that reads it as a blank does not apply here.
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(query_value("x=1&code=12%203", "code"), "12 3");
  // Names are compared whole, so "codex" does not answer for "code". A name without "=" gives the
  // same empty string as a missing one, and the caller cannot tell them apart.
  EXPECT_EQ(query_value("codex=1&code", "code"), "");
  EXPECT_EQ(query_value("", "code"), "");
}

TEST(FramesTest, FirstFrameVerdicts) {
  // The shortest length taken: the table below drops one character and expects a refusal.
  const std::string id = "abcdefghijklmnopqrstuv";  // 22 characters
  auto join = [&](int v, const std::string& client) {
    return R"({"v":)" + std::to_string(v) + R"(,"t":"join","d":{"client_id":")" + client +
           R"(","session_code":"1","caps":["app_1_17"]}})";
  };
  struct Case {
    std::string frame;
    std::optional<Refusal> refusal;  // none: a join
  };
  // The rows fix the order of the checks. A version 3 pong is refused for its version, not for
  // being no join. The last row has a client id that is too short but also lacks the session code,
  // and gets the plain refusal, so the shape is checked before the id.
  const std::vector<Case> cases = {
      {join(2, id), std::nullopt},
      {join(1, id), std::nullopt},
      {join(3, id), refusal_version()},
      {join(0, id), refusal_version()},
      {R"({"v":2,"t":"pong"})", refusal_join_first()},
      {R"({"v":3,"t":"pong"})", refusal_version()},
      {join(2, id.substr(1)), refusal_client_id()},
      {join(2, id + "+"), refusal_client_id()},
      {join(2, std::string(129, 'a')), refusal_client_id()},
      {"", Refusal{}},
      {"[]", Refusal{}},
      {R"({"v":2,"t":"join","d":{"client_id":"x"}})", Refusal{}},
  };
  for (const auto& c : cases) {
    auto v = read_first_frame(c.frame);
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<Refusal>(v)) << c.frame;
      EXPECT_EQ(std::get<Refusal>(v), *c.refusal) << c.frame;
    } else {
      ASSERT_TRUE(std::holds_alternative<session::ClientMsg::Join>(v)) << c.frame;
      EXPECT_EQ(std::get<session::ClientMsg::Join>(v).caps, std::vector<std::string>{"app_1_17"});
    }
  }
  // Two spellings pass: 32 hex digits, and 24 characters ending in the underscore of URL-safe
  // base64.
  EXPECT_TRUE(valid_client_id("0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(valid_client_id("Zm9vYmFyLWJhei1xdXV4LTE_"));
}

// Messages of each size arrive in pieces of any size, whole and in order, one after
// another on the same reader; a large one gives its room back once it is dealt with,
// while the room of ordinary ones stays for the next. Likewise the text messages are
// written from.
TEST(FramesTest, MessageTextGathersPiecesAndKeepsLittleRoom) {
  constexpr std::size_t kKept = 4096;
  MessageText in(kKept);
  // Plays the socket's part: ask for room, fill some of it, report how much with took(). The room
  // is asked for anew before each piece because it may be smaller than the piece. A failed ASSERT
  // leaves only this lambda; the text comparison after the call then fails as well.
  auto gather = [&](const std::string& message, std::size_t piece) {
    in.clear();
    for (std::size_t at = 0; at < message.size();) {
      const auto room = in.room();
      ASSERT_FALSE(room.empty());
      const std::size_t n = std::min({piece, room.size(), message.size() - at});
      std::copy_n(message.data() + at, n, room.data());
      in.took(n);
      at += n;
    }
  };
  struct Case {
    std::size_t size, piece, held_after;  // held_after: the room kept once it is dealt with, at most
  };
  // The first rows expect no buffer at all, so they must come before those that may leave one
  // behind.
  const std::vector<Case> cases = {
      {0, 1, 0},
      {100, 100, 0},  // within the small room: no buffer at all
      {MessageText::kInline, 7, 0},
      {MessageText::kInline + 1, 1000, kKept},
      {3000, 1, kKept},  // an ordinary long answer keeps its room
      {60'000, 1536, 0},  // a large one gives it back
      {60'000, 60'000, 0},
      {10, 10, kKept},
  };
  for (const auto& c : cases) {
    std::string message(c.size, ' ');
    // The letters run a, h, o, v, c and repeat only after 26, so a lost or swapped piece changes
    // the text.
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i * 7 % 26);
    gather(message, c.piece);
    EXPECT_EQ(in.text(), message) << c.size << " in pieces of " << c.piece;
    in.clear();
    EXPECT_LE(in.held(), c.held_after) << c.size << " in pieces of " << c.piece;
    EXPECT_EQ(in.text(), "");
  }
  // The text a connection writes its messages into: the room of a large one goes,
  // that of a small one stays for the next.
  std::string out(60'000, 'x');
  give_back(out, 256);
  EXPECT_LE(out.capacity(), 256u);
  // 200 characters lie under the limit of 256. The capacity is read, not assumed, because the
  // library may round it up.
  out.assign(200, 'x');
  const std::size_t room = out.capacity();
  give_back(out, 256);
  EXPECT_EQ(out.capacity(), room);
}

TEST(FramesTest, MessagesBecomeRequestsUnderTheJoinsClientId) {
  // Dereferences the parsed envelope unchecked, so each text passed in must be a valid message.
  auto decode = [](const std::string& text) { return session::Envelope::from_ws_json(text)->msg; };
  auto m = engine_request("me", decode(R"({"v":2,"t":"answer_submit","d":{"sq_id":4,"submit_id":"s","payload":{"value":"1"},"client_time_taken_s":2.5}})"));
  ASSERT_TRUE(m);
  const auto& a = std::get<EngineMsg::AnswerSubmit>(m->body);
  EXPECT_EQ(a.client_id, "me");
  EXPECT_EQ(a.sq_id, 4);
  EXPECT_EQ(a.submit_id, "s");
  EXPECT_EQ(a.payload, (nlohmann::json{{"value", "1"}}));
  EXPECT_EQ(a.time_taken_s, 2.5);

  auto g = engine_request("me", decode(R"({"v":2,"t":"group_join","d":{"letter":"B"}})"));
  ASSERT_TRUE(g);
  EXPECT_EQ(std::get<EngineMsg::GroupSelf>(g->body).action, EngineMsg::GroupSelf::Action::join);
  EXPECT_EQ(std::get<EngineMsg::GroupSelf>(g->body).letter, "B");
  auto q = engine_request("me", decode(R"({"v":2,"t":"qa_ask","d":{"text":"Warum?","reach":"all"}})"));
  ASSERT_TRUE(q);
  EXPECT_EQ(std::get<EngineMsg::QaAsk>(q->body).client_id, "me");
  // A question without a file still becomes a request, with null in the file's place.
  EXPECT_TRUE(std::get<EngineMsg::QaAsk>(q->body).file.is_null());
  auto t = engine_request("me", decode(R"({"v":2,"t":"tempo","d":{"value":"fast"}})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(std::get<EngineMsg::TempoVote>(t->body).value, "fast");

  // Valid messages that are no business of the engine give no request, not even a join that names
  // another client.
  for (const std::string& ignored : std::vector<std::string>{R"({"v":2,"t":"pong"})", R"({"v":2,"t":"meta_request"})",
                                    R"({"v":2,"t":"fern_stand","d":{"t":"x"}})",
                                    R"({"v":2,"t":"join","d":{"client_id":"other","session_code":"1"}})"})
    EXPECT_FALSE(engine_request("me", decode(ignored))) << ignored;
}

TEST(FramesTest, OutboundKeepsOwnMessagesAndThoseForAll) {
  using session::EngineOut;
  using session::ServerMsg;
  // The two addressees differ only in the case of one letter: ids are compared exactly.
  const EngineOut mine{EngineOut::ToClient{"me", ServerMsg{ServerMsg::AnswerAck{"s"}}}};
  const EngineOut other{EngineOut::ToClient{"mE", ServerMsg{ServerMsg::AnswerAck{"s"}}}};
  const EngineOut all{EngineOut::ToAll{ServerMsg{ServerMsg::SessionEnd{}}}};
  const EngineOut presence{session::PresenceEvent{"me", "Anna", true}};
  EXPECT_NE(outbound(mine, "me"), nullptr);
  EXPECT_EQ(outbound(other, "me"), nullptr);
  EXPECT_NE(outbound(all, "me"), nullptr);
  EXPECT_EQ(outbound(presence, "me"), nullptr);
}

}  // namespace
}  // namespace hw::server
