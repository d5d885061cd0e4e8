#include "app/app.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "api/api.hpp"
#include "commands/anlauf.hpp"
#include "app/resources.hpp"
#include "commands/async.hpp"
#include "commands/datenordner.hpp"
#include "commands/dispatch.hpp"
#include "log.hpp"
#include "shell/install_id.hpp"
#include "commands/frame.hpp"
#include "i18n.hpp"
#include "commands/services.hpp"
#include "commands/table.hpp"
#include "live/manager.hpp"
#include "mcp/mcp.hpp"
#include "live/session_store.hpp"
#include "server/fernbedienung.hpp"
#include "platform/folders.hpp"
#include "platform/restart.hpp"
#include "shell/config.hpp"
#include "shell/headless.hpp"
#include "shell/host.hpp"
#include "shell/media_scheme.hpp"
#include "shell/native.hpp"
#include "shell/overlay.hpp"
#include "shell/single_instance.hpp"
#include "shell/test_hooks.hpp"
#include "store/core/store.hpp"
#include "store/datenordner/datenordner.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/playlists/playlists.hpp"
#include "store/samples/samples.hpp"
#include "upload/media.hpp"
#include "upload/uploads_store.hpp"
#include "upload/upload.hpp"
#include "util/files.hpp"

namespace hw::app {
namespace {

constexpr const char* kDatabaseFile = "hallwerk.db";
// The temporary files in flight, for the next start to clear what a kill left.
constexpr const char* kTempRecord = "temp-dateien.txt";

using StepResult = std::expected<void, Stop>;

std::string db_failure(std::string_view reason) {
  return fmt::format("{}: {}", i18n::tr("Datenbank konnte nicht geöffnet werden", "Could not open the database"), reason);
}

// Less room than a database's first writes take.
bool drive_full(const std::filesystem::path& dir) {
  struct statvfs v {};
  return ::statvfs(dir.c_str(), &v) == 0 && static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize < (1u << 20);
}

StepResult make_app_dir(AppState& s) {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(Stop{101, dir.error().message()});
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // A failed set-up: 101, as for any set-up step, with the reason in the message box.
  if (ec) {
    return std::unexpected(Stop{101, fmt::format("{} {}: {}",
                                                 i18n::tr("Das Datenverzeichnis konnte nicht angelegt werden:",
                                                          "Could not create the data directory:"),
                                                 dir->string(), ec.message())});
  }
  // It holds the database, its copies and the participants' uploads: the user's only.
  std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) log_line("{} {}: {}", i18n::tr("Datenverzeichnis nicht geschützt:", "Data directory not protected:"),
                     dir->string(), ec.message());
  s.app_dir = *dir;
  s.paths = std::make_shared<shell::Paths>(shell::Paths{*dir, resource_dir()});
  return {};
}

StepResult take_instance_lock(AppState& s) {
  s.first_instance = shell::acquire_instance_lock(s.app_dir);
  return {};
}

StepResult hand_over_files(AppState& s) {
  auto files = shell::opened_files(s.args);
  if (files.empty()) return {};
  if (!s.first_instance) {
    shell::post_to_mailbox(s.app_dir, files);
    return std::unexpected(Stop{0, ""});
  }
  s.st->append(files);  // the cockpit collects them when its page starts
  return {};
}

StepResult watch_mailbox(AppState& s) {
  if (!s.first_instance) return {};
  std::thread([&s] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      auto* host = s.host.load();
      if (host == nullptr) continue;  // files wait in the mailbox until the windows exist
      auto files = shell::collect_mailbox(s.app_dir);
      if (files.empty()) continue;
      s.st->append(files);
      // Every page hears of it; the cockpit comes to the front to take them.
      host->emit("datei-geoeffnet", "null");
      if (host->has_window("cockpit")) {
        host->restore("cockpit");
        (void)host->focus("cockpit");
      }
    }
  }).detach();
  return {};
}

// The data folder decides what the working copy becomes before the store opens it.
StepResult choose_data_folder(AppState& s) {
  namespace dn = store::datenordner;
  // A second instance leaves the folder to the first: it must not replace or lock the
  // working copy the first one has open.
  auto chosen = s.first_instance ? dn::chosen_folder(s.app_dir) : std::nullopt;
  s.ordner = dn::open(chosen ? std::optional(chosen->first) : std::nullopt,
                      chosen ? std::optional(chosen->second) : std::nullopt, s.app_dir);
  s.more_states.push_back([o = s.ordner](commands::States& st) { st.manage(o); });
  return {};
}

