// Failed attempts per key in a sliding window: the session state counts failed
// personal-code look-ups per device with it, and the participant server can count
// them per peer address. A key is refused while it has `limit` failures within the
// last `window_ms`; the failures of one key never hold back another key.
// Keys come from outside (client ids, addresses), so the map hashes them with a
// secret key (keyed_hash.hpp). Not thread-safe: one owner, or the owner's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "session/keyed_hash.hpp"

namespace hw::session {

class FailureThrottle {
 public:
  // `limit` of at least 1 failures per `window_ms` milliseconds.
  FailureThrottle(std::uint32_t limit, std::uint64_t window_ms);

  // Seconds until the key may try again (whole seconds of the wait plus 1, as in
  // the verification lock), or none when it may try now. Forgets the key's
  // failures that left the window.
  std::optional<std::uint32_t> blocked(std::string_view key, std::uint64_t now_ms);
  // Counts one failure of the key at `now_ms`. Keeps at most `limit` times per key,
  // and drops keys whose failures all left the window once the map has grown.
  void fail(std::string_view key, std::uint64_t now_ms);
  // Keys with failures still held.
  std::size_t size() const { return failures_.size(); }

 private:
  void sweep(std::uint64_t now_ms);

  KeyedMap<std::string, std::vector<std::uint64_t>> failures_;  // oldest first
  std::uint64_t window_ms_;
  std::uint32_t limit_;
  std::size_t sweep_at_ = 64;
};

}  // namespace hw::session
