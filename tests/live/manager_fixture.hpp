// A session manager over a file database, with an event sink that keeps what it got.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "../support/eventually.hpp"
#include "../support/free_ports.hpp"
#include "../support/store_fixture.hpp"
#include "live/exchange.hpp"
#include "live/manager.hpp"
#include "live/prepare.hpp"

namespace hw::test {

using namespace std::chrono_literals;

// Stands in for the application's windows: it copies each event into a list that tests read while
// the manager's threads may still be adding to it.
class CaptureSink : public live::EventSink {
 public:
  // Owns its strings, because emit receives only views that need not outlive the call.
  struct Event {
    std::string name;
    std::string payload;
    std::chrono::steady_clock::time_point at;
  };
  void emit(std::string_view event, std::string_view payload) override {
    // The time is taken under the lock too, so the times never decrease along the list.
    std::lock_guard lock(m_);
    events_.push_back({std::string(event), std::string(payload), std::chrono::steady_clock::now()});
  }
  // The first argument is dropped, so an event meant for one receiver looks like one sent to all.
  void emit_to(std::string_view, std::string_view event, std::string_view payload) override { emit(event, payload); }
  // Returns a copy in order of arrival: front() is the oldest such event, back() the newest, and
  // later events do not change it.
  std::vector<Event> named(std::string_view name) const {
    std::lock_guard lock(m_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<Event> all() const {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
};

class ManagerTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-manager-");
    // The ids are fixed because tests name them: 1 is the numeric question that args() uses by
    // default, 2 the choice question with a correct answer.
    exec("INSERT INTO questions (id, qtype, title, tags, options_json, created_at, updated_at) VALUES "
         "(1, 'numeric', 'Wie viele?', '', '{}', datetime('now'), datetime('now')), "
         "(2, 'mc_single', 'Welche?', '', "
         "'{\"choices\":[{\"id\":\"a\",\"text_md\":\"A\"},{\"id\":\"b\",\"text_md\":\"B\"}],\"correct\":[\"a\"]}', "
         "datetime('now'), datetime('now'))");
    make_manager();
  }
  // The session ends and the manager is destroyed before the base class takes down the store they
  // use.
  void TearDown() override {
    if (mgr_) live::end_running_session(*mgr_);
    mgr_.reset();
    StoreFixture::TearDown();
  }
  // tune runs after the defaults are set, so it can override each of them.
  void make_manager(std::function<void(live::SessionManager::Options&)> tune = {}) {
    live::SessionManager::Options o;
    o.store = store_;
    // The folder is captured by value, so the callback does not depend on the fixture.
    o.app_dir = [d = dir_]() -> Result<std::filesystem::path> { return d; };
    o.first_port = free_port_range();
    o.timings.ping = 60s;
    o.timings.drain = 200ms;
    o.end_grace = 50ms;
    if (tune) tune(o);
    mgr_ = std::make_unique<live::SessionManager>(std::move(o));
  }
  live::PrepareArgs args(std::vector<std::int64_t> ids = {1}) {
    live::PrepareArgs a;
    a.join_mode = "anonymous";
    a.question_ids = std::move(ids);
    return a;
  }
  Result<live::JoinInfo> prepare(const live::PrepareArgs& a) { return live::prepare_session(*mgr_, sink_, a); }

  // Runs a coroutine of the manager's API to its end.
  template <class Aw>
  auto run(Aw aw) {
    // Blocks the calling thread while pool_ runs the coroutine, so it must not be called from a
    // pool thread. An exception in the coroutine is rethrown here by get().
    return boost::asio::co_spawn(pool_, std::move(aw), boost::asio::use_future).get();
  }
  // Opens live question `sq` through the engine.
  void open_question(std::int64_t sq) {
    auto r = run(live_ask_open(sq));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(r) << r.error().message();
  }
  boost::asio::awaitable<Result<void>> live_ask_open(std::int64_t sq) {
    // The engine answers through the reply object placed in the message. outcome() then turns the
    // answer into the Result that tests check.
    auto r = co_await live::ask_engine<std::expected<void, session::SessionError>>(
        *mgr_, [sq](session::OutcomeReply::Reply reply) {
          return session::EngineMsg::OpenQuestion{sq, std::nullopt, std::move(reply)};
        });
    co_return live::outcome(std::move(r));
  }

  // Members are destroyed in reverse order: the pool first, which joins its threads, then the
  // manager, and the sink last, so the manager never outlives the sink it reports to.
  CaptureSink sink_;
  std::unique_ptr<live::SessionManager> mgr_;
  boost::asio::thread_pool pool_{2};
};

}  // namespace hw::test
