// The command table of the process: every command whose body exists, declared once.
#pragma once

#include "commands/frame.hpp"

namespace hw::commands {

// The application handle as commands see it: what a body may ask of the shell.
class App {
 public:
  virtual ~App() = default;
  // Titles of the open windows in the interface language.
  virtual void set_window_titles() = 0;
};

// Every registered command.
Table build_table();

// The families, each adding its entries.
void add_shell_commands(Table& t);
void add_topic_commands(Table& t);
void add_question_commands(Table& t);
void add_scenario_commands(Table& t);
void add_playlist_commands(Table& t);
void add_course_commands(Table& t);
void add_participant_commands(Table& t);
void add_sample_commands(Table& t);
void add_session_commands(Table& t);

// An owned optional text as the store's optional view.
inline std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace hw::commands
