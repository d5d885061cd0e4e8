#include "live/manager.hpp"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "i18n.hpp"
#include "json/json.hpp"
#include "live/events.hpp"
#include "live/forwarder.hpp"
#include "live/relay_start.hpp"
#include "live/session_store.hpp"
#include "log.hpp"
#include "platform/adapters.hpp"
#include "rt/blocking.hpp"
#include "session/relay/marks.hpp"
#include "store/core/store.hpp"
#include "store/courses/courses.hpp"
#include "upload/uploads_store.hpp"
#include "util/qr.hpp"

namespace hw::live {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

void TaskDone::set() {
  {
    std::lock_guard lock(m_);
    done_ = true;
  }
  cv_.notify_all();
}

bool TaskDone::done() const {
  std::lock_guard lock(m_);
  return done_;
}

bool TaskDone::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, limit, [&] { return done_; });
}

std::string join_info_json(const JoinInfo& j) { return json::to_text(j); }

}  // namespace hw::live

namespace hw::json {
HW_JSON_RECORD_DEFINE(live::JoinInfo, "JoinInfo", put("code", &T::code), put("join_url", &T::join_url),
                      put("port", &T::port), put("qr_svg", &T::qr_svg), put("saal_url", &T::saal_url),
                      put("saal_qr_svg", &T::saal_qr_svg))
}  // namespace hw::json

namespace hw::live {

SessionManager::SessionManager(Options options) : options_(std::move(options)) {}

SessionManager::~SessionManager() {
  // A session still held ends with its tasks before the pools go.
  std::optional<RunningSession> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(running_);
  }
  left.reset();
  // The tasks end once their channels close; one that does not within the limit is
  // abandoned rather than holding up the process's exit.
  const auto deadline = Clock::now() + options_.drain_limit;
  while (tasks_alive_.load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  io_.stop();
  relay_io_.stop();
  writer_pool_.stop();
  io_.join();
  relay_io_.join();
  writer_pool_.join();
}

bool SessionManager::is_running() const {
  std::lock_guard lock(mutex_);
  return running_.has_value();
}

std::optional<std::int64_t> SessionManager::running_session_id() const {
  std::lock_guard lock(mutex_);
  if (!running_) return std::nullopt;
  return running_->session_id;
}

AppError no_running_session() {
  return invalid_tr("Keine laufende Session", "No running session");
}

Result<session::EngineSender> SessionManager::engine() const {
  std::lock_guard lock(mutex_);
  if (!running_) return fail(no_running_session());
  return running_->engine;
}

std::optional<RemoteTarget> SessionManager::remote_target() const {
  std::lock_guard lock(mutex_);
  if (!running_) return std::nullopt;
  return RemoteTarget{running_->relay(), running_->join_url, running_->port};
}

std::optional<RunningSession> SessionManager::take() {
  std::lock_guard lock(mutex_);
  std::optional<RunningSession> out;
  out.swap(running_);
  return out;
}

std::optional<RunningSession> SessionManager::put(RunningSession s) {
  std::lock_guard lock(mutex_);
  std::optional<RunningSession> out;
  out.swap(running_);
  running_.emplace(std::move(s));
  return out;
}

void SessionManager::on_session_gone(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  gone_hook_ = std::move(hook);
}

void SessionManager::session_gone() const {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = gone_hook_;
  }
  if (hook) hook();
}

namespace {

// Offers the end without waiting: a full or closed channel drops it.
void offer_end(session::EngineSender& engine) {
  session::EngineMsg m{session::EngineMsg::End{}};
  engine.try_send(std::move(m));
}

// A session replaced by a newer start: stopped, told to end, dropped.
void discard(std::optional<RunningSession> old) {
  if (!old) return;
  old->stop.stop();
  offer_end(old->engine);
  if (old->relay_task) old->relay_task->handle.stop();
}

template <class F>
void spawn_counted(const asio::any_io_executor& ex, std::atomic<std::size_t>& alive, std::shared_ptr<TaskDone> done,
                   F body) {
  ++alive;
  asio::co_spawn(ex, std::move(body), [&alive, done = std::move(done)](std::exception_ptr) {
    --alive;
    done->set();
  });
}

}  // namespace