// The change counter that matches the folder, a set-up left pending by the last run, and
// a migration that changed the working copy without the counter showing it.
StepResult connect_data_folder(AppState& s) {
  namespace dn = store::datenordner;
  dn::remember_generation(*s.ordner, *s.store);
  dn::guard_changes(s.ordner, *s.store);
  if (auto r = dn::complete_setup(*s.ordner, *s.store); !r) s.start_warning = r.error().message();
  if (s.store->migrated() && dn::datenordner_status(*s.ordner).lage != dn::Lage::aus) {
    dn::mark_unsaved(s.app_dir);
    s.ordner->ungesichert = true;
  }
  return {};
}

StepResult start_watchdog(AppState& s) {
  namespace dn = store::datenordner;
  if (dn::datenordner_status(*s.ordner).lage == dn::Lage::aus) return {};
  try {
    std::thread(dn::data_folder_watchdog, s.ordner, s.store).detach();
  } catch (const std::system_error& e) {
    log_line("{}: {}", i18n::tr("Datenordner-Wächter nicht gestartet", "Data folder watchdog not started"),
               e.what());
  }
  return {};
}

StepResult open_store(AppState& s) {
  // What a crash left mid-write (media, the copy before a migration, an export in the
  // user's folder) is never complete. Behind the single-instance lock: no other run of ours
  // writes the record meanwhile.
  const auto record = s.app_dir / kTempRecord;
  util::remove_recorded_temp_files(record);
  util::set_temp_record(record);
  util::remove_stale_temp_files(s.app_dir);
  util::remove_stale_temp_files(s.app_dir / "media");
  std::error_code ec;
  s.database_was_new = !std::filesystem::exists(s.app_dir / kDatabaseFile, ec);
  store::Store::Progress progress;
  if (s.anlauf) {
    progress = [a = s.anlauf](store::Store::Phase p, std::int64_t done, std::int64_t total) {
      using P = store::Store::Phase;
      a->set({false, p == P::kopie ? "kopie" : p == P::schritte ? "schritte" : "sprachfassungen", done, total, ""});
    };
  }
  auto store = store::Store::open(s.app_dir / kDatabaseFile, progress);
  if (!store) {
    // SQLite says only "unable to open database file"; a folder that takes no writes is the
    // cause the user can act on.
    if (::access(s.app_dir.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES)) {
      const std::string why = std::error_code(errno, std::generic_category()).message();
      return std::unexpected(Stop{1, db_failure(std::string(i18n::tr("Der App-Ordner ist schreibgeschützt",
                                                                     "The app folder is read-only")) +
                                                " (" + s.app_dir.string() + ": " + why + ")")});
    }
    // "disk I/O error" (the shared-memory file finds no room) sounds like a broken disk.
    if ((store.error().code & 0xff) == SQLITE_FULL || drive_full(s.app_dir)) {
      return std::unexpected(Stop{
          1, db_failure(fmt::format(fmt::runtime(i18n::tr("Auf dem Laufwerk von „{}“ ist kein Platz mehr frei. Schaffen Sie "
                                                          "dort Platz und starten Sie HallWerk erneut. ({})",
                                                          "The drive of “{}” has no space left. Free some space there and "
                                                          "start HallWerk again. ({})")),
                                    s.app_dir.string(), store.error().message))});
    }
    return std::unexpected(Stop{1, db_failure(store.error().message)});
  }
  s.store = std::shared_ptr<store::Store>(std::move(*store));
  return {};
}

