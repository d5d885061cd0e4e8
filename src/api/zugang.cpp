/*
 * Turns the access record into JSON text and back, keeps it in a file, and supplies the key, clock
 * and environment checks that decide whether access holds. Loading prefers the file and otherwise
 * moves an older settings row into it; saving replaces the file whole through a temporary one,
 * under a mutex. The record has room only for the key's digest, so whoever calls new_key must hand
 * the key on before dropping it.
 */
#include "api/zugang.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "i18n.hpp"
#include "store/core/sqlite.hpp"
#include "text/text.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace hw::api {
namespace {

// A name's position is the number of its enum value: rundung_field casts the index to Rundung and
// rundung_name indexes with the value, so list and enum must change together.
const std::vector<std::string_view>& rundung_names() {
  static const std::vector<std::string_view> n{"keine", "stunde", "tag"};
  return n;
}

// Serves both Zugang and Wahl by taking the member as a pointer. A name outside the list makes the
// reader fail, so read_zugang rejects the whole record instead of using keine for this member.
template <class T>
json::Field<T> rundung_field(std::string_view key, rohdaten::Rundung T::*member) {
  return {key, json::Need::optional,
          [member](json::Reader& r, T& obj) {
            std::size_t i = 0;
            if (!r.read_name(rundung_names(), i)) return false;
            obj.*member = static_cast<rohdaten::Rundung>(i);
            return true;
          },
          json::read_type_of<std::string>};
}

const json::Record<Zugang>& zugang_record() {
  static const json::Record<Zugang> r{"Zugang",
                                      {json::field("aktiv", &Zugang::aktiv), json::field("im_netz", &Zugang::im_netz),
                                       json::field("hash", &Zugang::hash),
                                       json::field("gueltig_bis", &Zugang::gueltig_bis),
                                       json::field("anonym", &Zugang::anonym),
                                       json::field("nutzer_anonym", &Zugang::nutzer_anonym),
                                       json::field("beispiele", &Zugang::beispiele),
                                       json::field("mindestgroesse", &Zugang::mindestgroesse),
                                       rundung_field("rundung", &Zugang::rundung)},
                                      json::Unknown::skip, json::Form::object_only};
  return r;
}

// Escapes quotes and backslashes only, so the text must hold no control characters; its one use is
// the digest's hex digits.
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Saves share one temporary file name; without this lock one thread could rename a file another is
// still writing.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// Gives none for a file that is missing, unreadable or not valid UTF-8; load_zugang treats these
// alike and turns to the old setting.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = std::move(ss).str();
  if (!text::valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

const json::Record<Wahl>& json_record(json::tag<Wahl>) {
  static const json::Record<Wahl> r{"Wahl",
                                    {json::field("aktiv", &Wahl::aktiv, json::required),
                                     json::field("im_netz", &Wahl::im_netz, json::required),
                                     json::field("anonym", &Wahl::anonym, json::required),
                                     json::field("nutzer_anonym", &Wahl::nutzer_anonym, json::required),
                                     json::field("beispiele", &Wahl::beispiele, json::required),
                                     json::field("mindestgroesse", &Wahl::mindestgroesse),
                                     rundung_field("rundung", &Wahl::rundung)},
                                    json::Unknown::skip, json::Form::object_only};
  return r;
}

std::string_view rundung_name(rohdaten::Rundung r) { return rundung_names()[static_cast<std::size_t>(r)]; }

std::optional<Zugang> read_zugang(std::string_view text) {
  json::Reader r(text);
  Zugang z;
  // The end check refuses text that goes on after the object.
  if (!zugang_record().read(r, z) || !r.end()) return std::nullopt;
  return z;
}

std::string write_zugang(const Zugang& z) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return fmt::format(
      "{{\n  \"aktiv\": {},\n  \"im_netz\": {},\n  \"hash\": {},\n  \"gueltig_bis\": {},\n  \"anonym\": {},\n"
      "  \"nutzer_anonym\": {},\n  \"beispiele\": {},\n  \"mindestgroesse\": {},\n  \"rundung\": \"{}\"\n}}",
      b(z.aktiv), b(z.im_netz), z.hash ? json_text(*z.hash) : std::string("null"),
      z.gueltig_bis ? std::to_string(*z.gueltig_bis) : std::string("null"), b(z.anonym), b(z.nutzer_anonym), b(z.beispiele),
      b(z.mindestgroesse), rundung_name(z.rundung));
}

Zugang load_zugang(const std::filesystem::path& dir, store::Connection& c) {
  // Text that was read decides alone: if it does not parse, the default record applies, which is
  // switched off and has no key, and the old row is not consulted.
  if (auto text = read_file(dir / kZugangDatei)) return read_zugang(*text).value_or(Zugang{});
  auto old = c.query_value<std::string>("SELECT wert FROM einstellungen WHERE schluessel = ?1", "api.zugang");
  if (!old || !*old) return Zugang{};
  Zugang z = read_zugang(**old).value_or(Zugang{});
  // The row goes only once the file holds the record: a failed save takes it over again next time.
  if (save_zugang(dir, z)) (void)c.execute("DELETE FROM einstellungen WHERE schluessel = ?1", "api.zugang");
  return z;
}

Result<void> save_zugang(const std::filesystem::path& dir, const Zugang& z) {
  const std::string text = write_zugang(z);
  auto failed = [](const std::error_code& ec) {
    return fail(AppError::io(fmt::format("{}: {}",
                                         i18n::tr("Zugang der Schnittstelle nicht speicherbar",
                                                  "Cannot save the interface access"),
                                         ec.message())));
  };
  std::lock_guard lock(save_mutex());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failed(ec);
  // In the same directory, because rename replaces a file in one step only within one file system;
  // a reader finds the old record or the new one, not a part.
  const auto temp = dir / (std::string(kZugangDatei) + ".neu");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return failed(std::make_error_code(static_cast<std::errc>(errno ? errno : EIO)));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Pushes out the buffered bytes, so that a write error shows before the rename and the old
    // file stays in place.
    out.flush();
    if (!out) return failed(std::make_error_code(std::errc::io_error));
  }
  std::filesystem::rename(temp, dir / kZugangDatei, ec);
  if (ec) return failed(ec);
  return {};
}

std::string new_key() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();  // no key without the OS's randomness
  std::string key = "hw_" + util::base64url_encode(std::span<const std::uint8_t>(bytes));
  // These bytes are the key in another form; a plain memset here could be optimised away.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::string key_hash_hex(std::string_view key) { return util::sha256_hex(key); }

bool key_matches(std::string_view key, std::string_view hash) {
  const std::string h = key_hash_hex(key);
  // The comparison reads the same length from both sides, so the sizes must agree first.
  return h.size() == hash.size() && CRYPTO_memcmp(h.data(), hash.data(), h.size()) == 0;
}

std::int64_t unix_now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// Read anew at each call. "false" switches off too, as does any other word, while " 0 " does not.
bool disabled_by_env() {
  const char* v = std::getenv("HALLWERK_API_SPERRE");
  if (!v || !text::valid_utf8(v)) return false;
  const auto t = text::trim(v);
  return !t.empty() && t != "0";
}

// The end itself no longer counts: with gueltig_bis 1000 the interface may run at 999 but not at
// 1000, the second at which key_expired turns true.
bool may_run(const Zugang& z, std::int64_t now) {
  return z.aktiv && z.hash && z.gueltig_bis && now < *z.gueltig_bis && !disabled_by_env();
}

bool key_expired(const Zugang& z, std::int64_t now) { return z.hash && (!z.gueltig_bis || now >= *z.gueltig_bis); }

}  // namespace hw::api