namespace {

// The session's store writer on its own thread, and what the engine and the record share
// with it. It ends once every sender of its channel is gone.
struct WriterStarted {
  std::shared_ptr<SqRowMap> sq_rows;
  std::shared_ptr<session::WriteCounts> counts;
  session::StoreWriteSender writes;
  std::shared_ptr<TaskDone> done;
};

WriterStarted start_store_writer(SessionManager& mgr, std::atomic<std::size_t>& alive, SessionStart& st) {
  // The question map, shared with the writer.
  auto sq_rows = st.sq_rows ? st.sq_rows : std::make_shared<SqRowMap>();
  auto counts = std::make_shared<session::WriteCounts>();
  auto [writes, writer_rx] =
      rt::Queue<session::StoreWrite>::make(mgr.writer_executor(), session::kStoreWriteCapacity);
  auto writer = std::make_shared<StoreWriter>(mgr.options().store, sq_rows, std::move(st.participant_rows),
                                              st.session_id, std::move(writer_rx), counts);
  // The acknowledgements leave from the session's pool, so the writer's next drain
  // never waits behind the fan-out of the last one.
  writer->settle_on(mgr.io());
  // Its commits leave the sync of the log to a thread of their own, so a drain is
  // applied while the one before it reaches the disk; acknowledged only after that.
  writer->sync_on(mgr.sync_executor());
  auto done = std::make_shared<TaskDone>();
  spawn_counted(mgr.writer_executor(), alive, done, [writer]() -> asio::awaitable<void> { co_await writer->run(); });
  return {std::move(sq_rows), std::move(counts), std::move(writes), std::move(done)};
}

// The rosters the engine admits by, into the start's state, and the course list of the
// join page (the only participants a join may pick).
Result<std::vector<session::MetaParticipant>> load_rosters(store::Store& store, SessionStart& st) {
  std::vector<session::MetaParticipant> listed;
  if (st.join_mode == "named" && st.course_id) {
    HW_TRY(roster, store::course_short_codes(store, *st.course_id));
    for (auto& e : roster) st.state.course_codes[e.short_code] = session::CourseCode{e.id, e.display_name};
    HW_TRY(people, store::session_course_participants(store, *st.course_id));
    for (auto& p : people) {
      st.state.course_list.insert(p.id);
      listed.push_back({p.id, p.display_name});
    }
  } else if (st.join_mode == "verified") {
    HW_TRY(roster, store::verified_join_roster(store, st.course_id));
    for (auto& e : roster) st.state.verify_roster.push_back(session::VerifyEntry{e.display_name, e.id, e.import_ref});
  }
  return listed;
}

// The engine and the forwarder of its events to the windows.
struct EngineStarted {
  session::EngineSender engine;
  session::EngineOutSender events;
  std::shared_ptr<TaskDone> forwarder_done;
};

EngineStarted start_engine_and_forwarder(SessionManager& mgr, std::atomic<std::size_t>& alive, EventSink& sink,
                                         session::SessionState state, const WriterStarted& writer) {
  auto [engine, events] = session::start_engine(mgr.io(), std::move(state), writer.writes, writer.counts);
  auto forwarder_done = std::make_shared<TaskDone>();
  auto rx = subscribe_windows(events);
  spawn_counted(mgr.io(), alive, forwarder_done,
                [&sink, rx = std::move(rx)]() mutable { return forward_engine_events(sink, std::move(rx)); });
  return {std::move(engine), std::move(events), std::move(forwarder_done)};
}

// The application data folder, whose `media` folder the server serves.
Result<std::filesystem::path> app_data_dir(SessionManager& mgr) {
  Result<std::filesystem::path> app_dir =
      mgr.options().app_dir ? mgr.options().app_dir()
                            : Result<std::filesystem::path>(fail(AppError::invalid("unknown")));
  if (!app_dir) {
    return fail(invalid_tr("App-Datenverzeichnis", "App data directory", app_dir.error().message()));
  }
  return app_dir;
}

// The relay marks of this session; nobody marked from an earlier one.
void reset_relay_marks(bool relay, bool saal) {
  session::relay::set_relay_file_mode(relay ? 1 : 0);
  session::relay::set_hall_extra_devices(relay && saal ? 500 : 0);
  session::relay::clear_stale_sets();
}

server::Config server_config(SessionManager& mgr, const SessionStart& st, const std::filesystem::path& app_dir,
                             const std::vector<session::MetaParticipant>& listed, const EngineStarted& e, bool relay) {
  server::Config cfg;
  cfg.code = st.code;
  cfg.media_dir = app_dir / "media";
  cfg.join_mode = st.join_mode;
  cfg.participants = listed;
  cfg.engine = e.engine;
  cfg.events = e.events;
  cfg.allow_guests = st.allow_guests;
  cfg.network = relay ? st.saal : true;
  cfg.first_port = mgr.options().first_port;
  cfg.timings = mgr.options().timings;
  return cfg;
}

// Where participants join: the relay's code and address, else the server's own.
JoinInfo join_info(const SessionStart& st, const server::Started& started, const std::optional<RelayStarted>& relayed) {
  JoinInfo info;
  info.code = relayed ? relayed->code : st.code;
  info.join_url = relayed ? relayed->join_url : started.join_address;
  info.port = started.port;
  info.qr_svg = util::qr_svg(info.join_url);
  if (relayed && st.saal) {
    info.saal_url = started.join_address;
    info.saal_qr_svg = util::qr_svg(*info.saal_url);
  }
  return info;
}

RunningSession running_record(SessionStart& st, const JoinInfo& info, server::Started& started,
                              std::optional<RelayStarted>& relayed, session::EngineSender engine,
                              WriterStarted& writer, std::shared_ptr<TaskDone> forwarder_done) {
  RunningSession rs;
  rs.session_id = st.session_id;
  rs.playlist_id = st.playlist_id;
  rs.course_id = st.course_id;
  rs.group_set_id = st.group_set_id;
  rs.code = info.code;
  rs.join_url = info.join_url;
  rs.local_url = started.join_address;
  rs.stop = std::move(started.stop);
  rs.port = started.port;
  rs.question_lang = st.question_lang;
  rs.join_mode = st.join_mode;
  if (relayed) {
    rs.relay_key = relayed->relay_key;
    rs.relay_host_token = relayed->relay_host_token;
    rs.relay_task = relayed->task;
    rs.relay_connected = relayed->connected;
  }
  rs.groups_plan = std::move(st.groups_plan);
  rs.engine = std::move(engine);
  rs.sq_rows = std::move(writer.sq_rows);
  rs.store_writer = std::move(writer.writes);
  rs.next_question_no = st.next_question_no;
  rs.saal = info.saal_url.has_value();
  rs.beamer_only = st.beamer_only;
  rs.writer_done = std::move(writer.done);
  rs.forwarder_done = std::move(forwarder_done);
  rs.counts = std::move(writer.counts);
  return rs;
}

}  // namespace

