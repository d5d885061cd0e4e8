// A live session on a file database for the tests that reach it over sockets (the
// participant server's and the relay client's): the rows of one session with its
// question 1, the real store writer on a thread of its own, the real engine on a
// pool, and the requests a test sends the engine.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "live/store_writer.hpp"
#include "session/engine/engine.hpp"
#include "store_fixture.hpp"

namespace hw::test {

class LiveSessionRig : public StoreFixture {
 protected:
  // The rows of a session with join code `code` and its question 1 of `qtype`; the
  // session question is mapped for the writer.
  void add_session(const std::string& code, const std::string& qtype) {
    exec("INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) VALUES (1, '" + qtype +
         "', 'Q', '', datetime('now'), datetime('now'))");
    exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '" + code +
         "', datetime('now'))");
    session_ = integer("SELECT max(id) FROM sessions");
    exec("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (" + std::to_string(session_) +
         ", 1, 0)");
    sq_rows_ = std::make_shared<live::SqRowMap>();
    sq_rows_->insert(1, integer("SELECT max(id) FROM session_questions"));
  }

  // Starts the store writer and the engine on `state`.
  void run_engine(session::SessionState state) {
    auto [writes, to_writer] =
        rt::Queue<session::StoreWrite>::make(writer_pool_.get_executor(), session::kStoreWriteCapacity);
    writer_.emplace(store_, sq_rows_, live::ParticipantRows{}, session_, std::move(to_writer));
    written_ = boost::asio::co_spawn(writer_pool_, writer_->run(), boost::asio::use_future);
    auto [engine, events] =
        session::start_engine(pool_.get_executor(), std::move(state), std::move(writes), {}, join_clock_);
    engine_ = std::move(engine);
    events_ = std::move(events);
  }

  // Sends a request without a reply channel.
  void tell(session::EngineMsg m) {
    boost::asio::co_spawn(pool_, engine_.send(std::move(m)), boost::asio::use_future).get();
  }
  // Sends the request `make` builds around a fresh reply channel; the reply, or none.
  template <class T, class Make>
  std::optional<T> ask(Make make) {
    auto [reply, wait] = rt::Oneshot<T>::make(pool_.get_executor());
    session::EngineMsg m{make(std::move(reply))};
    tell(std::move(m));
    return boost::asio::co_spawn(pool_, wait.get(), boost::asio::use_future).get();
  }
  std::vector<session::RosterMember> roster() {
    return ask<std::vector<session::RosterMember>>([](auto r) { return session::EngineMsg::Roster{std::move(r)}; })
        .value_or(std::vector<session::RosterMember>{});
  }
  void end_session() {
    session::EngineMsg m{session::EngineMsg::End{}};
    tell(std::move(m));
  }
  // Ends the engine without waiting, unless it has ended already.
  void end_session_if_running() {
    if (engine_ && !engine_.closed()) {
      session::EngineMsg m{session::EngineMsg::End{}};
      engine_.try_send(std::move(m));
    }
  }

  // The clock the engine times joins by; tests that let minutes pass set a faster one.
  session::JoinClock join_clock_;
  boost::asio::thread_pool pool_{3};
  boost::asio::thread_pool writer_pool_{1};
  std::int64_t session_ = 0;
  std::shared_ptr<live::SqRowMap> sq_rows_;
  std::optional<live::StoreWriter> writer_;
  std::future<void> written_;
  session::EngineSender engine_;
  session::EngineOutSender events_;
};

}  // namespace hw::test
