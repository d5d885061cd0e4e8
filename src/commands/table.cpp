#include "commands/table.hpp"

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

namespace hw::commands {

Table build_table() {
  Table t;
  t.add(app_version_entry());
  add_shell_commands(t);
  add_topic_commands(t);
  add_question_commands(t);
  add_scenario_commands(t);
  add_playlist_commands(t);
  add_course_commands(t);
  add_participant_commands(t);
  add_sample_commands(t);
  add_service_commands(t);
  add_archive_commands(t);
  add_trash_commands(t);
  add_upload_commands(t);
  add_stats_commands(t);
  add_export_commands(t);
  add_session_commands(t);
  add_live_commands(t);
  add_suspend_commands(t);
  add_protected_commands(t);
  add_import_commands(t);
  add_transfer_commands(t);
  add_staffelstab_commands(t);
  add_api_commands(t);
  add_datenordner_commands(t);
  add_merge_commands(t);
  return t;
}

AppError App::unknown_dir() {
  return AppError::invalid(std::string(i18n::tr("App-Datenverzeichnis unbekannt", "App data directory unknown")) +
                           ": " + std::string(i18n::tr("die Shell nennt keins", "the shell names none")));
}

Result<std::filesystem::path> media_dir(const App& app) {
  HW_TRY(dir, app.data_dir());
  return dir / "media";
}

void add_shell_commands(Table& t) {
  t.add(sync("ui_locale_set", {"app", "locale"}, [](App& app, std::string locale) {
    i18n::set_lang(locale);
    app.set_window_titles();
  }));
}

}  // namespace hw::commands
