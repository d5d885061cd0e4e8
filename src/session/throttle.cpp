#include "session/throttle.hpp"

#include <algorithm>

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

LookupGuard::LookupGuard(Limits l)
    : device_(l.device, l.window_ms),
      connection_(l.connection, l.window_ms),
      address_(l.address, l.window_ms),
      name_(l.name, l.window_ms),
      session_(l.session, l.window_ms) {}

std::optional<std::uint32_t> LookupGuard::refused(const Keys& keys, std::uint64_t now_ms) {
  auto wait = device_.blocked(keys.device, now_ms);
  if (keys.connection)
    if (auto w = connection_.blocked(*keys.connection, now_ms)) wait = std::max(wait.value_or(0), *w);
  return wait;
}

void LookupGuard::failed(const Keys& keys, std::uint64_t now_ms) {
  const bool address = keys.address && !keys.address->empty();
  const bool name = keys.name && !keys.name->empty();
  // Whether a shared budget was spent before this failure: it holds what others
  // did, so it decides only what this failure costs its own device.
  const bool spent = session_.blocked("", now_ms) || (address && address_.blocked(*keys.address, now_ms)) ||
                     (name && name_.blocked(*keys.name, now_ms));
  session_.fail("", now_ms);
  if (address) address_.fail(*keys.address, now_ms);
  if (name) name_.fail(*keys.name, now_ms);
  if (spent) {
    device_.lock(keys.device, now_ms);
    if (keys.connection) connection_.lock(*keys.connection, now_ms);
  } else {
    device_.fail(keys.device, now_ms);
    if (keys.connection) connection_.fail(*keys.connection, now_ms);
  }
}

}  // namespace hw::session
