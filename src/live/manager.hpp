// The session manager: the one running live session of the process and the ways to
// start it (engine, store writer, forwarder, participant server, in that order) and to
// end it with every stored answer on disk.
//
// Locks: the manager's mutex is held for a copy, a move or one field change, never
// across a wait on the engine, a channel or a timer. Where two locks nest, the
// manager's comes first, then the store's, then the SqRowMap's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "error.hpp"
#include "json/write.hpp"
#include "live/event_sink.hpp"
#include "live/store_writer.hpp"
#include "rt/io_threads.hpp"
#include "server/server.hpp"
#include "session/engine/engine.hpp"

namespace hw::store {
class Store;
}

namespace hw::live {

struct RelayTask;  // relay_start.hpp

// A task's end, seen from other threads.
class TaskDone {
 public:
  void set();
  bool done() const;
  // False when `limit` passed first.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool done_ = false;
};

// The record of the running session.
struct RunningSession {
  std::int64_t session_id = 0;
  std::optional<std::int64_t> playlist_id;
  std::optional<std::int64_t> course_id;
  std::optional<std::int64_t> group_set_id;
  std::string code;
  std::string join_url;   // what participants are shown
  std::string local_url;  // the participant server's own join address
  server::StopSwitch stop;
  std::uint16_t port = 0;
  std::string question_lang;
  std::string join_mode;
  std::optional<std::string> relay_key;
  std::optional<std::string> relay_host_token;
  std::optional<nlohmann::json> groups_plan;
  session::EngineSender engine;
  std::shared_ptr<std::atomic<bool>> relay_connected = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<RelayTask> relay_task;  // relay mode only
  std::shared_ptr<SqRowMap> sq_rows;
  session::StoreWriteSender store_writer;
  std::int64_t next_question_no = 1;
  bool saal = false;
  bool beamer_only = false;
  bool paused = false;
  bool pause_talk = false;
  // The writer's and the forwarder's ends, for the bounded waits of ending.
  std::shared_ptr<TaskDone> writer_done;
  std::shared_ptr<TaskDone> forwarder_done;
  std::shared_ptr<session::WriteCounts> counts;

