// The phone remote control's process-wide state: one six-digit code, one access
// token, the state record the cockpit publishes for the phone, and the guard of the
// login against guessing. It knows nothing of HTTP or the relay: the remote-control
// routes and the relay client call login / state_for_token / press_key alike.
//
// Zustand is the state itself with the clock passed in (tests drive it); the free
// functions below run on the one process-wide instance with the wall clock, each
// under its mutex for its whole run. None of them fails: refusals are results.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hw::server::fernbedienung {

inline constexpr std::uint64_t kCodeValidMs = 600'000;
// One client is locked from its fifth failure on.
inline constexpr std::uint32_t kClientFailures = 5;
// Failures of all clients: a burst of 20, then one per 3 s. The bucket never
// refuses a login (the lecturer's phone must get in whatever others typed); while
// it is full, each further failure locks its own client at once.
inline constexpr std::uint64_t kBucketSize = 20;
inline constexpr std::uint64_t kLeakMs = 3'000;
// Wrong codes against one issued code, from all clients together, before it is
// replaced by a fresh one: per-client counters alone let many addresses share the
// guessing. A code of 10^6 values checked at most 500 times wrong is found with a
// chance of at most 501 in a million over its life, below one in a thousand.
inline constexpr std::uint32_t kCodeFailures = 500;

struct Login {
  enum class Outcome { accepted, refused, throttled };
  Outcome outcome = Outcome::refused;
  std::string token;   // accepted
  std::string reason;  // refused: "falsch" or "gesperrt"
};

// Whether `key` is one of the four keys: haupt, vor, zurueck, aufloesen (exact case).
bool is_key(std::string_view key);

// Six decimal digits, uniform over 000000..999999 from the OS random source.
std::string draw_code();
// 32 lower-case hex digits of a fresh random version-4 UUID.
std::string draw_token();

// Not thread-safe by itself; the process-wide instance is guarded by its mutex.
class Zustand {
 public:
  // Stores a fresh code issued at `now`; ends the phone's access and the failure
  // counts. The published state and the shared bucket stay.
  std::string new_code(std::uint64_t now);
  Login login(std::string_view client, std::string_view submitted, std::uint64_t now);
  // A copy of the published state (null while none) for the current token; none for
  // an empty or wrong token.
  std::optional<nlohmann::json> state_for_token(std::string_view token, std::uint64_t now);
  // True for the current token and one of the four keys; records the contact.
  bool press_key(std::string_view token, std::string_view key, std::uint64_t now);
  void set_stand(nlohmann::json stand) { stand_ = std::move(stand); }
  // {"angemeldet", "code_offen", "zuletzt_ms"}, and "code" while one waits: a code
  // replaced after too many wrong guesses reaches the cockpit's polling this way.
  nlohmann::json status() const;
  // Everything back to its start: no code, no token, no state, no counts.
  void reset() { *this = Zustand{}; }

  // For tests: issue a known code.
  void set_code_for_test(std::string code, std::uint64_t now);

 private:
  bool token_matches(std::string_view token) const;
  Login fail(std::string_view client, std::uint64_t now);

  std::optional<std::string> code_;
  std::uint64_t code_zeit_ms_ = 0;
  std::uint32_t code_fehler_ = 0;
  std::optional<std::string> token_;
  nlohmann::json stand_;
  std::map<std::string, std::uint32_t, std::less<>> fehlversuche_;
  std::uint64_t versuche_ = 0;
  std::uint64_t versuche_zeit_ms_ = 0;
  std::uint64_t zuletzt_ms_ = 0;
};

// ---- the process-wide instance ----------------------------------------------------

std::string new_code();
Login login(std::string_view client, std::string_view submitted);
std::optional<nlohmann::json> state_for_token(std::string_view token);
// An accepted key reaches the installed key callback after the lock is released.
bool press_key(std::string_view token, std::string_view key);
void fern_stand(nlohmann::json stand);
nlohmann::json fern_status();
void fern_beenden();

// Installs the key callback once; a later call keeps the first. Thread-safe.
void set_global_state(std::function<void(const std::string& key)> on_key);

}  // namespace hw::server::fernbedienung
