// Failed attempts per key in a sliding window: the session state counts failed
// personal-code look-ups per device with it, and the participant server can count
// them per peer address. A key is refused while it has `limit` failures within the
// last `window_ms`; the failures of one key never hold back another key.
// Keys come from outside (client ids, addresses), so the map hashes them with a
// secret key (keyed_hash.hpp). Not thread-safe: one owner, or the owner's lock.
#pragma once

#include <cstdint>
#include <map>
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
  // Whether the key has failures within the window.
  bool holds(std::string_view key, std::uint64_t now_ms);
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
  // Whether the device or its connection failed within the window.
  bool failed_itself(const Keys& keys, std::uint64_t now_ms);

 private:
  FailureThrottle device_;
  FailureThrottle connection_;
};

// The pace of guessable look-ups. A gate holds a level of failures that drains by
// one every `interval_ms`; a look-up is made only while one more failure fits under
// `burst`, so over a time T a gate lets at most burst + 1 + T / interval_ms look-ups
// fail (`failures_within`), whatever the number of addresses, devices or relay
// connections they come from: a right code is only recognised by looking it up, so
// a guesser's hits are bounded by how many look-ups may fail. The session has one
// gate for personal codes of the long form and the verification, one for codes of
// the old short form (a smaller space, so a tighter gate), and one per entered
// family name. A look-up waits for the latest of its gates, and never longer than
// until one failure fits again: a wait is never a refusal, and a right answer
// passes once it is due. The look-ups waiting for a full gate come back in the
// order they first waited: the oldest still waiting is due when the next failure
// fits, the others (and a fresh look-up meanwhile) a moment later, so a phone
// waits for at most the look-ups that were waiting before it, whoever sent them. One that no longer comes back is
// passed over after `kGone`. A device or relay connection that failed itself
// comes one interval later still. Not thread-safe, like FailureThrottle.
class LookupPace {
 public:
  struct Limits {
    std::uint32_t burst = 64;
    std::uint64_t interval_ms = 50;
  };
  struct Keys {
    bool short_form = false;               // a code of the old short form
    std::optional<std::string_view> name;  // the entered family name (empty: none)
    bool failed_itself = false;            // the device or its relay connection has failed
    std::string_view waiter = {};          // the device, for the order of those waiting
  };
  // After the moment it was due, a waiting look-up that has not come back is passed over.
  static constexpr std::uint64_t kGone = 1'000;
  LookupPace(Limits codes, Limits short_codes, Limits name);

  // When the look-up may be made, or none when it may be made now.
  std::optional<std::uint64_t> due(const Keys& keys, std::uint64_t now_ms);
  // Counts one failed look-up under its gates.
  void failed(const Keys& keys, std::uint64_t now_ms);

  // The most failures one gate of these limits lets through within `span_ms`.
  static double failures_within(const Limits& l, std::uint64_t span_ms);

 private:
  // The level kept as the time at which it would be empty: level = (empty_at - now) / interval.
  struct Gate {
    std::uint64_t empty_at = 0;
    // When one more failure fits, or none when it fits now.
    std::optional<std::uint64_t> due(const Limits& l, std::uint64_t now_ms) const;
    void fail(const Limits& l, std::uint64_t now_ms);
  };
  // The look-ups waiting for one gate, by the time they first waited.
  class Queue {
   public:
    // Counts the waiter as waiting until `due_ms`; whether it is the oldest still waiting.
    bool hold(std::string_view waiter, std::uint64_t due_ms, std::uint64_t now_ms);
    void leave(std::string_view waiter);
    // Whether another, the oldest waiting, is due now and has had less than `window_ms` to come.
    bool front_due(std::string_view waiter, std::uint64_t window_ms, std::uint64_t now_ms);

   private:
    struct Entry {
      std::uint64_t order = 0;
      std::uint64_t due_ms = 0;
    };
    void sweep(std::uint64_t now_ms);
    void pass_over(std::uint64_t now_ms);
    KeyedMap<std::string, Entry> entries_;
    std::map<std::uint64_t, std::string> by_order_;
    std::uint64_t next_order_ = 0;
    std::size_t sweep_at_ = 64;
  };

  Limits codes_limits_;
  Limits short_limits_;
  Limits name_limits_;
  Gate codes_;
  Gate short_;
  Queue codes_queue_;
  Queue short_queue_;
  KeyedMap<std::string, Gate> names_;
  std::size_t sweep_at_ = 64;
};

}  // namespace hw::session
