#include "app/app.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "app/resources.hpp"
#include "i18n.hpp"
#include "commands/frame.hpp"
#include "live/manager.hpp"
#include "live/session_rows.hpp"
#include "shell/headless.hpp"
#include "store/core/store.hpp"
#include "store/playlists/playlists.hpp"
#include "store/samples/samples.hpp"
#include "upload/uploads_store.hpp"
#include "upload/upload.hpp"
#include "util/files.hpp"

namespace hw::app {
namespace {

constexpr const char* kAppId = "com.vandrell.hallwerk";
constexpr const char* kDatabaseFile = "hallwerk.db";

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// Start-up upkeep never stops the start; what fails is told on standard error.
template <class T, class E>
void report(std::string_view what, const std::expected<T, E>& r) {
  if (!r) fmt::print(stderr, "{}: {}\n", what, AppError(r.error()).message());
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  if (const char* dir = env("HALLWERK_APP_DIR")) return std::filesystem::path(dir);
  if (const char* xdg = env("XDG_DATA_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / kAppId;
  }
  if (const char* home = env("HOME")) return std::filesystem::path(home) / ".local" / "share" / kAppId;
  return fail(AppError::invalid(std::string(i18n::tr("App-Datenverzeichnis unbekannt", "App data directory unknown"))));
}

std::expected<AppState, std::string> setup_app() {
  i18n::set_language(i18n::system_language());

  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error().message());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // A directory that cannot be made shows up as the store's own error just below.

  // What a crash left mid-write (media, the copy before a migration) is never complete.
  util::remove_stale_temp_files(*dir);
  util::remove_stale_temp_files(*dir / "media");

  const bool database_was_new = !std::filesystem::exists(*dir / kDatabaseFile, ec);
  auto store = store::Store::open(*dir / kDatabaseFile);
  if (!store) return std::unexpected(store.error().message);
  AppState state{*dir, std::shared_ptr<store::Store>(std::move(*store)), nullptr};

  // Start-up upkeep, in this order: rehearsals a crash interrupted go before the
  // sweep that ends left-open sessions, so that sweep sees real sessions only.
  // No failure here stops the start.
  report(i18n::tr("Verwaiste Uploads nicht entfernt", "Orphaned uploads not removed"),
         store::purge_unreferenced_uploads(*state.store, *dir / "media"));
  report(i18n::tr("Probesitzungen nicht entfernt", "Rehearsal sessions not removed"),
         live::purge_probe_sessions(*state.store));
  report(i18n::tr("Offene Sitzungen nicht beendet", "Open sessions not ended"),
         live::close_dangling_sessions(*state.store));
  report(i18n::tr("Offene Zeitmessungen nicht beendet", "Open playlist time logs not closed"),
         store::close_open_playlist_time_logs(*state.store));
  auto res = resource_dir();
  report(i18n::tr("Mitgelieferte Beispieldaten nicht gefunden", "Bundled sample data not found"), res);
  if (res) store::samples_first_start(*state.store, *dir / "media", *res, i18n::language(), database_was_new);
  // Uploads: the references this installation holds, and each new one recorded.
  report(i18n::tr("Uploads nicht gelesen", "Uploads not read"), store::load_upload_refs(*state.store, *dir / "media"));
  upload::set_saved_hook([shared = state.store](const std::string& ref) {
    report(i18n::tr("Upload nicht vermerkt", "Upload not recorded"), store::register_upload(*shared, ref));
  });
  live::SessionManager::Options sessions;
  sessions.store = state.store;
  sessions.app_dir = app_data_dir;
  state.sessions = std::make_shared<live::SessionManager>(std::move(sessions));
  return state;
}

void exit_handler(AppState& state) {
  if (state.sessions) live::end_running_session(*state.sessions);
  upload::set_saved_hook(nullptr);  // it holds the store
  if (state.store) state.store->checkpoint_on_exit();
}

int run(int, char**) {
  // Block the exit signals before anything else (and before any thread exists), so
  // they wait for sigwait below instead of ending the process mid-way.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto state = setup_app();
  if (!state) {
    fmt::print(stderr, "{}: {}\n", i18n::tr("Datenbank konnte nicht geöffnet werden", "Could not open the database"),
               state.error());
    std::fflush(stderr);
    return 1;
  }

  // No native window shell is built yet: every start serves the pages headless.
  auto ui = shell::Headless::start(state->store, [&](commands::States& s) { s.manage(state->sessions); });
  if (!ui) {
    fmt::print(stderr, "{}\n", ui.error().message());
    return 1;
  }
  fmt::print("HallWerk cockpit: {}\n", (*ui)->cockpit_url());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  // The session ends while the windows still receive its last events.
  exit_handler(*state);
  ui->reset();
  return 0;
}

}  // namespace hw::app
