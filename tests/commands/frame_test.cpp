// The command frame: parameter reading and its texts, answers, the serial executor's
// order, asynchronous tasks and faults that escape a body.
#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "i18n.hpp"
#include "store/core/store.hpp"
#include "store/questions/questions.hpp"

namespace hw::commands {

// Checks how a command call is read, run and answered, using small commands registered for the
// purpose instead of the real ones. SetUp fills a table with entries that mostly echo their
// argument, so an answer shows what the reader made of the payload. The call helpers pass a
// payload to a dispatcher and wait for the reply, which is either a value, a refusal as a JSON
// string or an error record as a JSON object. Further tests add their own entries before building
// a dispatcher, to observe the order of synchronous calls and the tasks of asynchronous ones.
enum class Action { approve, answer, showfile };
// The specialization stands outside the unnamed namespace below because it has to be declared in a
// namespace that encloses the primary template.
template <>
struct EnumNames<Action> {
  static constexpr std::string_view name = "Action";
  // The position in this list stands for the enumerator's value, so both must keep the same order:
  // showfile is third and reads as 2, which the t_enum cases rely on.
  static const std::vector<std::string_view>& names() {
    static const std::vector<std::string_view> n{"approve", "answer", "showfile"};
    return n;
  }
};

namespace {

// Runs one call on a dispatcher and waits for its answer.
Answer call(Dispatcher& d, std::string name, Payload p) {
  // The callback refers to this local promise, so the function waits for the reply before it
  // returns.
  std::promise<Answer> done;
  Invocation inv{std::move(name), std::move(p), "cockpit", [&](Answer a) { done.set_value(std::move(a)); }};
  // For an unregistered name the callback is not run and waiting would never end. The bare word is
  // no valid JSON, so it cannot be mistaken for a real answer.
  if (!d.invoke(std::move(inv))) return Answer{false, "unknown"};
  return done.get_future().get();
}

// Takes the payload as text, so tests can send what a JSON object in C++ cannot hold, such as
// repeated keys.
Answer call(Dispatcher& d, std::string name, std::string json) {
  auto p = Payload::json(std::move(json));
  EXPECT_TRUE(p) << p.error();
  return call(d, std::move(name), std::move(*p));
}

// Refusals are sent as JSON strings. Encoding the expected text the same way takes care of the
// quotes and of escapes, as in string "5".
std::string str(std::string_view s) { return to_json(std::string(s)); }

// Shared state for the commands; n counts how often the body of t_two has run.
struct Counter {
  int n = 0;
};

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error messages compared below are in German, and the language is global, so a test that
    // switches it must not affect the next one.
    i18n::set_language("de");
    t.add(app_version_entry());
    t.add(sync("t_int", {"id"}, [](std::int64_t v) { return v; }));
    t.add(sync("t_u32", {"n"}, [](std::uint32_t v) { return v; }));
    t.add(sync("t_u64", {"n"}, [](std::uint64_t v) { return v; }));
    t.add(sync("t_bool", {"on"}, [](bool v) { return v; }));
    t.add(sync("t_text", {"name"}, [](std::string v) { return v; }));
    // An optional parameter makes both a missing key and null valid; both read as no value and are
    // echoed as null.
    t.add(sync("t_opt", {"parentId"}, [](std::optional<std::int64_t> v) { return v; }));
    t.add(sync("t_list", {"ids"}, [](std::vector<std::int64_t> v) { return v; }));
    t.add(sync("t_pairs", {"assignments"}, [](std::vector<std::pair<std::int64_t, std::uint64_t>> v) { return v; }));
    t.add(sync("t_any", {"value"}, [](nlohmann::json v) { return v; }));
    t.add(sync("t_enum", {"action"}, [](Action a) { return static_cast<int>(a); }));
    // Flattens the filter into one line of query, topic and archive flag: query b with archived
    // questions included gives b|none|a.
    t.add(sync("t_filter", {"filter"}, [](store::questions::QuestionFilter f) {
      return f.query + "|" + (f.topic_id ? std::to_string(*f.topic_id) : "none") + "|" + (f.include_archived ? "a" : "-");
    }));
    // The Counter comes from the states and not from the payload. Returning the raised count shows
    // whether earlier calls reached the body.
    t.add(sync("t_two", {"counter", "id", "name"}, [](Counter& c, std::int64_t, std::string) { return ++c.n; }));
    t.add(sync("t_none", {}, [] { return 7; }));
    t.add(sync("t_void", {}, [] {}));
    // An error returned as a value, in contrast to the two entries below, whose faults leave the
    // body as exceptions.
    t.add(sync("t_error", {"id"}, [](std::int64_t) -> Result<int> { return fail(AppError::not_found()); }));
    t.add(sync("t_throw", {}, []() -> int { throw std::runtime_error("kaputt"); }));
    // A broken store lock has its own exception type and is answered with code db, where other
    // exceptions give invalid.
    t.add(sync("t_broken", {}, []() -> int { throw store::LockBroken(std::string(store::kStoreLockBroken)); }));
    // The label is taken from the invocation, here cockpit, so the payload needs no window key.
    t.add(sync("t_window", {"window"}, [](CallingWindow w) { return w.label; }));
    // The dispatchers of a test share this one counter through states, and each test starts with a
    // new one at 0.
    states.manage(std::make_shared<Counter>());
  }