  bool relay() const { return relay_key.has_value(); }
};

// What the cockpit shows once a session runs. Keys in this order on the page.
struct JoinInfo {
  std::string code;
  std::string join_url;
  std::uint16_t port = 0;
  std::string qr_svg;
  std::optional<std::string> saal_url;
  std::optional<std::string> saal_qr_svg;
};
// The record's compact JSON, keys in the order above (the page reads them so).
std::string join_info_json(const JoinInfo& j);

// What the preparation (or a resume) hands to the start.
struct SessionStart {
  std::int64_t session_id = 0;
  std::optional<std::int64_t> course_id;
  std::optional<std::int64_t> playlist_id;
  session::SessionState state;
  std::optional<std::int64_t> group_set_id;
  std::string code;
  std::string join_mode;
  std::string question_lang = "de";
  std::optional<std::string> relay_url;
  std::optional<nlohmann::json> groups_plan;
  std::optional<std::string> relay_key;
  std::optional<std::string> relay_host_token;
  std::shared_ptr<SqRowMap> sq_rows;
  ParticipantRows participant_rows;
  std::int64_t next_question_no = 1;
  bool saal = false;
  bool beamer_only = false;
  std::optional<bool> allow_guests;
};

// What the remote control needs of the running session.
struct RemoteTarget {
  bool relay = false;
  std::string join_url;
  std::uint16_t port = 0;
};

class SessionManager {
 public:
  struct Options {
    std::shared_ptr<store::Store> store;
    // The application data directory; its `media` folder serves the session's files.
    std::function<Result<std::filesystem::path>()> app_dir;
    std::uint16_t first_port = server::kFirstPort;
    server::Timings timings;
    // How long ending waits for the writer to store what is queued, and for the
    // forwarder's last events.
    std::chrono::milliseconds drain_limit{10'000};
    // The pause between the engine's end and stopping the server, so that the
    // participants get the last messages.
    std::chrono::milliseconds end_grace{1'000};
    // The relay client's first wait after losing the relay (each failed attempt doubles
    // it); none keeps the client's own. Tests shorten it.
    std::optional<std::chrono::milliseconds> relay_backoff_first;
  };

  explicit SessionManager(Options options);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  bool is_running() const;
  std::optional<std::int64_t> running_session_id() const;
  // A copy of the running session's engine sender; `invalid` "Keine laufende Session".
  Result<session::EngineSender> engine() const;
  std::optional<RemoteTarget> remote_target() const;

  std::optional<RunningSession> take();
  // Moves `s` in and gives back the record it replaced.
  std::optional<RunningSession> put(RunningSession s);
  // Runs `f(RunningSession&)` under the lock and gives its result; none when no
  // session runs.
  template <class F>
  auto with(F&& f) -> std::optional<std::invoke_result_t<F&, RunningSession&>> {
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    return f(*running_);
  }
  // As with(), for actions without a result: false when no session runs.
  template <class F>
  bool touch(F&& f) {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    f(*running_);
    return true;
  }

  // Called whenever a session is ended from any side (remote control and overlay off).
  void on_session_gone(std::function<void()> hook);
  void session_gone() const;

  const Options& options() const { return options_; }
  store::Store& store() const { return *options_.store; }
  // The engine, the server and the forwarder run here; the store writer on a pool of its
  // own, since it blocks on the store's lock.
  boost::asio::any_io_executor io() { return io_.get_executor(); }
  boost::asio::any_io_executor writer_executor() { return writer_pool_.get_executor(); }
  // Where the writer's log is synced while it applies the next drain.
  boost::asio::any_io_executor sync_executor() { return sync_pool_.get_executor(); }
  // The relay connection's own thread: its reading, opening, sealing and writing hand
  // over to one another there without waking the session's threads for each message.
  boost::asio::any_io_executor relay_io() { return relay_io_.get_executor(); }
  // The session tasks (writer, forwarder) not yet finished, over every start.
  std::size_t tasks_alive() const { return tasks_alive_.load(); }

 private:
  friend Result<JoinInfo> start_live_session(SessionManager&, EventSink&, SessionStart);
  Options options_;
  mutable std::mutex mutex_;
  std::optional<RunningSession> running_;
  std::function<void()> gone_hook_;
  std::atomic<std::size_t> tasks_alive_{0};
  rt::IoThreads io_{2};  // not a thread_pool: see rt/io_threads.hpp
  rt::IoThreads relay_io_{1};
  boost::asio::thread_pool sync_pool_{1};    // after io_, before the writer that holds a strand of it
  boost::asio::thread_pool writer_pool_{1};
};

// "Keine laufende Session" / "No running session".
AppError no_running_session();

// Brings a session that exists in the database up and makes it the running one; a
// session still running is replaced only once every fallible step went through. On a
// failure nothing keeps running: the writer and the engine end with their channels
// and no port stays bound.
Result<JoinInfo> start_live_session(SessionManager& mgr, EventSink& sink, SessionStart start);

// Drops the record's channels and waits (bounded) until the store writer has stored
// everything queued and finished and the forwarder has emitted its last events, then
// checkpoints the database. False when the limit passed first.
bool finish_session_tasks(SessionManager& mgr, RunningSession&& s);
// The same wait on the runtime, without blocking its thread.
boost::asio::awaitable<bool> finish_session_tasks_async(SessionManager& mgr, RunningSession&& s);

// The lecturer's end: the engine's end, a grace period with the server still up, the
// server's stop, the writer's drain, the purge of uploads nothing refers to any more,
// and the end of a pause on the windows. Does nothing but the hooks when none runs.
// Refused (`invalid`, the session keeps running) when the store takes no write before
// the end; fails (`invalid`, the session has ended) when the end's records were not
// all stored.
boost::asio::awaitable<Result<void>> end_session(SessionManager& mgr, EventSink& sink);

// The end at exit or before a restart: the end is recorded here directly, then the
// engine and server are stopped and the writer's drain awaited (bounded). Never fails.
void end_running_session(SessionManager& mgr);

// What the cockpit reads about the running session (keys in alphabetical order), or
// JSON null when none runs. Holds the manager's lock throughout (the store's inside it).
std::string current_session_json(SessionManager& mgr);

// Pauses or resumes the running session: the record's flags, the playlist's time log,
// the engine, then "session://pause" to the windows.
boost::asio::awaitable<Result<void>> pause_session(SessionManager& mgr, EventSink& sink, bool paused, bool talk);

}  // namespace hw::live

namespace hw::json {
HW_JSON_RECORD_DECLARE(live::JoinInfo);
}  // namespace hw::json
