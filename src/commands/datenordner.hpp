// The data-folder commands' shared forms: the status record as the pages read it, and
// the restart sequence that the commands switching folders end with.
#pragma once

#include <functional>
#include <string>

#include "commands/frame.hpp"
#include "commands/table.hpp"
#include "json/write.hpp"
#include "store/datenordner/datenordner.hpp"

namespace hw::commands {

template <>
struct EnumNames<store::datenordner::Lage> {
  static constexpr std::string_view name = "Lage";
  static const std::vector<std::string_view>& names() { return store::datenordner::lage_names(); }
};
template <>
struct EnumNames<store::datenordner::Quelle> {
  static constexpr std::string_view name = "Quelle";
  static const std::vector<std::string_view>& names() { return store::datenordner::quelle_names(); }
};

// What the commands that switch folders need of the shell (injected as `app`): ending a
// running session from outside and restarting the program in place. Registered by the
// set-up; tests register one that records the restart.
struct Neustart {
  std::function<void()> end_running_session;
  // Returns only when the program could not be restarted, with the reason.
  std::function<std::string()> restart;
};

// Ends a running session, closes the data folder (the last save, the lock released),
// checkpoints the store and restarts the program. Returns only when the restart failed,
// with that failure.
AppError restart_sequence(Neustart& app, store::datenordner::DatenordnerZustand& ordner, store::Store& store);

}  // namespace hw::commands

namespace hw::json {
HW_JSON_RECORD_DECLARE(store::datenordner::Sperre);
HW_JSON_RECORD_DECLARE(store::datenordner::OrdnerStatus);
}  // namespace hw::json