// The session manager and what other commands ask of the running session through it.
StepResult make_session_manager(AppState& s) {
  live::SessionManager::Options o;
  o.store = s.store;
  o.app_dir = app_data_dir;
  s.sessions = std::make_shared<live::SessionManager>(std::move(o));
  std::weak_ptr<live::SessionManager> weak = s.sessions;
  s.more_states.push_back([mgr = s.sessions, weak](commands::States& st) {
    st.manage(mgr);
    st.manage(std::make_shared<commands::SessionQuery>(commands::SessionQuery{[weak]() -> std::optional<std::int64_t> {
      auto m = weak.lock();
      return m ? m->running_session_id() : std::nullopt;
    }}));
    // The data-folder commands end the session and restart in place.
    st.manage(std::make_shared<commands::Neustart>(commands::Neustart{
        [weak] {
          if (auto m = weak.lock()) live::end_running_session(*m);
        },
        [] { return platform::restart_in_place(); }}));
    st.manage(std::make_shared<shell::SessionQuery>(shell::SessionQuery{
        [weak] {
          auto m = weak.lock();
          return m && m->is_running();
        },
        [weak] {
          auto m = weak.lock();
          return m && m->with([](live::RunningSession& r) { return r.saal; }).value_or(false);
        }}));
    st.manage(std::make_shared<commands::FernSessions>(commands::FernSessions{
        [weak](const std::function<void(const commands::FernSessionInfo*)>& fn) {
          auto m = weak.lock();
          if (!m || !m->with([&](live::RunningSession& r) {
                commands::FernSessionInfo info{r.relay(), r.join_url, r.port};
                fn(&info);
                return true;
              }))
            fn(nullptr);
        }}));
  });
  // The remote control's access and the overlay (hidden, its shortcut released) end with
  // the session.
  s.sessions->on_session_gone([&s] {
    server::fernbedienung::fern_beenden();
    if (auto* host = s.host.load(); host && s.ov) s.ov->deactivate(*host);
  });
  s.on_exit_requested.push_back([weak] {
    if (auto m = weak.lock()) live::end_running_session(*m);
  });
  return {};
}

StepResult repair_sample_images(AppState& s) {
  auto res = resource_dir();
  if (!res) return {};
  const auto folder = s.app_dir / "media";
  auto replaced = upload::media::repair_sample_images(*res / "beispieldaten" / "media", folder);
  if (!replaced.empty())
    log_line("{} Beispiel-Bilder in {} ersetzt (Inhalt passte nicht zum Namen)", replaced.size(),
               folder.string());
  return {};
}

StepResult startup_maintenance(AppState& s) {
  if (!s.first_instance) return {};  // the first instance cleans up for everyone
  report_failure(i18n::tr("Papierkorb nicht geleert", "Trash not purged"), store::papierkorb_purge_expired(*s.store));
  // Rehearsals a crash interrupted go before the sweep that ends left-open sessions,
  // so that sweep sees real sessions only.
  report_failure(i18n::tr("Verwaiste Uploads nicht entfernt", "Orphaned uploads not removed"),
                 store::purge_unreferenced_uploads(*s.store, s.app_dir / "media"));
  report_failure(i18n::tr("Probesitzungen nicht entfernt", "Rehearsal sessions not removed"),
                 live::purge_probe_sessions(*s.store));
  report_failure(i18n::tr("Offene Sitzungen nicht beendet", "Open sessions not ended"),
                 live::close_dangling_sessions(*s.store));
  report_failure(i18n::tr("Offene Zeitmessungen nicht beendet", "Open playlist time logs not closed"),
                 store::close_open_playlist_time_logs(*s.store));
  return {};
}

StepResult import_samples(AppState& s) {
  auto res = resource_dir();
  report_failure(i18n::tr("Mitgelieferte Beispieldaten nicht gefunden", "Bundled sample data not found"), res);
  if (res) store::samples_first_start(*s.store, s.app_dir / "media", *res, i18n::system_language(), s.database_was_new);
  return {};
}

StepResult load_uploads(AppState& s) {
  report_failure(i18n::tr("Uploads nicht gelesen", "Uploads not read"),
                 store::load_upload_refs(*s.store, s.app_dir / "media"));
  upload::set_saved_hook([shared = s.store](const std::string& ref) {
    report_failure(i18n::tr("Upload nicht vermerkt", "Upload not recorded"), store::register_upload(*shared, ref));
  });
  return {};
}

// The local read API's access record (an earlier storage's setting is taken over under
// the store's lock) and its state; the server starts once the runtime runs.
StepResult make_api(AppState& s) {
  Result<api::Zugang> z = fail(AppError::invalid(""));
  try {
    z = s.store->with_lock([&](store::Connection& c) -> Result<api::Zugang> { return api::load_zugang(s.app_dir, c); });
  } catch (const std::exception& e) {
    return std::unexpected(Stop{101, e.what()});
  }
  s.api = std::make_shared<api::Dienst>(s.app_dir, z.value_or(api::Zugang{}));
  s.api->version = std::string(commands::kAppVersion);
  s.api->nutzer_id = [dir = s.app_dir] { return shell::installation_id(dir).value_or(std::string()); };
  s.more_states.push_back([&s](commands::States& states) {
    states.manage(s.api);
    s.states = &states;
  });
  return {};
}

StepResult make_overlay(AppState& s) {
  s.ov = std::make_shared<shell::Overlay>();
  return {};
}

