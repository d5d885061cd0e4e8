#include "session/throttle.hpp"

#include <algorithm>
#include <cmath>

namespace hw::session {

namespace {

// Drops the times that left the window ending at `now`; a clock that went back
// keeps them.
void expire(std::vector<std::uint64_t>& times, std::uint64_t window_ms, std::uint64_t now) {
  auto live = std::find_if(times.begin(), times.end(), [&](std::uint64_t t) { return now < t || now - t < window_ms; });
  times.erase(times.begin(), live);
}

}  // namespace

FailureThrottle::FailureThrottle(std::uint32_t limit, std::uint64_t window_ms)
    : window_ms_(window_ms), limit_(std::max<std::uint32_t>(limit, 1)) {}

std::optional<std::uint32_t> FailureThrottle::blocked(std::string_view key, std::uint64_t now_ms) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return std::nullopt;
  expire(it->second, window_ms_, now_ms);
  if (it->second.empty()) {
    failures_.erase(it);
    return std::nullopt;
  }
  if (it->second.size() < limit_) return std::nullopt;
  // Free again once the oldest failure held leaves the window.
  const std::uint64_t free_at = it->second.front() + window_ms_;
  const std::uint64_t wait = free_at > now_ms ? free_at - now_ms : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(wait / 1000, UINT32_MAX - 1) + 1);
}

void FailureThrottle::fail(std::string_view key, std::uint64_t now_ms) {
  auto it = failures_.find(key);
  if (it == failures_.end()) {
    if (failures_.size() >= sweep_at_) sweep(now_ms);
    it = failures_.emplace(std::string(key), std::vector<std::uint64_t>{}).first;
  }
  auto& times = it->second;
  expire(times, window_ms_, now_ms);
  if (times.size() >= limit_) times.erase(times.begin());
  times.push_back(now_ms);
}

void FailureThrottle::lock(std::string_view key, std::uint64_t now_ms) {
  for (std::uint32_t i = 0; i < limit_; ++i) fail(key, now_ms);
}

// Amortised: the map is walked only when it has doubled since the last walk, so
// a stream of fresh keys costs O(1) per failure and the map holds about as many
// keys as failed within one window.
void FailureThrottle::sweep(std::uint64_t now_ms) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    expire(it->second, window_ms_, now_ms);
    it = it->second.empty() ? failures_.erase(it) : std::next(it);
  }
  sweep_at_ = std::max<std::size_t>(64, failures_.size() * 2);
}

LookupGuard::LookupGuard(Limits l) : device_(l.device, l.window_ms), connection_(l.connection, l.window_ms) {}

std::optional<std::uint32_t> LookupGuard::refused(const Keys& keys, std::uint64_t now_ms) {
  auto wait = device_.blocked(keys.device, now_ms);
  if (keys.connection)
    if (auto w = connection_.blocked(*keys.connection, now_ms)) wait = std::max(wait.value_or(0), *w);
  return wait;
}

void LookupGuard::failed(const Keys& keys, std::uint64_t now_ms) {
  device_.fail(keys.device, now_ms);
  if (keys.connection) connection_.fail(*keys.connection, now_ms);
}

namespace {

// Past this a wait grows no longer; the drain levels a guesser off long before.
constexpr double kLongestWaitMs = 3'600'000.0;

}  // namespace

void LookupPace::Keyed::drain(Level& l, std::uint64_t now_ms) const {
  if (now_ms <= l.at_ms) return;
  l.failures = std::max(0.0, l.failures - static_cast<double>(now_ms - l.at_ms) / static_cast<double>(limits_.drain_ms));
  l.at_ms = now_ms;
}

LookupPace::Level* LookupPace::Keyed::find(std::string_view key, std::uint64_t now_ms) {
  auto it = levels_.find(key);
  if (it == levels_.end()) return nullptr;
  drain(it->second, now_ms);
  if (it->second.failures <= 0 && it->second.next_ms <= now_ms) {
    levels_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void LookupPace::Keyed::fail(std::string_view key, std::uint64_t now_ms) {
  auto it = levels_.find(key);
  if (it == levels_.end()) {
    // Amortised as in FailureThrottle: the map holds about the keys of one drain.
    if (levels_.size() >= sweep_at_) {
      for (auto at = levels_.begin(); at != levels_.end();) {
        drain(at->second, now_ms);
        at = at->second.failures <= 0 && at->second.next_ms <= now_ms ? levels_.erase(at) : std::next(at);
      }
      sweep_at_ = std::max<std::size_t>(64, levels_.size() * 2);
    }
    it = levels_.emplace(std::string(key), Level{0, now_ms, 0}).first;
  }
  Level& l = it->second;
  drain(l, now_ms);
  l.failures += 1;
  const double past = l.failures - static_cast<double>(limits_.burst);
  if (past > 0) {
    const double wait = std::min(kLongestWaitMs, static_cast<double>(limits_.step_ms) * std::exp2(std::ceil(past) - 1));
    l.next_ms = std::max(l.next_ms, now_ms + static_cast<std::uint64_t>(wait));
  }
}

LookupPace::LookupPace(Limits address, Limits name, Limits session) : address_(address), name_(name), session_(session) {}

std::optional<std::uint64_t> LookupPace::due(const Keys& keys, std::uint64_t now_ms) {
  std::uint64_t at = 0;
  bool failed_before = false;
  auto take = [&](Keyed& k, std::optional<std::string_view> key) {
    if (!key || key->empty()) return;
    if (const Level* l = k.find(*key, now_ms)) {
      failed_before = true;
      at = std::max(at, l->next_ms);
    }
  };
  take(address_, keys.address);
  take(name_, keys.name);
  if (failed_before) take(session_, std::string_view("session"));
  if (at <= now_ms) return std::nullopt;
  return at;
}

void LookupPace::failed(const Keys& keys, std::uint64_t now_ms) {
  if (keys.address && !keys.address->empty()) address_.fail(*keys.address, now_ms);
  if (keys.name && !keys.name->empty()) name_.fail(*keys.name, now_ms);
  session_.fail("session", now_ms);
}

double LookupPace::failures_within(const Limits& l, std::uint64_t span_ms) {
  const double level = l.burst + 1 + std::max(0.0, std::log2(static_cast<double>(l.drain_ms) / static_cast<double>(l.step_ms)));
  return level + 1 + static_cast<double>(span_ms) / static_cast<double>(l.drain_ms);
}

}  // namespace hw::session
