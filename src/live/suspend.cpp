#include "live/suspend.hpp"

#include <optional>
#include <utility>

#include "i18n.hpp"
#include "json/json.hpp"
#include "live/events.hpp"
#include "live/exchange.hpp"
#include "live/session_store.hpp"
#include "rt/blocking.hpp"
#include "store/core/store.hpp"

namespace hw::live {

using nlohmann::json;

json suspension_additions(const RunningSession& s) {
  auto text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return json{{"group_set_id", s.group_set_id ? json(*s.group_set_id) : json(nullptr)},
              {"groups_plan", s.groups_plan ? *s.groups_plan : json(nullptr)},
              {"relay_host_token", text(s.relay_host_token)},
              {"relay_key", text(s.relay_key)}};
}

Result<void> store_suspension(store::Store& store, std::int64_t session_id, const json& form) {
  // The row's own copy is the one place the relay secrets are kept.
  const std::string text = hw::json::dump(form);
  return store.with_lock([&](store::Connection& conn) -> Result<void> {
    HW_TRY(changed, conn.execute(
                        "UPDATE sessions SET suspended_at = datetime('now'), suspend_json = ?2 "
                        "WHERE id = ?1 AND ended_at IS NULL",
                        session_id, text));
    if (changed == 0)
      return fail(invalid_tr("Die Session ist bereits beendet", "The session has already ended"));
    return {};
  });
}

boost::asio::awaitable<Result<void>> suspend_running_session(SessionManager& mgr, EventSink& sink) {
  // Remote control and overlay off, as at every end of a session.
  mgr.session_gone();

  struct Copy {
    std::int64_t session_id = 0;
    session::EngineSender engine;
    json additions;
  };
  auto copy = mgr.with([](RunningSession& s) { return Copy{s.session_id, s.engine, suspension_additions(s)}; });
  if (!copy) co_return Result<void>{};

  store::Store& store = mgr.store();
  const std::int64_t id = copy->session_id;
  const bool probe = co_await rt::run_blocking([&store, id] { return session_is_probe(store, id); });
  if (probe) {
    co_return fail(AppError::invalid(std::string(
        i18n::tr("Ein Probelauf lässt sich nicht unterbrechen — beenden Sie ihn, er wird dann verworfen",
                 "A test run cannot be paused — end it, and it will be discarded"))));
  }

  // The form is on disk before anything stops, so a failure leaves a running session.
  auto form = co_await ask_engine_with<json>(copy->engine, [&](rt::Oneshot<json>::Reply reply) {
    return session::EngineMsg::SuspendForm{copy->additions, std::move(reply)};
  });
  if (!form) co_return fail(form.error());
  auto stored = co_await rt::run_blocking([&store, id, &form] { return store_suspension(store, id, *form); });
  if (!stored) co_return fail(stored.error());

  // Another command may have ended or replaced the session meanwhile; only ours stops.
  std::optional<RunningSession> taken;
  if (mgr.running_session_id() == id) taken = mgr.take();
  if (!taken) co_return Result<void>{};
  if (taken->session_id != id) {
    (void)mgr.put(std::move(*taken));  // not ours after all: it keeps running
    co_return Result<void>{};
  }

  {
    // The engine stores its last form (what changed since the first) through the
    // writer, tells the participants and ends.
    session::EngineSender engine = taken->engine;
    session::EngineMsg m{session::EngineMsg::Suspend{copy->additions}};
    co_await engine.send(std::move(m));  // a closed channel: the engine has ended already
  }
  // The server sends what the engine published last before it closes its connections.
  taken->stop.stop();
  const bool paused = taken->paused;
  co_await finish_session_tasks_async(mgr, std::move(*taken));
  if (paused) sink.emit("session://pause", hw::json::to_text(PauseEvent{false, false}));
  co_return Result<void>{};
}

}  // namespace hw::live
