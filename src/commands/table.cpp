#include "commands/table.hpp"

#include "commands/dispatch.hpp"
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
  add_session_commands(t);
  return t;
}

void add_shell_commands(Table& t) {
  t.add(sync("ui_locale_set", {"app", "locale"}, [](App& app, std::string locale) {
    i18n::set_lang(locale);
    app.set_window_titles();
  }));
}

}  // namespace hw::commands
