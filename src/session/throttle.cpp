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

bool FailureThrottle::holds(std::string_view key, std::uint64_t now_ms) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  expire(it->second, window_ms_, now_ms);
  if (!it->second.empty()) return true;
  failures_.erase(it);
  return false;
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

bool LookupGuard::failed_itself(const Keys& keys, std::uint64_t now_ms) {
  return device_.holds(keys.device, now_ms) || (keys.connection && connection_.holds(*keys.connection, now_ms));
}

std::optional<std::uint64_t> LookupPace::Gate::due(const Limits& l, std::uint64_t now_ms) const {
  // One more failure fits while the level is at most burst - 1.
  const std::uint64_t room = static_cast<std::uint64_t>(l.burst > 0 ? l.burst - 1 : 0) * l.interval_ms;
  if (empty_at <= now_ms + room) return std::nullopt;
  return empty_at - room;
}

void LookupPace::Gate::fail(const Limits& l, std::uint64_t now_ms) {
  empty_at = std::max(empty_at, now_ms) + l.interval_ms;
}

LookupPace::LookupPace(Limits codes, Limits short_codes, Limits name)
    : codes_limits_(codes), short_limits_(short_codes), name_limits_(name) {
  for (Limits* l : {&codes_limits_, &short_limits_, &name_limits_}) {
    l->burst = std::max<std::uint32_t>(l->burst, 1);
    l->interval_ms = std::max<std::uint64_t>(l->interval_ms, 1);
  }
}

bool LookupPace::Queue::hold(std::string_view waiter, std::uint64_t due_ms, std::uint64_t now_ms) {
  auto it = entries_.find(waiter);
  if (it == entries_.end()) {
    if (entries_.size() >= sweep_at_) sweep(now_ms);
    it = entries_.emplace(std::string(waiter), Entry{next_order_, 0}).first;
    by_order_.emplace(next_order_++, it->first);
  }
  it->second.due_ms = std::max(it->second.due_ms, due_ms);
  pass_over(now_ms);
  return by_order_.begin()->first == it->second.order;
}

// Those at the front that did not come back when due are passed over.
void LookupPace::Queue::pass_over(std::uint64_t now_ms) {
  while (!by_order_.empty()) {
    auto front = entries_.find(by_order_.begin()->second);
    if (front->second.due_ms + kGone >= now_ms) break;
    entries_.erase(front);
    by_order_.erase(by_order_.begin());
  }
}

bool LookupPace::Queue::front_due(std::string_view waiter, std::uint64_t window_ms, std::uint64_t now_ms) {
  pass_over(now_ms);
  if (by_order_.empty() || by_order_.begin()->second == waiter) return false;
  const std::uint64_t due = entries_.find(by_order_.begin()->second)->second.due_ms;
  return due <= now_ms && now_ms < due + window_ms;
}

void LookupPace::Queue::leave(std::string_view waiter) {
  auto it = entries_.find(waiter);
  if (it == entries_.end()) return;
  by_order_.erase(it->second.order);
  entries_.erase(it);
}

// Amortised as in FailureThrottle: the map holds about the look-ups waiting now.
void LookupPace::Queue::sweep(std::uint64_t now_ms) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.due_ms + kGone >= now_ms) {
      ++it;
      continue;
    }
    by_order_.erase(it->second.order);
    it = entries_.erase(it);
  }
  sweep_at_ = std::max<std::size_t>(64, entries_.size() * 2);
}

std::optional<std::uint64_t> LookupPace::due(const Keys& keys, std::uint64_t now_ms) {
  const Limits& limits = keys.short_form ? short_limits_ : codes_limits_;
  Queue& queue = keys.short_form ? short_queue_ : codes_queue_;
  std::optional<std::uint64_t> at = (keys.short_form ? short_ : codes_).due(limits, now_ms);
  if (!keys.waiter.empty()) {
    // Behind the oldest waiting by half an interval (at most 25 ms), more than the
    // jitter of the connections' timers, so that the oldest comes back first; a
    // look-up that finds room while the oldest is due lets it come first.
    const std::uint64_t behind = std::min<std::uint64_t>(limits.interval_ms / 2, 25);
    if (!at && queue.front_due(keys.waiter, behind, now_ms)) at = now_ms;
    if (!at) queue.leave(keys.waiter);
    else if (!queue.hold(keys.waiter, *at, now_ms)) *at += behind;
  }
  if (at && keys.failed_itself) *at += limits.interval_ms;
  if (keys.name && !keys.name->empty())
    if (auto it = names_.find(*keys.name); it != names_.end())
      if (auto d = it->second.due(name_limits_, now_ms)) at = std::max(at.value_or(0), *d);
  return at;
}

void LookupPace::failed(const Keys& keys, std::uint64_t now_ms) {
  if (keys.short_form) short_.fail(short_limits_, now_ms);
  else codes_.fail(codes_limits_, now_ms);
  if (!keys.name || keys.name->empty()) return;
  auto it = names_.find(*keys.name);
  if (it == names_.end()) {
    // Amortised as in FailureThrottle: the map holds about the names whose gates have not drained.
    if (names_.size() >= sweep_at_) {
      for (auto at = names_.begin(); at != names_.end();) at = at->second.empty_at <= now_ms ? names_.erase(at) : std::next(at);
      sweep_at_ = std::max<std::size_t>(64, names_.size() * 2);
    }
    it = names_.emplace(std::string(*keys.name), Gate{}).first;
  }
  it->second.fail(name_limits_, now_ms);
}

double LookupPace::failures_within(const Limits& l, std::uint64_t span_ms) {
  // One more: a join in verified mode that brings a code looks up both at once.
  return static_cast<double>(l.burst) + 1 + static_cast<double>(span_ms) / static_cast<double>(l.interval_ms);
}

}  // namespace hw::session
