// The invoke handler: matches a call to its command and sees that it is answered once.
#pragma once

#include <memory>

#include "commands/frame.hpp"
#include "rt/serial.hpp"

namespace hw::commands {

class Dispatcher {
 public:
  // Borrows the table and the states, which must outlive the dispatcher.
  Dispatcher(const Table& table, const States& states);

  // A known name: takes the call over and returns true. Synchronous entries run on the
  // dispatcher's serial executor, one at a time in the order of invoke(); an asynchronous
  // command starts its task and returns; the inline answer is given at once. An unknown
  // name: returns false and leaves the call unanswered (the caller answers not_found_text).
  // Thread-safe.
  bool invoke(Invocation inv);

  const Table& table() const { return table_; }

 private:
  const Table& table_;
  const States& states_;
  rt::Serial serial_;
};

// The program's version, the answer of `app_version`.
inline constexpr std::string_view kAppVersion = "1.22.0";

// `app_version`: answers the version text without reading the payload.
Entry app_version_entry();

}  // namespace hw::commands
