// How far a long reading is, and whether to stop it: the command that runs the work puts
// a watch on the thread it runs on, and the readers below (files, parsers, the import)
// report to it without a parameter of their own for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "error.hpp"

namespace hw::util::fortschritt {

struct Watch {
  // How far the work is (`total` 0: not known); called at most every 100 ms.
  std::function<void(std::uint64_t done, std::uint64_t total)> report;
  // Whether the work is to stop.
  std::function<bool()> cancelled;
};

// Puts `w` on this thread while it lives; the one before comes back after.
class Scope {
 public:
  explicit Scope(Watch w);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Watch own_;
  Scope* before_;
  std::chrono::steady_clock::time_point last_{};
  friend bool step(std::uint64_t, std::uint64_t);
  friend bool stopped();
};

// Reports how far the reading on this thread is; false when it is to stop (never
// without a watch).
bool step(std::uint64_t done, std::uint64_t total);

// Whether the reading on this thread is to stop (asked now, not at the pace of step()).
bool stopped();

// The refusal of a reading that was stopped: "Abgebrochen" / "Cancelled".
AppError cancelled();

}  // namespace hw::util::fortschritt
