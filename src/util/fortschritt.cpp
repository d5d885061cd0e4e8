/*
 * Keeps a chain of watches per thread: each Scope remembers the one before it, and step and
 * stopped ask only the innermost. Scopes must therefore end in reverse order of creation.
 */
#include "util/fortschritt.hpp"

#include "i18n.hpp"

namespace hw::util::fortschritt {
namespace {

thread_local Scope* current = nullptr;
constexpr auto kEvery = std::chrono::milliseconds(100);

}  // namespace

Scope::Scope(Watch w) : own_(std::move(w)), before_(current) { current = this; }
Scope::~Scope() { current = before_; }

bool step(std::uint64_t done, std::uint64_t total) {
  Scope* s = current;
  if (s == nullptr) return true;
  const auto now = std::chrono::steady_clock::now();
  // Between two beats neither callback runs, so step may notice a cancel up to 100 ms late.
  if (now - s->last_ < kEvery) return true;
  s->last_ = now;
  if (s->own_.cancelled && s->own_.cancelled()) return false;
  if (s->own_.report) s->own_.report(done, total);
  return true;
}

bool stopped() { return current != nullptr && current->own_.cancelled && current->own_.cancelled(); }

AppError cancelled() { return invalid_tr("Abgebrochen", "Cancelled"); }

}  // namespace hw::util::fortschritt
