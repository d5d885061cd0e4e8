// The command table of the process: every command whose body exists, declared once.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/frame.hpp"

namespace hw::commands {

// The application handle as commands see it: what a body may ask of the shell.
class App {
 public:
  virtual ~App() = default;
  // Titles of the open windows in the interface language.
  virtual void set_window_titles() = 0;
  // The application data directory (its `media` folder holds images and uploads) and
  // the resource folder (the built-in sample databases). A shell that knows neither
  // answers the refusal the upload and sample commands pass on.
  virtual Result<std::filesystem::path> data_dir() const { return fail(unknown_dir()); }
  virtual Result<std::filesystem::path> resource_dir() const { return fail(unknown_dir()); }
  // A session start asked from window `label` is refused while the second cockpit
  // window holds an open dialog; a shell without that window refuses nothing.
  virtual Result<void> second_window_guard(std::string_view /*label*/) { return {}; }
  // A session has started: the second window closes and the cockpit shows it live.
  virtual void session_started() {}

 protected:
  static AppError unknown_dir();
};

// The media folder of the application data directory.
Result<std::filesystem::path> media_dir(const App& app);

// What commands ask of the session manager (injected as `mgr`): the id of the running
// live session, or none. Registered by whoever owns the manager.
struct SessionQuery {
  std::function<std::optional<std::int64_t>()> running_session_id;
};

// A family of commands: what the pages' client module of that name holds (the generator
// writes one module per family), and the function that adds its entries.
struct Family {
  std::string_view name;
  void (*add)(Table&);
};
// The families in the order the table adds them.
const std::vector<Family>& families();

// Every registered command: each family's entries.
Table build_table();

// The commands no page calls, each with whom it is for (the read API, MCP, tests): the
// generator leaves them out of the pages' clients.
const std::vector<std::pair<std::string_view, std::string_view>>& not_for_pages();

// The families, each adding its entries.
void add_shell_commands(Table& t);
void add_topic_commands(Table& t);
void add_question_commands(Table& t);
void add_scenario_commands(Table& t);
void add_playlist_commands(Table& t);
void add_course_commands(Table& t);
void add_participant_commands(Table& t);
void add_sample_commands(Table& t);
void add_archive_commands(Table& t);
void add_trash_commands(Table& t);
void add_upload_commands(Table& t);
void add_stats_commands(Table& t);
void add_session_commands(Table& t);
void add_live_commands(Table& t);
void add_suspend_commands(Table& t);
void add_datenordner_commands(Table& t);

// An owned optional text as the store's optional view.
inline std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace hw::commands
