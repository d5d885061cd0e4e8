// No acknowledged answer is lost: 500 browsers over loopback join a session started
// through the manager and answer through the real server; after the end, after the
// process was terminated and after it was killed, the database holds every answer that
// was acknowledged.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "manager_fixture.hpp"
#include "store/core/store.hpp"

namespace hw::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;

constexpr int kClients = 500;

std::string client_id(int i) { return fmt::format("rel-{:04}-abcdefghijklmnopqrstuvwxyz", i); }

// One browser: joins, answers question 1 and records the client id once the answer is
// acknowledged.
asio::awaitable<void> browser(std::uint16_t port, std::string code, int i, std::set<std::string>& acked,
                              std::mutex& m) {
  try {
    auto ex = co_await asio::this_coro::executor;
    beast::websocket::stream<beast::tcp_stream> ws(ex);
    beast::get_lowest_layer(ws).expires_after(30s);
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    co_await beast::get_lowest_layer(ws).async_connect(ep, asio::use_awaitable);
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::client));
    co_await ws.async_handshake("127.0.0.1", "/ws", asio::use_awaitable);
    const std::string id = client_id(i);
    std::string join = R"({"v":2,"t":"join","d":{"client_id":")" + id + R"(","session_code":")" + code +
                       R"(","caps":["app_1_17"]}})";
    co_await ws.async_write(asio::buffer(join), asio::use_awaitable);
    beast::flat_buffer buf;
    bool answered = false;
    const std::string submit = "s-" + std::to_string(i);
    for (;;) {
      buf.clear();
      co_await ws.async_read(buf, asio::use_awaitable);
      const json msg = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      const std::string t = msg.is_object() ? msg.value("t", "") : "";
      if (t == "state" && !answered) {
        answered = true;
        std::string answer = R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":")" + submit +
                             R"(","payload":{"value":")" + std::to_string(i) + R"("}}})";
        co_await ws.async_write(asio::buffer(answer), asio::use_awaitable);
      } else if (t == "answer_ack" && msg["d"].value("submit_id", "") == submit) {
        std::lock_guard lock(m);
        acked.insert(id);
        break;
      }
    }
    beast::error_code ec;
    beast::get_lowest_layer(ws).cancel();
    (void)ec;
  } catch (const std::exception&) {
    // A browser that could not finish simply has no acknowledged answer.
  }
}

// Runs every browser to its acknowledgement (or failure); the acknowledged client ids.
// With `held`, it is called after the first second with the number acknowledged by
// then, on another thread while the browsers go on.
std::set<std::string> run_browsers(std::uint16_t port, const std::string& code,
                                   std::function<void(std::size_t)> held = {}) {
  asio::io_context io;
  std::set<std::string> acked;
  std::mutex m;
  for (int i = 0; i < kClients; ++i) asio::co_spawn(io, browser(port, code, i, acked, m), asio::detached);
  std::thread holder;
  if (held)
    holder = std::thread([&] {
      std::this_thread::sleep_for(1s);
      std::size_t n = 0;
      {
        std::lock_guard lock(m);
        n = acked.size();
      }
      held(n);
    });
  io.run_for(45s);
  if (holder.joinable()) holder.join();
  return acked;
}

// The client ids whose answer to question 1 of the session is stored, each once.
std::multiset<std::string> stored_answers(store::Store& store, std::int64_t session) {
  auto rows = store.with_lock([&](store::Connection& c) {
    return c.query_column<std::string>(
        "SELECT sp.client_id FROM answers a JOIN session_participants sp ON sp.id = a.session_participant_id "
        "JOIN session_questions sq ON sq.id = a.session_question_id WHERE sq.session_id = ?1",
        session);
  });
  std::multiset<std::string> out;
  if (rows) out.insert(rows->begin(), rows->end());
  return out;
}

TEST_F(ManagerTest, EveryAcknowledgedAnswerIsStoredAfterTheEnd) {
  auto info = prepare(args());
  ASSERT_TRUE(info) << info.error().message();
  const auto id = *mgr_->running_session_id();
  open_question(1);

  const auto acked = run_browsers(info->port, info->code);
  EXPECT_EQ(acked.size(), static_cast<std::size_t>(kClients));
  run(live::end_session(*mgr_, sink_));

  const auto stored = stored_answers(store(), id);
  EXPECT_EQ(stored, std::multiset<std::string>(acked.begin(), acked.end()));
}

// ---- the same with the process terminated ----------------------------------------

constexpr const char* kChildEnv = "HW_RELIABILITY_CHILD";

