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
  // Counts the key as having reached its limit at `now_ms`: blocked for a whole window.
  void lock(std::string_view key, std::uint64_t now_ms);
  // Keys with failures still held.
  std::size_t size() const { return failures_.size(); }

 private:
  void sweep(std::uint64_t now_ms);

  KeyedMap<std::string, std::vector<std::uint64_t>> failures_;  // oldest first
  std::uint64_t window_ms_;
  std::uint32_t limit_;
  std::size_t sweep_at_ = 64;
};

// The guard of look-ups that can be guessed: personal codes and the verification's
// student ids. Before a look-up is made it refuses only a key that failed itself:
// the device, or a relay connection (one phone's). A shared key — an address a
// whole hall may share behind NAT, an entered family name — and the session-wide
// budget never refuse a look-up, so a right answer always passes whatever others
// got wrong. Once one of them is spent, each further failure under it locks its
// device and relay connection at once: guessing slows to one try per device and
// connection in a window instead of `device_limit`. Not thread-safe, like
// FailureThrottle.
class LookupGuard {
 public:
  struct Limits {
    std::uint32_t device = 5;
    std::uint32_t connection = 20;
    std::uint32_t address = 20;
    std::uint32_t name = 5;
    std::uint32_t session = 20;
    std::uint64_t window_ms = 60'000;
  };
  struct Keys {
    std::string_view device;
    std::optional<std::string_view> connection;  // a relay peer
    std::optional<std::string_view> address;
    std::optional<std::string_view> name;  // empty: none
  };
  explicit LookupGuard(Limits limits);

  // Seconds the device or its connection must wait, or none when the look-up may be made.
  std::optional<std::uint32_t> refused(const Keys& keys, std::uint64_t now_ms);
  // Counts one failed look-up under every key.
  void failed(const Keys& keys, std::uint64_t now_ms);

 private:
  FailureThrottle device_;
  FailureThrottle connection_;
  FailureThrottle address_;
  FailureThrottle name_;
  FailureThrottle session_;
};

}  // namespace hw::session
