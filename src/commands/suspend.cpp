// Suspending and resuming the live session, and the days the relay keeps a room
// for a session that is to come back.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/async.hpp"
#include "commands/table.hpp"
#include "i18n.hpp"
#include "live/manager.hpp"
#include "live/prepare.hpp"
#include "live/resume.hpp"
#include "live/session_store.hpp"
#include "live/suspend.hpp"
#include "rt/blocking.hpp"
#include "store/core/settings.hpp"
#include "store/core/store.hpp"

namespace hw::commands {

namespace {

// The coroutine bodies below answer through this alias. Refusals travel as a failed Result in the
// awaited value.
template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace


// Each list of names lines up by position with the parameters of its lambda, so reorder both
// together.
void add_suspend_commands(Table& t) {
  // The sink is requested as "app" here but as "events" in session_resume, where "app" is the App
  // handle.
  t.add(async("session_suspend", {"app", "mgr"}, [](live::EventSink& app, live::SessionManager& mgr) -> Task<Result<void>> {
    auto r = co_await live::suspend_running_session(mgr, app);
    co_return r;
  }));

  t.add(async("session_resume", {"events", "app", "window", "mgr", "sessionId", "relayUrl", "saal"},
              [](live::EventSink& sink, App& app, CallingWindow window, live::SessionManager& mgr,
                 std::int64_t session_id, std::optional<std::string> relay_url,
                 std::optional<bool> saal) -> Task<Result<live::JoinInfo>> {
                // Both refusals come before the rebuild, so a refused resume never reaches
                // resume_session.
                if (mgr.is_running()) co_return fail(live::already_running_error());
                if (auto guard = app.second_window_guard(window.label); !guard) co_return fail(guard.error());
                // An absent `saal` counts as false. The arguments live in the coroutine frame,
                // which keeps the reference captures below valid while it is suspended.
                live::resume::ResumeArgs a{session_id, std::move(relay_url), saal.value_or(false)};
                // The restore holds the store's lock for the whole rebuild: off the runtime.
                auto info = co_await rt::run_blocking([&] { return live::resume::resume_session(mgr, sink, a); });
                if (!info) co_return fail(info.error());
                // Reached only after a successful rebuild; a failed one must leave the second
                // window open.
                app.session_started();
                co_return std::move(*info);
              }));

  t.add(sync("session_discard_suspended", {"store", "sessionId"},
             [](store::Store& store, std::int64_t id) { return live::session_discard_suspended(store, id); }));

  t.add(async("relay_reserve_days", {"store"}, [](store::Store& store) -> Task<Result<std::int64_t>> {
    auto r = co_await rt::run_blocking([&store] { return store::relay_reserve_days(store); });
    co_return r;
  }));

  t.add(async("relay_reserve_days_set", {"store", "tage"},
              [](store::Store& store, std::int64_t tage) -> Task<Result<void>> {
                // Both bounds are allowed: 1 and 366 pass, 0 and 367 are refused before the store
                // is touched.
                if (tage < 1 || tage > 366)
                  co_return fail(invalid_tr("Zwischen 1 und 366 Tagen", "Between 1 and 366 days"));
                // The number is copied into the job; the store is only referenced.
                auto r = co_await rt::run_blocking([&store, tage] { return store::relay_reserve_days_set(store, tage); });
                if (!r) co_return fail(r.error());
                co_return Result<void>{};
              }));
}

}  // namespace hw::commands
