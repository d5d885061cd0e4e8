// A relay session for the relay client's tests: the real engine and its store
// writer on a file database, the test relay over TLS with an authority made for
// the run, and phones that reach the session through the relay.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "../../support/eventually.hpp"
#include "../../support/ws_rig.hpp"
#include "service/relay_phone.hpp"
#include "service/test_relay.hpp"
#include "session/engine/engine.hpp"
#include "session/relay/http.hpp"
#include "session/relay/relay.hpp"

namespace hw::test {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr const char* kRoom = "482915";
// device(1) is "device-1-abcdefghijklmnopqrstuvwx". The same n gives the same client id on every
// route, so a test can bring one phone in twice.
inline std::string device(int n) { return "device-" + std::to_string(n) + "-abcdefghijklmnopqrstuvwx"; }

inline json join_msg(const std::string& client, const json& caps = json::array({"app_1_17"})) {
  return {{"v", 2}, {"t", "join"}, {"d", {{"client_id", client}, {"session_code", kRoom}, {"caps", caps}}}};
}
inline json answer_msg(std::int64_t sq, const std::string& submit, const json& payload) {
  return {{"v", 2}, {"t", "answer_submit"}, {"d", {{"sq_id", sq}, {"submit_id", submit}, {"payload", payload}}}};
}

// The authority of the whole test binary, made once.
inline const TestCa& test_ca() { return TestCa::of_process("hw-relay-ca-"); }

class RelayRig : public LiveSessionRig {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-relay-");
    // The trust roots are set by a free function and not per connection, so they must be in place
    // before greet() is called. stop_all() resets them to nullopt.
    session::relay::set_trust_roots(test_ca().ca_file);
    key_ = session::crypto::random_key();
    token_ = "host-token-" + std::to_string(::getpid());
    media_ = dir_ / "media";
    std::filesystem::create_directories(media_);
  }
  void TearDown() override {
    // The relay task and the pools must have ended before the fixture beneath is taken down.
    stop_all();
    StoreFixture::TearDown();
  }

  // One open question (sq 1) of `qtype` with `options`.
  void start_engine(const std::string& qtype = "numeric", const json& options = json::object(),
                    const std::string& body = "Wie viele?") {
    add_session(kRoom, qtype);
    session::LiveQuestion q;
    q.sq_id = 1;
    q.question_id = 1;
    q.qtype = question::parse_type(qtype).value();
    q.title = "Q";
    q.body_md = body;
    q.options = options;
    q.status = session::QuestionStatus::open;
    // config() collects the media names from questions_, so start_engine() has to run before
    // connect().
    questions_ = {q};
    run_engine(session::SessionState::create(kRoom, questions_));
  }

  void start_relay(TestRelayOptions o = {}) {
    // The relay keeps a pointer to the authority, which is a static of the process and so outlives
    // it.
    relay_.emplace(std::move(o), &test_ca());
    relay_->start();
  }

  std::expected<session::relay::RelayConnection, session::relay::RelayConnectError> greet(
      const std::string& url, session::relay::RelayTimings t = {}) {
    // The handshake runs on pool_ while the calling thread blocks on the future, so the string
    // arguments outlive it. An exception in the coroutine comes out of get().
    return asio::co_spawn(pool_, session::relay::handshake(pool_.get_executor(), url, kRoom, token_, 180, t),
                          asio::use_future)
        .get();
  }

  // Needs start_relay() first, because it reads the address from relay_, and start_engine() for
  // the engine and event handles. Room, token and reserve days are the same as in greet().
  session::relay::RelayConfig config() {
    session::relay::RelayConfig c;
    c.url = relay_->host_url();
    c.room = kRoom;
    c.host_token = token_;
    c.key = key_;
    c.reserve_days = 180;
    c.media_names = session::relay::collect_media_refs(questions_);
    c.media_dir = media_;
    c.engine = engine_;
    c.events = events_;
    c.meta.mode = "anonymous";
    c.blocking = blocking_.get_executor();
    // The callback captures the rig and takes m_ because statuses are read on the test's thread.
    // The rig must therefore outlive the relay task, which stop_all() waits for.
    c.on_status = [this](const session::relay::RelayStatus& s) {
      std::lock_guard lock(m_);
      statuses_.push_back(s);
    };
    return c;
  }

  // Handshake and relay task with `tune` applied to the configuration.
  void connect(std::function<void(session::relay::RelayConfig&)> tune = {}) {
    auto conn = greet(relay_->host_url());
    ASSERT_TRUE(conn) << conn.error().written();
    auto c = config();
    // The greeting is already done here, so a change by `tune` to the address or token does not
    // affect this first connection.
    if (tune) tune(c);
    handle_ = session::relay::start(std::move(c), std::move(*conn));
    ASSERT_TRUE(eventually([&] { return status_count(session::relay::RelayStatus::Kind::connected) >= 1; }));
  }

  // RelayPhone owns an io_context and cannot be moved; this works because the returned temporary
  // is built directly in the caller's variable. joined() uses a pointer because it may have no
  // phone to return.
  RelayPhone phone() { return RelayPhone(test_ca().ca_file.string(), key_); }
  // A phone that joined through the relay and got its state.
  std::unique_ptr<RelayPhone> joined(int n, const json& caps = json::array({"app_1_17"}), json* state = nullptr) {
    auto p = std::make_unique<RelayPhone>(test_ca().ca_file.string(), key_);
    if (!p->open(relay_->port(), kRoom)) return nullptr;
    p->send(join_msg(device(n), caps));
    auto s = p->next();
    if (!s || s->value("t", "") != "state") return nullptr;
    if (state) *state = *s;
    return p;
  }

  // Counts over the whole test, since statuses_ is not cleared between connections. After a
  // reconnect, wait for a higher count than before.
  std::size_t status_count(session::relay::RelayStatus::Kind k) {
    std::lock_guard lock(m_);
    return static_cast<std::size_t>(std::count_if(statuses_.begin(), statuses_.end(), [&](auto& s) { return s.kind == k; }));
  }
  std::vector<session::relay::RelayStatus> statuses() {
    std::lock_guard lock(m_);
    return statuses_;
  }

  // Ends the engine and waits until the writer wrote everything.
  void finish_writer() {
    end_session();
    // The relay task ends on its own once the end is forwarded.
    ASSERT_TRUE(eventually([&] { return handle_.ended(); }));
    // The rig drops its own handles before it waits for the writer, in the same order as
    // stop_all(). get() rethrows a failure of the writer and leaves written_ invalid, so the later
    // stop_all() skips that wait.
    handle_ = {};
    engine_ = {};
    events_ = {};
    if (written_.valid()) written_.get();
  }
  void stop_all() {
    end_session_if_running();
    handle_.stop();
    eventually([&] { return handle_.ended(); });
    handle_ = {};
    engine_ = {};
    events_ = {};
    if (written_.valid()) written_.wait_for(10s);
    // Destroying the relay closes its connections and joins its thread before the pools are
    // joined. The trust roots change only after that, when no handshake can still be running on
    // the pools.
    relay_.reset();
    pool_.join();
    blocking_.join();
    writer_pool_.join();
    session::relay::set_trust_roots(std::nullopt);
  }

  asio::thread_pool blocking_{2};
  std::vector<session::LiveQuestion> questions_;
  std::optional<TestRelay> relay_;
  session::relay::RelayHandle handle_;
  session::crypto::Key key_{};
  std::string token_;
  std::filesystem::path media_;
  std::mutex m_;
  std::vector<session::relay::RelayStatus> statuses_;
};

}  // namespace hw::test
