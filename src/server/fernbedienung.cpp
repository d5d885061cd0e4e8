/*
 * Issues the login code, trades it for an access token and guards that step against guessing. A
 * right code is used up and replaced by a token, which then admits the state polls and key
 * presses; a failed login goes through fail(), which keeps the counts per client, for all clients
 * and per code. Zustand does this with the time passed in. The free functions lock the one global
 * instance and add the wall clock, and press_key calls the installed callback once the lock is
 * gone.
 */
#include "server/fernbedienung.hpp"

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <mutex>

#include "session/crypto.hpp"
#include "text/text.hpp"
#include "util/hex.hpp"

namespace hw::server::fernbedienung {
namespace {

// Zero when the clock was set back: now 5 and then 8 would otherwise wrap to a huge unsigned age
// and expire a fresh code.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Equal length is no secret; the bytes are compared without an early exit.
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::uint64_t now_ms() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// on_key lies outside the state, so fern_beenden() clears the state and keeps the callback.
struct Global {
  std::mutex m;
  Zustand z;
  std::function<void(const std::string&)> on_key;
};
Global& global() {
  static Global g;
  return g;
}

}  // namespace

bool is_key(std::string_view key) { return key == "haupt" || key == "vor" || key == "zurueck" || key == "aufloesen"; }

std::string draw_code() {
  for (;;) {
    std::array<std::uint8_t, 4> b{};
    session::crypto::random_bytes(b);
    const std::uint32_t draw = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                               static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    // Scales 32 random bits to 0..999999 in the high half: a draw of 2^31 gives 500000 with low
    // half 0. Products lie 1'000'000 apart, so keeping low halves below 4'096'000'000 leaves
    // exactly 4096 draws for each code; the others are drawn again.
    const std::uint64_t product = static_cast<std::uint64_t>(draw) * 1'000'000u;
    // The low half of the product decides whether the high half is free of bias.
    if ((product & 0xFFFFFFFFu) > 4'095'999'999u) continue;
    std::string code = std::to_string(product >> 32);
    // Pads to six digits: 42 becomes "000042".
    return std::string(6 - code.size(), '0') + code;
  }
}

std::string draw_token() {
  std::array<std::uint8_t, 16> b{};
  session::crypto::random_bytes(b);
  // The version and variant bits take 6 of the 128, leaving 122 random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  util::hex_encode(b, out);
  return out;
}

std::string Zustand::new_code(std::uint64_t now) {
  set_code_for_test(draw_code(), now);
  return *code_;
}

// new_code() runs through here as well, so a change to this reset affects real codes too.
void Zustand::set_code_for_test(std::string code, std::uint64_t now) {
  code_ = std::move(code);
  code_zeit_ms_ = now;
  code_fehler_ = 0;
  fehlversuche_.clear();
  token_.reset();
  zuletzt_ms_ = 0;
}

Login Zustand::fail(std::string_view client, std::uint64_t now) {
  auto it = fehlversuche_.find(client);
  if (it == fehlversuche_.end()) it = fehlversuche_.emplace(std::string(client), 0).first;
  // Once everybody's failures fill the bucket, a guess costs its client the lock at once.
  if (versuche_ >= kBucketSize) {
    it->second = kClientFailures;
  } else {
    // Counts only up to kBucketSize, so one leak is enough to make room again.
    ++versuche_;
    ++it->second;
  }
  // Counted only while a code is out; failures with no code or an expired one cannot trigger a
  // replacement.
  if (code_ && ++code_fehler_ >= kCodeFailures) {
    // A fresh code: the guesses so far say nothing about it. Locks and a phone
    // already signed in stay.
    code_ = draw_code();
    code_zeit_ms_ = now;
    code_fehler_ = 0;
  }
  // The fifth failure already says "gesperrt"; the client's next try is throttled.
  return Login{Login::Outcome::refused, {}, it->second < kClientFailures ? "falsch" : "gesperrt"};
}

Login Zustand::login(std::string_view client, std::string_view submitted, std::uint64_t now) {
  // Tested before the code, so a locked client is turned away even with the right one. Only a
  // newly issued code or a full reset lifts the lock.
  if (auto it = fehlversuche_.find(client); it != fehlversuche_.end() && it->second >= kClientFailures)
    return Login{Login::Outcome::throttled, {}, {}};
  const std::uint64_t elapsed = age(now, versuche_zeit_ms_);
  if (elapsed >= kLeakMs) {
    // Whole spans only: 7'000 ms take 2 from the bucket.
    const std::uint64_t spans = elapsed / kLeakMs;
    versuche_ = versuche_ > spans ? versuche_ - spans : 0;
    versuche_zeit_ms_ = now;
  }
  if (!code_) return fail(client, now);
  // A code aged exactly 600'000 ms still counts.
  if (age(now, code_zeit_ms_) > kCodeValidMs) {
    code_.reset();
    return fail(client, now);
  }
  if (!same(text::trim(submitted), *code_)) return fail(client, now);
  // A code works once; a second phone needs a new one.
  code_.reset();
  token_ = draw_token();
  zuletzt_ms_ = now;
  return Login{Login::Outcome::accepted, *token_, {}};
}

bool Zustand::token_matches(std::string_view token) const { return !token.empty() && token_ && same(token, *token_); }

std::optional<nlohmann::json> Zustand::state_for_token(std::string_view token, std::uint64_t now) {
  if (!token_matches(token)) return std::nullopt;
  zuletzt_ms_ = now;
  return stand_;
}

bool Zustand::press_key(std::string_view token, std::string_view key, std::uint64_t now) {
  if (!token_matches(token) || !is_key(key)) return false;
  zuletzt_ms_ = now;
  return true;
}

nlohmann::json Zustand::status() const {
  nlohmann::json s{{"code_offen", code_.has_value()}, {"angemeldet", token_.has_value()}, {"zuletzt_ms", zuletzt_ms_}};
  if (code_) s["code"] = *code_;
  return s;
}

std::string new_code() {
  std::lock_guard lock(global().m);
  return global().z.new_code(now_ms());
}

Login login(std::string_view client, std::string_view submitted) {
  std::lock_guard lock(global().m);
  return global().z.login(client, submitted, now_ms());
}

std::optional<nlohmann::json> state_for_token(std::string_view token) {
  std::lock_guard lock(global().m);
  return global().z.state_for_token(token, now_ms());
}

bool press_key(std::string_view token, std::string_view key) {
  // Copied under the lock and called after it: the mutex is not recursive, so a callback that
  // published a new state would otherwise deadlock.
  std::function<void(const std::string&)> cb;
  {
    std::lock_guard lock(global().m);
    if (!global().z.press_key(token, key, now_ms())) return false;
    cb = global().on_key;
  }
  // Never under the lock: the callback reaches the windows.
  if (cb) {
    try {
      cb(std::string(key));
    } catch (...) {
      // A window event that could not go out does not undo the key.
    }
  }
  return true;
}

void fern_stand(nlohmann::json stand) {
  std::lock_guard lock(global().m);
  global().z.set_stand(std::move(stand));
}

nlohmann::json fern_status() {
  std::lock_guard lock(global().m);
  return global().z.status();
}

// Ends the access as well: the phone's next poll finds no token and is refused.
void fern_beenden() {
  std::lock_guard lock(global().m);
  global().z.reset();
}

void set_global_state(std::function<void(const std::string& key)> on_key) {
  std::lock_guard lock(global().m);
  // An empty function leaves the place open for a later call.
  if (!global().on_key) global().on_key = std::move(on_key);
}

}  // namespace hw::server::fernbedienung