  Table t;
  States states;
};

TEST_F(Frame, RejectionTextsPerArgumentType) {
  Dispatcher d(t, states);
  // Shared start of the t_int refusals, which name both the parameter and the command.
  const std::string pre = "invalid args `id` for command `t_int`: ";
  struct Case {
    std::string command, payload;
    Answer want;
  };
  // Payloads that are no object, such as [5], are treated like a missing key, and keys must match
  // exactly, so Id and id_ do not count. Numbers are not converted: 3.0 is refused for an integer
  // although it has no fraction. The range cases sit on the limits: 4294967295 is the largest u32
  // and 4294967296 one too many, and 9223372036854775808 is one above the largest i64. Inside a
  // record an unknown key such as topicId is ignored, and a repeated one keeps its last value.
  const std::vector<Case> cases{
      {"t_int", R"({"id":5})", {true, "5"}},
      {"t_int", R"({})", {false, str(pre + "command t_int missing required key id")}},
      {"t_int", R"({"Id":5,"id_":1})", {false, str(pre + "command t_int missing required key id")}},
      {"t_int", R"([5])", {false, str(pre + "command t_int missing required key id")}},
      {"t_int", R"("5")", {false, str(pre + "command t_int missing required key id")}},
      {"t_int", R"({"id":null})", {false, str(pre + "invalid type: null, expected i64")}},
      {"t_int", R"({"id":"5"})", {false, str(pre + "invalid type: string \"5\", expected i64")}},
      {"t_int", R"({"id":5.5})", {false, str(pre + "invalid type: floating point `5.5`, expected i64")}},
      {"t_int", R"({"id":3.0})", {false, str(pre + "invalid type: floating point `3.0`, expected i64")}},
      {"t_int", R"({"id":true})", {false, str(pre + "invalid type: boolean `true`, expected i64")}},
      {"t_int", R"({"id":9223372036854775808})",
       {false, str(pre + "invalid value: integer `9223372036854775808`, expected i64")}},
      {"t_int", R"({"id":1,"id":2})", {true, "2"}},  // a repeated key keeps its last value
      {"t_u32", R"({"n":4294967295})", {true, "4294967295"}},
      {"t_u32", R"({"n":0})", {true, "0"}},
      {"t_u32", R"({"n":-1})",
       {false, str("invalid args `n` for command `t_u32`: invalid value: integer `-1`, expected u32")}},
      {"t_u32", R"({"n":4294967296})",
       {false, str("invalid args `n` for command `t_u32`: invalid value: integer `4294967296`, expected u32")}},
      {"t_u64", R"({"n":18446744073709551615})", {true, "18446744073709551615"}},
      {"t_u64", R"({"n":-5})",
       {false, str("invalid args `n` for command `t_u64`: invalid value: integer `-5`, expected u64")}},
      {"t_bool", R"({"on":1})",
       {false, str("invalid args `on` for command `t_bool`: invalid type: integer `1`, expected a boolean")}},
      {"t_text", R"({"name":null})",
       {false, str("invalid args `name` for command `t_text`: invalid type: null, expected a string")}},
      {"t_opt", R"({})", {true, "null"}},
      {"t_opt", R"({"parentId":null})", {true, "null"}},
      {"t_opt", R"({"parentId":4})", {true, "4"}},
      {"t_opt", R"({"parent_id":4})", {true, "null"}},  // snake_case is another key
      {"t_list", R"({"ids":[1,2]})", {true, "[1,2]"}},
      {"t_list", R"({"ids":[1,"2"]})",
       {false, str("invalid args `ids` for command `t_list`: invalid type: string \"2\", expected i64")}},
      {"t_pairs", R"({"assignments":[[3,1],[4,2]]})", {true, "[[3,1],[4,2]]"}},
      {"t_any", R"({"value":null})", {true, "null"}},
      {"t_any", R"({})", {false, str("invalid args `value` for command `t_any`: command t_any missing required key value")}},
      {"t_enum", R"({"action":"showfile"})", {true, "2"}},
      {"t_enum", R"({"action":{"answer":null}})", {true, "1"}},
      {"t_none", R"([1,2])", {true, "7"}},
      {"t_void", R"({})", {true, "null"}},
      {"t_filter", R"({"filter":{}})", {true, str("|none|-")}},
      {"t_filter", R"({"filter":{"query":"a","query":"b","include_archived":true}})", {true, str("b|none|a")}},
      {"t_filter", R"({"filter":["q",null]})", {true, str("q|none|-")}},
      {"t_filter", R"({"filter":{"topicId":3}})", {true, str("|none|-")}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(d, c.command, c.payload), c.want) << c.command << " " << c.payload;
}

TEST_F(Frame, RefusalsThatDependOnTheReadersWording) {
  Dispatcher d(t, states);
  // Only the prefix and the fault kind are fixed; the reader words the rest.
  struct Case {
    std::string command, payload, starts;
  };
  // The pairs must have exactly two elements, so [3] fails on its length and [3,-1] on its second
  // value, which is unsigned. An unknown enum name is refused in the plain form and in the object
  // form alike.
  const std::vector<Case> cases{
      {"t_pairs", R"({"assignments":[[3]]})", "invalid args `assignments` for command `t_pairs`: invalid length 1"},
      {"t_pairs", R"({"assignments":[[3,-1]]})",
       "invalid args `assignments` for command `t_pairs`: invalid value: integer `-1`"},
      {"t_enum", R"({"action":"delete"})", "invalid args `action` for command `t_enum`: unknown variant `delete`"},
      {"t_enum", R"({"action":{"delete":null}})", "invalid args `action` for command `t_enum`: unknown variant `delete`"},
      {"t_enum", R"({"action":5})", "invalid args `action` for command `t_enum`: invalid type: integer `5`"},
      {"t_filter", R"({"filter":["q"]})",
       "invalid args `filter` for command `t_filter`: invalid length 1, expected struct QuestionFilter with 5 elements"},
      {"t_filter", R"({"filter":5})", "invalid args `filter` for command `t_filter`: invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    auto a = call(d, c.command, c.payload);
    EXPECT_FALSE(a.ok) << c.payload;
    // The refusal is a JSON string, so it is decoded first; otherwise the leading quote would
    // break the comparison of the prefix.
    auto text = nlohmann::json::parse(a.json).get<std::string>();
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
  }
}

TEST_F(Frame, BytesPayloadStatesAndTheFirstBadParameter) {
  Dispatcher d(t, states);
  // The optional parameter does not help here: a missing key would read as null, but a bytes
  // payload has no keys at all and is refused.
  EXPECT_EQ(call(d, "t_opt", Payload::bytes("\x01\x02")),
            (Answer{false, str("invalid args `parentId` for command `t_opt`: command t_opt expected a value for key "
                               "parentId but the IPC call used a bytes payload")}));
  // Without parameters to read, the kind of payload does not matter.
  EXPECT_EQ(call(d, "t_none", Payload::bytes("x")), (Answer{true, "7"}));
  // The version is written out, so this line has to change together with the app's version.
  EXPECT_EQ(call(d, "app_version", Payload::bytes("x")), (Answer{true, str("1.22.0")}));
  // Bad `id` and missing `name`: only the first in declared order is named.
  auto a = call(d, "t_two", R"({"id":"x"})");
  EXPECT_TRUE(nlohmann::json::parse(a.json).get<std::string>().starts_with("invalid args `id` for command `t_two`"));
  // The refusal came before the body, so the counter is untouched.
  EXPECT_EQ(states.find<Counter>()->n, 0);
  // The count of 1 confirms that this is the first run of the body. The extra key is ignored.
  EXPECT_EQ(call(d, "t_two", R"({"id":1,"name":"x","other":true})"), (Answer{true, "1"}));

  // The same table with no state managed: the arguments are valid, but the call is refused with a
  // text naming the missing state, and the body is not entered.
  States empty;
  Dispatcher bare(t, empty);
  auto s = call(bare, "t_two", R"({"id":1,"name":"x"})");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(nlohmann::json::parse(s.json).get<std::string>(), no_state_text("t_two", "counter"));

  EXPECT_EQ(call(d, "t_window", R"({})"), (Answer{true, str("cockpit")}));
  // Names are matched in full and with case. For an unknown name invoke returns false and leaves
  // the reply alone, so the callback fails the test if it is run.
  EXPECT_FALSE(d.invoke(Invocation{"t_Int", Payload(), "cockpit", [](Answer) { FAIL(); }}));
  EXPECT_FALSE(d.invoke(Invocation{"t_in", Payload(), "cockpit", [](Answer) { FAIL(); }}));
  EXPECT_EQ(not_found_text("t_in"), "Command t_in not found");
}

TEST_F(Frame, ErrorRecordsFollowTheLanguageAtConversion) {
  Dispatcher d(t, states);
  // The message is put into words when the error is converted for the answer, so the same command
  // gives another text once the language has changed.
  EXPECT_EQ(call(d, "t_error", R"({"id":1})"),
            (Answer{false, R"({"code":"not_found","message":"Eintrag nicht gefunden"})"}));
  i18n::set_lang("en");
  EXPECT_EQ(call(d, "t_error", R"({"id":1})"), (Answer{false, R"({"code":"not_found","message":"Entry not found"})"}));
  // The database text checked next is German again.
  i18n::set_lang("de");
  auto db = nlohmann::json::parse(AppError::db(1, "no such table: x").json_record());
  EXPECT_EQ(db.begin().key(), "code");
  EXPECT_EQ(db["code"], "db");
  // The detail given to db() is appended untranslated behind the translated prefix.
  EXPECT_EQ(db["message"], "Datenbankfehler: no such table: x");
}

TEST_F(Frame, AFaultEscapingABodyIsAnsweredAndTheNextCallRuns) {
  Dispatcher d(t, states);
  // The three calls share one dispatcher, so each also shows that the fault before it did not stop
  // the executor. The exception's text is kept in the message.
  EXPECT_EQ(call(d, "t_throw", "{}"), (Answer{false, R"({"code":"invalid","message":"Interner Fehler: kaputt"})"}));
  EXPECT_EQ(call(d, "t_broken", "{}"),
            (Answer{false, R"({"code":"db","message":"Datenbankfehler: Store-Mutex vergiftet"})"}));
  EXPECT_EQ(call(d, "t_none", "{}"), (Answer{true, "7"}));
}

TEST_F(Frame, SynchronousEntriesRunOneAtATimeInCallOrder) {
  // A plain vector without a lock suffices because the entries must not overlap; the atomics
  // beside it detect it if they do.
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  t.add(sync("t_step", {"n"}, [&](std::int64_t n) {
    // fetch_add returns the earlier value: 0 for a body that is alone, and 1 or more if another is
    // still inside.
    if (inside.fetch_add(1) != 0) overlap = true;
    // Gives other threads a chance to run while the body is inside, which makes an overlap more
    // likely to show.
    std::this_thread::yield();
    order.push_back(static_cast<int>(n));
    inside.fetch_sub(1);
  }));
  Dispatcher d(t, states);
  std::promise<void> last;
  constexpr int kCalls = 300;
  // The calls are sent without waiting for replies, so they can queue up and their order is really
  // put to the test.
  for (int i = 0; i < kCalls; ++i) {
    auto p = Payload::json("{\"n\":" + std::to_string(i) + "}");
    d.invoke(Invocation{"t_step", std::move(*p), "cockpit", [&, i](Answer) {
                          if (i == kCalls - 1) last.set_value();
                        }});
  }
  // The entry and the callbacks refer to locals of this test, so they must be finished before the
  // results are read and the locals go away.
  last.get_future().get();
  // Stops here if a step is missing, since the loop below indexes up to kCalls - 1.
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlap);
}

TEST_F(Frame, AsynchronousCommandsReadTheirArgumentsInTheirTask) {
  boost::asio::io_context ioc;
  // Without the guard, run() would return at once for lack of work, and the tasks posted later
  // would never be executed.
  auto work = boost::asio::make_work_guard(ioc);
  std::thread worker([&] { ioc.run(); });
  // Asynchronous commands take the executor for their tasks from this state, so it is managed
  // before the first call.
  states.manage(std::make_shared<Runtime>(Runtime{ioc.get_executor()}));
  std::atomic<int> ran{0};
  // The first name belongs to the Counter state; the two others are read from the payload.
  t.add(async("t_async", {"counter", "sqId", "timerS"},
              [&](Counter&, std::int64_t sq, std::optional<std::uint64_t> timer) -> boost::asio::awaitable<Result<std::int64_t>> {
                ++ran;
                co_return sq + static_cast<std::int64_t>(timer.value_or(0));
              }));
  Dispatcher d(t, states);
  // The missing timer counts as 0, so the answer is 12; with timerS 3 it is 12 + 3 = 15.
  EXPECT_EQ(call(d, "t_async", R"({"sqId":12})"), (Answer{true, "12"}));
  EXPECT_EQ(call(d, "t_async", R"({"sqId":12,"timerS":3})"), (Answer{true, "15"}));
  auto bad = call(d, "t_async", R"({"sqId":12,"timerS":-5})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(nlohmann::json::parse(bad.json).get<std::string>().starts_with("invalid args `timerS` for command `t_async`"));
  // The third call was refused while its arguments were read, so the body ran for the first two
  // only.
  EXPECT_EQ(ran, 2);
  // The thread has to be joined before it is destroyed, or the program would terminate. The checks
  // above are EXPECTs, so a failed one still gets here.
  work.reset();
  ioc.stop();
  worker.join();
}

TEST(Payload, RefusesTextThatIsNoJson) {
  EXPECT_FALSE(Payload::json("{\"a\":"));
  // The 200 nested arrays are closed properly, so the text is valid JSON and is refused for its
  // depth alone.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto p = Payload::json(deep);
  // An ASSERT, because error() may be read only when there is no value.
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("recursion limit exceeded"), std::string::npos) << p.error();
}

}  // namespace
}  // namespace hw::commands