// A step that fails returns at once: what was started before it ends once its channels
// are dropped, and no record is made.
Result<JoinInfo> start_live_session(SessionManager& mgr, EventSink& sink, SessionStart st) {
  WriterStarted writer = start_store_writer(mgr, mgr.tasks_alive_, st);
  HW_TRY(listed, load_rosters(*mgr.options().store, st));
  // The images the relay uploads for the questions.
  const bool relay = st.relay_url.has_value();
  std::vector<std::string> media_names;
  if (relay) media_names = session::relay::collect_media_refs(st.state.questions);
  // Guests are admitted unless the start says otherwise.
  st.state.allow_guests = st.allow_guests.value_or(true);

  EngineStarted e = start_engine_and_forwarder(mgr, mgr.tasks_alive_, sink, std::move(st.state), writer);
  HW_TRY(app_dir, app_data_dir(mgr));
  reset_relay_marks(relay, st.saal);

  server::Config cfg = server_config(mgr, st, app_dir, listed, e, relay);
  const server::Config relay_server_config = relay ? cfg : server::Config{};
  auto started = server::start(mgr.io(), std::move(cfg));
  if (!started) {
    return fail(invalid_tr("Server-Start fehlgeschlagen", "Server start failed", started.error().message()));
  }
  // Relay mode: the relay link, perhaps under a new code and with the server started again.
  std::optional<RelayStarted> relayed;
  if (relay) {
    HW_TRY(r, start_relay(mgr, sink,
                          RelayStartInput{st.session_id, *st.relay_url, st.relay_key, st.relay_host_token, st.code,
                                          st.join_mode, std::move(listed), st.allow_guests.value_or(true),
                                          app_dir / "media", std::move(media_names), e.engine, e.events,
                                          relay_server_config},
                          *started));
    relayed = std::move(r);
  }
  // The server (and the relay task) hold the broadcast's sender from here: the
  // forwarder ends when they and the engine are gone.
  e.events = {};

  JoinInfo info = join_info(st, *started, relayed);
  // A session still present gives way now that nothing can fail any more.
  discard(mgr.take());
  discard(mgr.put(running_record(st, info, *started, relayed, std::move(e.engine), writer, std::move(e.forwarder_done))));
  // The cockpit shows the live view.
  sink.emit("cockpit://show-live", "null");
  return info;
}

