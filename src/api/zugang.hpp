// The access record of the local read API: whether it is on, the digest and end of the
// one access key, and how its tables are prepared. The key itself is never stored; the
// record keeps only its SHA-256 digest. One record per installation, in
// "api-zugang.json" of the application data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/json.hpp"
#include "rohdaten/optionen.hpp"

namespace hw::store {
class Connection;
}

namespace hw::api {

inline constexpr std::string_view kZugangDatei = "api-zugang.json";

// Members in the order of the file.
struct Zugang {
  bool aktiv = false;
  bool im_netz = false;
  std::optional<std::string> hash;          // 64 lower-case hex digits; none = no key
  std::optional<std::int64_t> gueltig_bis;  // seconds since 1970; none = never valid
  bool anonym = true;
  bool nutzer_anonym = false;
  bool beispiele = false;
  bool mindestgroesse = false;
  rohdaten::Rundung rundung = rohdaten::Rundung::keine;
  bool operator==(const Zugang&) const = default;
};

// The seven settings the cockpit chooses (argument `wahl` of api_set).
struct Wahl {
  bool aktiv = false;
  bool im_netz = false;
  bool anonym = true;
  bool nutzer_anonym = false;
  bool beispiele = false;
  bool mindestgroesse = false;
  rohdaten::Rundung rundung = rohdaten::Rundung::keine;
};
const json::Record<Wahl>& json_record(json::tag<Wahl>);

// The record from the file's text; none when the text is no such object (invalid JSON,
// a member of the wrong type or twice). Members of other names are ignored.
std::optional<Zugang> read_zugang(std::string_view text);
// The file's text: two-space indentation, the members in record order, no final newline.
std::string write_zugang(const Zugang& z);

// Loads the record at start-up; an earlier storage's setting "api.zugang" is taken over
// into the file once (the row is deleted only after the file was written). Never fails:
// anything unreadable gives the default record. `c` is the store's read-write connection.
Zugang load_zugang(const std::filesystem::path& dir, store::Connection& c);
// Writes the record whole through "api-zugang.json.neu"; creates `dir` when missing.
// Failure: `io` "Zugang der Schnittstelle nicht speicherbar: <cause>". Saves of two
// threads are serialised.
Result<void> save_zugang(const std::filesystem::path& dir, const Zugang& z);

// "hw_" and 43 URL-safe base64 characters of 32 random bytes from the OS.
std::string new_key();
// SHA-256 of the text's bytes as 64 lower-case hex digits.
std::string key_hash_hex(std::string_view key);
// Whether `key` hashes to `hash`, compared in constant time.
bool key_matches(std::string_view key, std::string_view hash);

// Whole seconds since 1970 (0 before 1970).
std::int64_t unix_now_secs();
// HALLWERK_API_SPERRE set to valid text that is, trimmed, neither empty nor "0".
bool disabled_by_env();
// The running condition: on, a key with an end after `now`, not switched off here.
bool may_run(const Zugang& z, std::int64_t now);
// For the status: a key is there and has no end or has reached it.
bool key_expired(const Zugang& z, std::int64_t now);

std::string_view rundung_name(rohdaten::Rundung r);

}  // namespace hw::api