// The child: the application's own set-up of a session manager on the folder's
// database, a session of question 1 opened, then SIGTERM handled by the application's
// exit handler.
int child_main(const std::filesystem::path& dir, std::uint16_t first_port) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto opened = store::Store::open(dir / "hallwerk.db");
  if (!opened) return 2;
  app::AppState state;
  state.app_dir = dir;
  state.store = std::shared_ptr<store::Store>(std::move(*opened));
  live::SessionManager::Options o;
  o.store = state.store;
  o.app_dir = [dir]() -> Result<std::filesystem::path> { return dir; };
  o.first_port = first_port;
  o.timings.ping = std::chrono::seconds(60);
  state.sessions = std::make_shared<live::SessionManager>(o);
  // As the application's set-up does: the exit request ends the running session.
  state.on_exit_requested.push_back([mgr = state.sessions] { live::end_running_session(*mgr); });
  CaptureSink sink;
  live::PrepareArgs a;
  a.join_mode = "anonymous";
  a.question_ids = {1};
  auto info = live::prepare_session(*state.sessions, sink, a);
  if (!info) return 3;
  asio::thread_pool pool(1);
  auto opened_q = asio::co_spawn(pool,
                                 live::ask_engine<std::expected<void, session::SessionError>>(
                                     *state.sessions,
                                     [](session::OutcomeReply::Reply r) {
                                       return session::EngineMsg::OpenQuestion{1, std::nullopt, std::move(r)};
                                     }),
                                 asio::use_future)
                      .get();
  if (!opened_q || !*opened_q) return 4;
  std::printf("child: %u %s %lld\n", info->port, info->code.c_str(), static_cast<long long>(*state.sessions->running_session_id()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  app::exit_handler(state);
  return 0;
}

class ChildRole : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dir = std::getenv(kChildEnv);
    if (!dir) return;
    const char* port = std::getenv("HW_RELIABILITY_PORT");
    std::fflush(stdout);
    std::_Exit(child_main(dir, static_cast<std::uint16_t>(std::atoi(port ? port : "0"))));
  }
};
[[maybe_unused]] ::testing::Environment* const child_role = ::testing::AddGlobalTestEnvironment(new ChildRole);

// The child started on the folder's database: its process id, the pipe of its
// standard output, and what it said (port, join code, session id).
struct Child {
  pid_t pid = -1;
  int out = -1;
  unsigned port = 0;
  std::string code;
  long long session = 0;
};

Child start_child(const std::filesystem::path& dir, std::uint16_t first_port) {
  Child child;
  // Everything the child needs is made before the fork: between fork and exec only
  // async-signal-safe calls.
  std::vector<std::string> env_text = {std::string(kChildEnv) + "=" + dir.string(),
                                       "HW_RELIABILITY_PORT=" + std::to_string(first_port)};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return child;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // Environments are set up only when a test is to run: one cheap test is picked.
    execle("/proc/self/exe", "/proc/self/exe", "--gtest_filter=Deadline.*", static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  close(out[1]);
  child.pid = pid;
  child.out = out[0];
  // gtest speaks first; the child's own line is marked.
  std::string line;
  for (;;) {
    line.clear();
    char c = 0;
    bool got = false;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
      line += c;
      got = true;
    }
    if (!got && c != '\n') break;
    if (line.rfind("child: ", 0) == 0) break;
  }
  char code[16] = {};
  if (std::sscanf(line.c_str(), "child: %u %15s %lld", &child.port, code, &child.session) == 3) child.code = code;
  return child;
}

TEST_F(ManagerTest, EveryAcknowledgedAnswerIsStoredAfterTermination) {
  const std::uint16_t first_port = free_port_range();
  mgr_.reset();
  store_.reset();  // the child owns the database while it runs
  const Child child = start_child(dir_, first_port);
  ASSERT_FALSE(child.code.empty()) << "the child said nothing";

  const auto acked = run_browsers(static_cast<std::uint16_t>(child.port), child.code);
  EXPECT_EQ(acked.size(), static_cast<std::size_t>(kClients));
  kill(child.pid, SIGTERM);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  auto reopened = store::Store::open(dir_ / "hallwerk.db");
  ASSERT_TRUE(reopened) << reopened.error().message;
  store_ = std::move(*reopened);
  const auto stored = stored_answers(store(), child.session);
  EXPECT_EQ(stored, std::multiset<std::string>(acked.begin(), acked.end()));
  EXPECT_NE(text("SELECT coalesce(ended_at, '') FROM sessions WHERE id = ?1", child.session), "");
}

// Killed outright (kill -9), with nothing to end the session: every answer a phone was
// told is stored is in the file. The writer is first held up by another connection's
// write lock on the file, and no answer is acknowledged while it waits.
TEST_F(ManagerTest, EveryAcknowledgedAnswerIsStoredAfterAKill) {
  const std::uint16_t first_port = free_port_range();
  mgr_.reset();
  store_.reset();
  const Child child = start_child(dir_, first_port);
  ASSERT_FALSE(child.code.empty()) << "the child said nothing";

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "hallwerk.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);  // the child may be writing a join just now
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::size_t acked_while_held = 0;
  const auto acked = run_browsers(static_cast<std::uint16_t>(child.port), child.code, [&](std::size_t acked_now) {
    // Well inside the store's busy timeout: the writes wait and then succeed.
    acked_while_held = acked_now;
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });
  kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.out);
  EXPECT_EQ(acked_while_held, 0u) << "acknowledged while the writer could not commit";
  EXPECT_EQ(acked.size(), static_cast<std::size_t>(kClients));

  auto reopened = store::Store::open(dir_ / "hallwerk.db");
  ASSERT_TRUE(reopened) << reopened.error().message;
  store_ = std::move(*reopened);
  const auto stored = stored_answers(store(), child.session);
  const std::set<std::string> stored_ids(stored.begin(), stored.end());
  EXPECT_EQ(stored.size(), stored_ids.size()) << "an answer stored twice";
  for (const auto& id : acked) EXPECT_TRUE(stored_ids.contains(id)) << id << " was acknowledged and is not stored";
}

}  // namespace
}  // namespace hw::test
