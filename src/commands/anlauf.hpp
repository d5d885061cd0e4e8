// Where the start stands while the store opens: the bridge serves the cockpit before a
// large older file is migrated and lifted, and the page shows this until it is ready.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace hw::commands {

class Table;

// "phase": "" before the store opens, then "kopie" (the copy before migrating),
// "schritte" (migration step `done` of `total`), "sprachfassungen" (the variant lift,
// `done` of `total`); `bereit` once every command answers. `fehler`: why the start failed.
struct AnlaufStand {
  bool bereit = false;
  std::string phase;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::string fehler;
};

// The shared state behind `start_stand`; thread-safe.
class Anlauf {
 public:
  AnlaufStand stand() const {
    std::lock_guard lock(mutex_);
    return stand_;
  }
  void set(AnlaufStand s) {
    std::lock_guard lock(mutex_);
    stand_ = std::move(s);
  }

 private:
  mutable std::mutex mutex_;
  AnlaufStand stand_;
};

void add_anlauf_commands(Table& t);

}  // namespace hw::commands
