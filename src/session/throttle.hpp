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
// student ids. It refuses only a key that failed itself: the device, or a relay
// connection (one phone's). What others got wrong never refuses a look-up; it only
// makes it wait (LookupPace). Not thread-safe, like FailureThrottle.
class LookupGuard {
 public:
  struct Limits {
    std::uint32_t device = 5;
    std::uint32_t connection = 20;
    std::uint64_t window_ms = 60'000;
  };
  struct Keys {
    std::string_view device;
    std::optional<std::string_view> connection;  // a relay peer
  };
  explicit LookupGuard(Limits limits);

  // Seconds the device or its connection must wait, or none when the look-up may be made.
  std::optional<std::uint32_t> refused(const Keys& keys, std::uint64_t now_ms);
  // Counts one failed look-up under both keys.
  void failed(const Keys& keys, std::uint64_t now_ms);

 private:
  FailureThrottle device_;
  FailureThrottle connection_;
};

// The pace of look-ups under keys a guesser cannot renew at will and others may
// share: an address (a NAT'd hall is one; every phone through the relay counts as
// one), an entered family name, and the whole session. Each key holds a level of
// failures that drains by one every `drain_ms`; up to `burst` cost nothing, past it
// every failure makes the key's next look-up wait, `step_ms` for the first and
// twice as long for each further one. A look-up waits for the latest of its keys;
// the session's pace holds only look-ups whose address or name has failed, so a
// phone from a clean address never waits for others. A wait is never a refusal:
// the look-up is made once it is due, and a right answer passes then.
//
// What it grants: a guesser failing whenever allowed levels off where one wait is
// `drain_ms` (level burst + 1 + log2(drain_ms / step_ms)), so over a time T one key
// lets through at most that level + 1 + T / drain_ms failures (`failures_within`).
class LookupPace {
 public:
  struct Limits {
    std::uint32_t burst = 24;
    std::uint64_t drain_ms = 240'000;
    std::uint64_t step_ms = 1'000;
  };
  struct Keys {
    std::optional<std::string_view> address;
    std::optional<std::string_view> name;  // empty: none
  };
  LookupPace(Limits address, Limits name, Limits session);

  // When the look-up may be made, or none when it may be made now.
  std::optional<std::uint64_t> due(const Keys& keys, std::uint64_t now_ms);
  // Counts one failed look-up under every key.
  void failed(const Keys& keys, std::uint64_t now_ms);

  // The most failures one key of these limits lets through within `span_ms`,
  // from the bound above.
  static double failures_within(const Limits& l, std::uint64_t span_ms);

 private:
  struct Level {
    double failures = 0;
    std::uint64_t at_ms = 0;    // when `failures` was taken
    std::uint64_t next_ms = 0;  // the key's next look-up waits until then
  };
  class Keyed {
   public:
    explicit Keyed(Limits l) : limits_(l) {}
    // The key's level now, none when it holds no failures.
    Level* find(std::string_view key, std::uint64_t now_ms);
    void fail(std::string_view key, std::uint64_t now_ms);

   private:
    void drain(Level& l, std::uint64_t now_ms) const;
    Limits limits_;
    KeyedMap<std::string, Level> levels_;
    std::size_t sweep_at_ = 64;
  };
  Keyed address_;
  Keyed name_;
  Keyed session_;
};

}  // namespace hw::session