// The set-up in its order. Not here yet, waiting for its subsystem: the phone remote
// control's application handle (before the directory), and the reachability slot beside
// the session manager's state.
const std::vector<SetupStep> kSteps{
    {"application data directory", make_app_dir},
    {"single-instance lock", take_instance_lock},
    {"opened files", hand_over_files},
    {"mailbox watcher", watch_mailbox},
    {"data folder", choose_data_folder},
    {"store", open_store},
    {"data folder generation", connect_data_folder},
    {"session manager", make_session_manager},
    {"sample images", repair_sample_images},
    {"start-up maintenance", startup_maintenance},
    {"sample data", import_samples},
    {"data folder watchdog", start_watchdog},
    {"upload references", load_uploads},
    {"overlay", make_overlay},
    {"local API", make_api},
};

// The configuration is built on a thread with a large stack, as the shell's builder asks.
shell::AppContext build_context() {
  shell::AppContext ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t t;
  auto body = [](void* p) -> void* {
    *static_cast<shell::AppContext*>(p) = shell::build_app_context();
    return nullptr;
  };
  if (pthread_create(&t, &attr, body, &ctx) != 0) {
    log_line("unable to create thread with 8MiB stack");
    std::abort();
  }
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return ctx;
}

shell::CoreStates core_states(AppState& s) {
  shell::CoreStates c{s.st, s.store, s.paths, s.ov, nullptr, nullptr};
  c.more = [&s](commands::States& states) {
    for (auto& f : s.more_states) f(states);
  };
  return c;
}

// The exit signals end the wait below whichever thread receives them: libraries loaded
// with the program may start threads before main that no signal mask reaches.
int exit_pipe[2] = {-1, -1};
void on_exit_signal(int) {
  const char b = 1;
  (void)!::write(exit_pipe[1], &b, 1);
}

std::expected<void, Stop> run_steps(AppState& state, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (auto r = kSteps[i].run(state); !r) return r;
  return {};
}

// The steps before the store's: what the shell needs to serve the cockpit without it.
std::size_t store_step() {
  std::size_t i = 0;
  while (i < kSteps.size() && kSteps[i].run != open_store) ++i;
  return i;
}

// An older file with content is migrated and lifted at open, seconds on a large one:
// the cockpit is served first and shows how far the open is.
bool opens_long(const AppState& state) {
  return !state.app_dir.empty() && store::Store::needs_update(state.app_dir / kDatabaseFile);
}

// What the shell serves before the store is open: the start's progress for the page.
shell::CoreStates early_states(AppState& state) {
  state.anlauf = std::make_shared<commands::Anlauf>();
  shell::CoreStates first{state.st, nullptr, state.paths, nullptr, nullptr, nullptr};
  first.more = [a = state.anlauf](commands::States& st) { st.manage(a); };
  return first;
}

// The states of the set-up after the store, in the order core_states gives them.
void register_rest(AppState& state, commands::States& st) {
  st.manage(state.store);
  for (auto& f : state.more_states) f(st);
  st.manage(state.ov);
  state.anlauf->set({true, "", 0, 0, ""});
}

void say_stop(const Stop& stop) {
  if (stop.message.empty()) return;
  log_line("{}", stop.message);
}

