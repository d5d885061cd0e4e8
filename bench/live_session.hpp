// A file database with one question in one open session, as the live benchmarks need it:
// the store, the map of session-question rows the store writer is given, and the session id;
// and one question of every kind with a live result, with the answer of device i.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include "live/store_writer.hpp"
#include "session/state/state.hpp"
#include "store/core/store.hpp"

namespace hw::bench {

// Filled by open_live_session. Store and map are shared pointers, so a writer can hold them
// together with the benchmark. The map leads from the engine's session question id to the row in
// the database, and session is the row id of the session, 0 until it is inserted.
struct LiveSession {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<live::SqRowMap> sq_rows;
  std::int64_t session = 0;
};

// Question 1 of type `qtype` in a session with join code `code`; exits on a failure.
inline LiveSession open_live_session(const std::filesystem::path& file, std::string_view qtype, std::string_view code) {
  // Ends the process, so the code after a failed check never goes on to use a missing value. The
  // precision in the format is needed because a string_view need not end in a null byte.
  auto fail = [](std::string_view what, const std::string& why) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), why.c_str());
    std::exit(1);
  };
  auto opened = store::Store::open(file);
  if (!opened) fail("open", opened.error().message);
  LiveSession s{std::shared_ptr<store::Store>(std::move(*opened)), std::make_shared<live::SqRowMap>(), 0};
  // All three inserts run in one hold of the store's lock. The first error leaves the lambda at
  // once and is reported below; the lambda fills s through its reference.
  auto made = s.store->with_lock([&](store::Connection& c) -> store::DbResult<void> {
    if (auto r = c.execute("INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) "
                           "VALUES (1, ?1, 'Q', '', datetime('now'), datetime('now'))",
                           std::string(qtype));
        !r)
      return std::unexpected(r.error());
    if (auto r = c.execute("INSERT INTO sessions (join_mode, join_code, started_at) "
                           "VALUES ('anonymous', ?1, datetime('now'))",
                           std::string(code));
        !r)
      return std::unexpected(r.error());
    // Must be read before the next insert, after which the connection would return the id of the
    // session_questions row instead.
    s.session = c.last_insert_rowid();
    if (auto r = c.execute("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, 1, 0)",
                           s.session);
        !r)
      return std::unexpected(r.error());
    // The key 1 is the sq_id that open_question_state gives its question; the two must change
    // together.
    s.sq_rows->insert(1, c.last_insert_rowid());
    return {};
  });
  if (!made) fail("session", made.error().message);
  return s;
}

// The engine's state for that session: question 1 (session question 1) open.
inline session::SessionState open_question_state(std::string_view code, std::string_view qtype) {
  session::SessionState state = session::SessionState::create(std::string(code), {});
  session::LiveQuestion q;
  q.sq_id = 1;
  q.question_id = 1;
  // The value is taken unchecked: a name that parse_type does not know throws here, so qtype must
  // be a valid type.
  q.qtype = question::parse_type(qtype).value();
  q.title = "Q";
  q.status = session::QuestionStatus::open;
  state.questions.push_back(std::move(q));
  return state;
}

// The answer is a plain function pointer, so its lambdas cannot capture anything. It depends on i
// alone, which makes the same device give the same answer in every run.
struct LiveKind {
  const char* qtype;
  const char* options;
  const char* body_md;
  nlohmann::json (*answer)(int i);
};

inline const std::vector<LiveKind>& live_kinds() {
  using nlohmann::json;
  // Built once at the first call and kept until the program ends, so the returned reference stays
  // valid. The remainders spread the answers over right and wrong ones: numeric runs from 40 to 43
  // in steps of 0.5, where device 4 gives 42 and device 7 gives 40, outside the tolerance of 1.
  // Budget answers always add up to the total of 10, for device 4 as 4 and 6.
  static const std::vector<LiveKind> kinds{
      {"mc_single", R"({"choices":[{"id":"a"},{"id":"b"},{"id":"c"}],"correct":["a"]})", "",
       [](int i) { return json{{"choice", std::string(1, static_cast<char>('a' + i % 3))}}; }},
      {"numeric", R"({"answer":42,"tolerance":1})", "", [](int i) { return json{{"value", 40 + i % 7 * 0.5}}; }},
      {"order", R"({"items":[{"id":"a"},{"id":"b"},{"id":"c"}],"correct_order":["a","b","c"]})", "",
       [](int i) { return i % 2 ? json{{"order", {"a", "b", "c"}}} : json{{"order", {"b", "a", "c"}}}; }},
      {"matching", R"({"items":[{"id":"i1","category":"x"},{"id":"i2","category":"y"}],"categories":["x","y"]})", "",
       [](int i) { return json{{"assign", {{"i1", i % 2 ? "x" : "y"}, {"i2", "y"}}}}; }},
      {"cloze", "{}", "Die Hauptstadt ist {{Paris|Lutetia}}, der Fluss {{Seine}}.",
       [](int i) { return json{{"gaps", {i % 3 ? "Paris" : "Rom", "Seine"}}}; }},
      {"info", R"({"ack":"yesno"})", "", [](int i) { return json{{"ack", true}, {"yes", i % 2 == 0}}; }},
      {"scale", R"({"min":1,"max":5})", "", [](int i) { return json{{"value", 1 + i % 5}}; }},
      {"wordcloud", "{}", "",
       [](int i) { return json{{"words", {"Mensa", "Wort " + std::to_string(i % 50), i % 3 ? "Bib" : "bib"}}}; }},
      {"ideas", "{}", "", [](int i) { return json{{"ideas", {"Idee " + std::to_string(i), "Licht"}}}; }},
      {"hotspot", R"({"image":"a.png","regions":[{"x":0,"y":0,"w":0.5,"h":0.5}]})", "",
       [](int i) { return json{{"x", (i % 100) / 100.0}, {"y", (i % 37) / 37.0}}; }},
      {"grid", R"({"items":[{"id":"a"},{"id":"b"}]})", "",
       [](int i) { return json{{"points", {{"a", {(i % 10) / 10.0, 0.5}}, {"b", {0.2, (i % 7) / 7.0}}}}}; }},
      {"ranking", R"({"items":[{"id":"a"},{"id":"b"},{"id":"c"}]})", "",
       [](int i) { return i % 2 ? json{{"order", {"a", "b", "c"}}} : json{{"order", {"c", "a", "b"}}}; }},
      {"budget", R"({"items":[{"id":"a"},{"id":"b"}],"total":10})", "",
       [](int i) { return json{{"points", {{"a", i % 11}, {"b", 10 - i % 11}}}}; }},
      {"formula", R"({"answers":["2*x+1"]})", "",
       [](int i) { return json{{"text", i % 3 ? "2x+1" : "x+" + std::to_string(i % 20)}}; }},
  };
  return kinds;
}

}  // namespace hw::bench