namespace {

void checkpoint(store::Store& store) {
  try {
    (void)store.with_lock([](store::Connection& c) -> store::DbResult<void> {
      HW_CHECK(c.exec("PRAGMA wal_checkpoint(PASSIVE)"));
      return {};
    });
  } catch (...) {
    // A broken store lock is reported by the next command that needs it.
  }
}

struct Waits {
  std::shared_ptr<TaskDone> writer;
  std::shared_ptr<TaskDone> forwarder;
};

// Lets go of every channel the record holds, so that engine, writer, forwarder and
// server end once nothing else holds them.
Waits release(RunningSession&& s) {
  Waits w{s.writer_done, s.forwarder_done};
  RunningSession gone = std::move(s);
  gone.stop.stop();
  return w;
}

// The drain's end: its limit, or at exit shortly after the store's waits end, so that
// the records which then fail at once are still reported.
Clock::time_point drain_deadline(SessionManager& mgr) {
  constexpr auto kReportAfterWaits = std::chrono::milliseconds(500);
  auto deadline = Clock::now() + mgr.options().drain_limit;
  if (auto end = mgr.store().waits_end()) deadline = std::min(deadline, std::max(*end, Clock::now()) + kReportAfterWaits);
  return deadline;
}

bool report_drain(bool drained, std::int64_t session_id) {
  if (!drained) {
    log_line("Sitzung {}: Speichern nicht rechtzeitig abgeschlossen", session_id);
  }
  return drained;
}

}  // namespace

bool finish_session_tasks(SessionManager& mgr, RunningSession&& s) {
  const std::int64_t id = s.session_id;
  Waits w = release(std::move(s));
  const auto deadline = drain_deadline(mgr);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(deadline - Clock::now(), Clock::duration{}));
  };
  bool drained = (!w.writer || w.writer->wait_for(left())) && (!w.forwarder || w.forwarder->wait_for(left()));
  checkpoint(mgr.store());
  return report_drain(drained, id);
}

asio::awaitable<bool> finish_session_tasks_async(SessionManager& mgr, RunningSession&& s) {
  const std::int64_t id = s.session_id;
  Waits w = release(std::move(s));
  const auto deadline = drain_deadline(mgr);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto finished = [&] { return (!w.writer || w.writer->done()) && (!w.forwarder || w.forwarder->done()); };
  while (!finished() && Clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  const bool drained = finished();
  checkpoint(mgr.store());
  co_return report_drain(drained, id);
}

namespace {

AppError cannot_end() {
  return invalid_tr(
      "Die Session lässt sich gerade nicht beenden: Es kann nichts gespeichert werden (der Speicherplatz ist "
      "wahrscheinlich voll). Geben Sie Platz auf dem Laufwerk frei und beenden Sie die Session dann erneut — sie läuft "
      "weiter.",
      "The session cannot be ended right now: nothing can be stored (the disk is probably full). Free space on the "
      "drive, then end the session again — it keeps running.");
}

AppError end_not_stored() {
  return invalid_tr(
      "Die Session ist beendet, aber ihr Ende konnte nicht vollständig gespeichert werden (der Speicherplatz ist "
      "wahrscheinlich voll). Die Auswertung zeigt nur, was gespeichert wurde.",
      "The session has ended, but its end could not be stored completely (the disk is probably full). The analysis "
      "shows only what was stored.");
}

// The end in the session's row, before anything stops: whether the store takes it is
// known only by writing it (on a full disk a probe would use up the room it found).
// The writer's record of the end writes it again, with the timing rows and the removal
// of a rehearsal.
Result<void> record_end_first(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](store::Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute(
        "UPDATE sessions SET ended_at = datetime('now'), suspended_at = NULL, suspend_json = NULL "
        "WHERE id = ?1 AND ended_at IS NULL",
        session_id));
    return {};
  });
}

