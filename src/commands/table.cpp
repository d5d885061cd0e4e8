/*
 * Builds the process's command table from one ordered list of families, each pairing a name with a
 * function that adds its entries. Building walks that list once over an empty table, so a family's
 * commands exist only if it is listed here. A second list names the commands kept out of the
 * pages' clients. The rest serves command bodies: the shell's default refusal for an unknown
 * directory, the media path derived from the data directory, and the small registrations for
 * locale and start state.
 */
#include "commands/table.hpp"

#include "commands/anlauf.hpp"
#include "commands/api.hpp"
#include "commands/dispatch.hpp"
#include "commands/export.hpp"
#include "commands/import.hpp"
#include "commands/protected.hpp"
#include "commands/services.hpp"
#include "commands/staffelstab.hpp"
#include "commands/transfer.hpp"
#include "commands/zusammenfuehren.hpp"
#include "i18n.hpp"
#include "json/write.hpp"

namespace hw::json {

// The quoted keys are what readers of the JSON see; renaming a member leaves them unchanged,
// renaming a key does not.
HW_JSON_RECORD(commands::AnlaufStand, "AnlaufStand", put("bereit", &T::bereit), put("phase", &T::phase),
               put("done", &T::done), put("total", &T::total), put("fehler", &T::fehler));

}  // namespace hw::json

namespace hw::commands {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. Family holds a plain function pointer: the lambda for "app" fits only because it captures
// nothing.
const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"app", [](Table& t) {
         t.add(app_version_entry());
         add_shell_commands(t);
         add_anlauf_commands(t);
       }},
      {"topics", add_topic_commands},
      {"questions", add_question_commands},
      {"scenarios", add_scenario_commands},
      {"playlists", add_playlist_commands},
      {"courses", add_course_commands},
      {"participants", add_participant_commands},
      {"samples", add_sample_commands},
      {"services", add_service_commands},
      {"archive", add_archive_commands},
      {"papierkorb", add_trash_commands},
      {"uploads", add_upload_commands},
      {"stats", add_stats_commands},
      {"export", add_export_commands},
      {"sessions", add_session_commands},
      {"live", add_live_commands},
      {"suspend", add_suspend_commands},
      {"protected", add_protected_commands},
      {"import", add_import_commands},
      {"transfer", add_transfer_commands},
      {"staffelstab", add_staffelstab_commands},
      {"api", add_api_commands},
      {"datenordner", add_datenordner_commands},
      {"zusammenfuehren", add_merge_commands},
  };
  return all;
}

// Every call fills a new table, in the order of families().
Table build_table() {
  Table t;
  for (const auto& f : families()) f.add(t);
  return t;
}

// The first text of each pair repeats a registered command name, so renaming a command means
// changing it here too.
const std::vector<std::pair<std::string_view, std::string_view>>& not_for_pages() {
  static const std::vector<std::pair<std::string_view, std::string_view>> all = {
      {"app_version", "the bridge's own tests: its one inline answer, given even to a payload of raw bytes"},
      {"staffelstab_zustand", "its tests: the baton dialogs read every root's baton through staffelstab_liste"},
      {"uploads_count", "its tests: the uploads card and the save read uploads_overview"},
      {"overlay_weiter", "the shell: the overlay's shortcut and the phone remote call the operation themselves"},
      {"mail_compose", "the shell: the pages open mail links through link_open"},
  };
  return all;
}

// Shared by the defaults of data_dir and resource_dir, which therefore refuse with the same error.
AppError App::unknown_dir() {
  return invalid_tr("App-Datenverzeichnis unbekannt", "App data directory unknown",
                    i18n::tr("die Shell nennt keins", "the shell names none"));
}

// A refusal from data_dir is returned as it is. The path is only joined here; the folder is
// neither created nor checked for.
Result<std::filesystem::path> media_dir(const App& app) {
  HW_TRY(dir, app.data_dir());
  return dir / "media";
}

void add_shell_commands(Table& t) {
  t.add(sync("ui_locale_set", {"app", "locale"}, [](App& app, std::string locale) {
    // The language is set first because the window titles are written in it.
    i18n::set_lang(locale);
    app.set_window_titles();
  }));
}

void add_anlauf_commands(Table& t) {
  t.add(sync("start_stand", {"anlauf"}, [](Anlauf& a) { return a.stand(); }));
}

}  // namespace hw::commands