int run_headless(AppState& state) {
  if (::pipe2(exit_pipe, O_CLOEXEC) != 0) return 101;
  struct sigaction sa {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (!state.st) state.st = std::make_shared<shell::GeoeffneteDateien>();
  const std::size_t at_store = store_step();
  if (auto r = run_steps(state, 0, at_store); !r) {
    say_stop(r.error());
    return r.error().code;
  }
  std::unique_ptr<shell::Headless> ui;
  // The shell serves and its address is said: before the store opens when that is long.
  auto serve = [&ui](shell::CoreStates states) {
    auto started = shell::Headless::start(std::move(states));
    if (!started) {
      log_line("{}", started.error().message());
      return false;
    }
    ui = std::move(*started);
    fmt::print("HallWerk cockpit: {}\n", ui->cockpit_url());
    std::fflush(stdout);
    return true;
  };
  const bool early = opens_long(state);
  if (early && !serve(early_states(state))) return 101;
  if (auto r = run_steps(state, at_store, kSteps.size()); !r) {
    if (state.anlauf) state.anlauf->set({false, "", 0, 0, r.error().message});
    say_stop(r.error());
    return r.error().code;
  }
  if (early) {
    register_rest(state, ui->states());
  } else if (!serve(core_states(state))) {
    return 101;
  }
  after_windows(state, ui->host());

  char b = 0;
  while (::read(exit_pipe[0], &b, 1) < 0 && errno == EINTR) {
  }
  exit_requested(state);
  state.host = nullptr;
  shell::stop_test_hooks();
  ui.reset();
  exit_handler(state);
  return 0;
}

int run_native(AppState& state, shell::NativeShell& native) {
  const shell::AppContext ctx = build_context();
  auto setup = [&state]() -> std::expected<shell::CoreStates, std::pair<int, std::string>> {
    if (!state.st) state.st = std::make_shared<shell::GeoeffneteDateien>();
    const std::size_t at_store = store_step();
    auto stopped = [](const Stop& stop) {
      say_stop(stop);
      return std::unexpected(std::pair{stop.code, stop.message});
    };
    if (auto r = run_steps(state, 0, at_store); !r) return stopped(r.error());
    if (!opens_long(state)) {
      if (auto r = run_steps(state, at_store, kSteps.size()); !r) return stopped(r.error());
      return core_states(state);
    }
    // The windows come up first and show how far the open is.
    shell::CoreStates first = early_states(state);
    first.rest = [&state, at_store, stopped]() -> std::expected<shell::CoreStates::Register, std::pair<int, std::string>> {
      if (auto r = run_steps(state, at_store, kSteps.size()); !r) {
        state.anlauf->set({false, "", 0, 0, r.error().message});
        return stopped(r.error());
      }
      return [&state](commands::States& st) { register_rest(state, st); };
    };
    return first;
  };
  bool set_up = false;
  const int code = native.run(
      ctx, setup,
      [&](shell::WindowHost& host) {
        set_up = true;
        fmt::print("HallWerk cockpit: {}\n", native.cockpit_url());
        std::fflush(stdout);
        after_windows(state, host);
      },
      [&] { exit_requested(state); });
  state.host = nullptr;
  shell::stop_test_hooks();
  // The two early exits of set-up skip the exit handler: nothing to save then.
  if (set_up) exit_handler(state);
  return code;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() { return platform::app_data_dir(); }

const std::vector<SetupStep>& setup_steps() { return kSteps; }

std::expected<void, Stop> setup_app(AppState& state) {
  if (!state.st) state.st = std::make_shared<shell::GeoeffneteDateien>();
  for (const auto& step : kSteps)
    if (auto r = step.run(state); !r) return r;
  return {};
}

void after_windows(AppState& state, shell::WindowHost& host) {
  host.set_window_titles();
  if (host.exists("overlay")) host.set_click_through("overlay");
  state.host = &host;
  if (state.api && state.states)
    if (auto* rt = state.states->find<commands::Runtime>())
      boost::asio::co_spawn(rt->executor, api::start_server(state.api), boost::asio::detached);
  shell::start_test_hooks(host);
  // Migrated without a copy: the user hears of it before working on.
  if (state.store && state.store->backup_warning()) host.message_box(*state.store->backup_warning());
  if (state.start_warning) host.message_box(*state.start_warning);
}

void exit_requested(AppState& state) {
  // One bound for every step of the exit that waits for another program's lock on the
  // database (the session's end, the writer's drain, the checkpoint): an acknowledged
  // answer is stored already, and what cannot be written by then is reported.
  constexpr auto kExitWaits = std::chrono::seconds(5);
  if (state.store) state.store->end_waits_by(std::chrono::steady_clock::now() + kExitWaits);
  for (auto& f : state.on_exit_requested) f();
}

void exit_handler(AppState& state) {
  exit_requested(state);
  if (state.ordner && state.store) store::datenordner::close(*state.ordner, *state.store);
  upload::set_saved_hook(nullptr);  // it holds the store
  if (state.store) state.store->checkpoint_on_exit();
}

int run(int argc, char** argv) {
  // Kept for the life of the process: the threads set-up starts are never joined. Held
  // by a static, so that after a failed start, when no thread refers to it, the leak
  // checker of the sanitizer build still sees it kept rather than lost.
  static AppState* const kept_state = new AppState;
  AppState& state = *kept_state;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--mcp") return mcp::run();
    if (a == "--headless")
      headless = true;
    else
      state.args.emplace_back(a);
  }
  i18n::set_language(i18n::system_language());
  // Like the state, the windows' shell stays until the process ends.
  static shell::NativeShell* const native = headless ? nullptr : shell::NativeShell::open().release();
  if (native) return run_native(state, *native);
  return run_headless(state);
}

}  // namespace hw::app
