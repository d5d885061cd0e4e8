#include "commands/live.hpp"

#include "commands/table.hpp"

namespace hw::commands {

void add_live_commands(Table& t) {
  add_live_question_commands(t);
  add_live_review_commands(t);
  add_live_group_commands(t);
  add_live_wall_commands(t);
  add_live_handout_commands(t);
}

}  // namespace hw::commands