// Whether the end reached the row, and a rehearsal's row is gone with it; when not, it
// is recorded here once more.
bool end_recorded(store::Store& store, std::int64_t session_id) {
  auto open = store.with_lock([&](store::Connection& conn) {
    return conn.query_value<std::int64_t>(
        "SELECT 1 FROM sessions WHERE id = ?1 AND (ended_at IS NULL OR coalesce(probe, 0) != 0)",
        session_id);
  });
  if (open && !*open) return true;
  auto again = record_session_end(store, session_id);
  report_failure("Sitzungsende nicht gespeichert", again);
  return again.has_value();
}

}  // namespace

asio::awaitable<Result<void>> end_session(SessionManager& mgr, EventSink& sink) {
  // Like the suspension, an end that nothing could store is refused before anything
  // stops: the lecturer frees space and ends again, and nothing is lost meanwhile.
  if (const auto id = mgr.running_session_id()) {
    store::Store& store = mgr.store();
    auto tried = co_await rt::run_blocking([&store, id = *id] { return record_end_first(store, id); });
    if (!tried) {
      log_line("Sitzung {}: Ende abgelehnt, es kann nicht gespeichert werden: {}", *id, tried.error().message());
      co_return fail(cannot_end());
    }
  }
  auto taken = mgr.take();
  mgr.session_gone();
  if (!taken) co_return Result<void>{};

  // What fails from here on is the end's own records (closing and reveal times, the end).
  const std::shared_ptr<session::WriteCounts> counts = taken->counts;
  const std::uint64_t failed_before = counts ? counts->failed.load(std::memory_order_relaxed) : 0;
  const std::int64_t id = taken->session_id;
  {
    session::EngineSender engine = taken->engine;
    session::EngineMsg m{session::EngineMsg::End{}};
    co_await engine.send(std::move(m));  // a closed channel: the engine has ended already
  }
  asio::steady_timer grace(co_await asio::this_coro::executor);
  grace.expires_after(mgr.options().end_grace);
  co_await grace.async_wait(asio::use_awaitable);
  taken->stop.stop();

  const bool paused = taken->paused;
  const auto relay = taken->relay_task;
  co_await finish_session_tasks_async(mgr, std::move(*taken));
  // The relay task has forwarded the end and stopped by now; one held up goes here.
  if (relay) relay->handle.stop();
  store::Store& store = mgr.store();
  const bool recorded = co_await rt::run_blocking([&store, id] { return end_recorded(store, id); });
  const bool complete = !counts || counts->failed.load(std::memory_order_relaxed) == failed_before;
  // Only now that the writer has finished can an upload's last reference be trusted.
  if (mgr.options().app_dir) {
    if (auto dir = mgr.options().app_dir()) {
      try {
        report_failure("Verwaiste Uploads nicht entfernt", store::purge_unreferenced_uploads(mgr.store(), *dir / "media"));
      } catch (...) {
      }
    }
  }
  if (paused) sink.emit("session://pause", json::to_text(PauseEvent{false, false}));
  if (!recorded || !complete) co_return fail(end_not_stored());
  co_return Result<void>{};
}

void end_running_session(SessionManager& mgr) {
  auto taken = mgr.take();
  mgr.session_gone();
  if (!taken) return;
  taken->stop.stop();
  offer_end(taken->engine);
  try {
    report_failure("Sitzungsende nicht gespeichert", record_session_end(mgr.store(), taken->session_id));
  } catch (...) {
    // Never fails towards the caller; the next start closes what stayed open.
  }
  const auto relay = taken->relay_task;
  finish_session_tasks(mgr, std::move(*taken));
  if (relay) relay->handle.stop();
}

}  // namespace hw::live
