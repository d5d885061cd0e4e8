/*
 * Fetches a small JSON document over HTTP and decides whether it announces a later version than
 * the caller's. check_update builds the request from feed_url and passes the body to read_feed,
 * which checks the required fields, gathers the optional ones and compares last through is_newer
 * and version_parts. A document that cannot be used is an error, while an equal or older version
 * is a success holding an empty optional. Nothing is kept between calls, and the environment is
 * read anew each time.
 */
#include "platform/update.hpp"

#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "platform/http.hpp"
#include "platform/opener.hpp"
#include "text/text.hpp"

namespace hw::platform::update {
namespace {

// Without a suffix find_first_of gives npos and the whole text stays. Since the suffix is cut
// before comparing, "1.4.0-rc1" and "1.4.0" rank as equal.
std::string_view base_of(std::string_view v) { return v.substr(0, v.find_first_of("-+")); }

// Dot-separated runs of ASCII digits, none of them empty.
bool dotted_digits(std::string_view v) {
  if (v.empty()) return false;
  // Digits since the last dot. A dot at zero rejects ".1" and "1..2", and the final test rejects
  // "1.".
  std::size_t run = 0;
  for (char c : v) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

// Accepts "de" or "pt-BR" but not "zh_CN"; read_feed lower-cases the key afterwards.
bool language_key(std::string_view k) {
  if (k.size() < 2 || k.size() > 8) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

std::string unexpected_content() {
  return std::string(i18n::tr("latest.json: unerwarteter Inhalt", "latest.json: unexpected content"));
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::string_view v = base_of(text::trim(version));
  std::vector<std::uint64_t> out;
  // Runs at least once, so the result is never empty: an empty text gives {0}.
  for (;;) {
    const auto dot = v.find('.');
    const std::string_view piece = v.substr(0, dot);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // The end test refuses partly numeric pieces: "1.3a.7" becomes {1, 0, 7}. A number too large
    // for 64 bits also counts as 0.
    out.push_back(ec == std::errc() && p == piece.data() + piece.size() ? n : 0);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

bool is_newer(std::string_view feed, std::string_view own) {
  const auto a = version_parts(feed), b = version_parts(own);
  // The first differing position decides, as numbers: 1.10 is later than 1.9, while 2 and 2.0 are
  // equal and so not newer.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

Result<std::optional<UpdateInfo>> read_feed(std::string_view body, std::string_view own) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return fail(AppError::invalid(unexpected_content()));
  // A missing key and a value that is no string look the same to the callers. An empty string
  // stays an empty string, which is why the notes are tested for it separately.
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return std::string(text::trim(it->get_ref<const std::string&>()));
  };
  UpdateInfo info;
  auto version = text_of("version");
  auto url = text_of("url");
  // Only the part before the suffix must be numeric, so "2.1.0-beta" is accepted and kept whole
  // for display.
  if (!version || !dotted_digits(base_of(*version)) || !url || !is_web_address(*url))
    return fail(AppError::invalid(unexpected_content()));
  info.version = std::move(*version);
  info.url = std::move(*url);
  if (auto notes = text_of("notes"); notes && !notes->empty()) info.notes = std::move(*notes);
  if (auto news = doc->find("news"); news != doc->end() && news->is_object()) {
    for (const auto& [key, value] : news->items()) {
      // From here on a bad entry is skipped instead of failing the feed, because the news
      // addresses are optional.
      if (!language_key(key) || !value.is_string()) continue;
      const std::string address(text::trim(value.get_ref<const std::string&>()));
      if (!is_web_address(address)) continue;
      std::string code = key;
      for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      // Keys that differ only in case meet in one entry, and the one visited later wins.
      info.news[code] = address;
    }
  }
  // Compared only after validation, so a malformed feed is an error even when its version is old.
  if (!is_newer(info.version, own)) return std::optional<UpdateInfo>{};
  return std::optional<UpdateInfo>(std::move(info));
}

std::string feed_url() {
  if (const char* v = std::getenv("HW_UPDATE_URL")) return v;
  return std::string(kFeedUrl);
}

// Tests the variable just as feed_url does, for presence and not content; the two must stay in
// step.
bool feed_configured() { return std::getenv("HW_UPDATE_URL") != nullptr || kFeedPublished; }

Result<std::optional<UpdateInfo>> check_update(std::string_view own) {
  http::Request req;
  req.url = feed_url();
  req.timeout = std::chrono::seconds(8);
  req.max_redirects = 10;
  req.headers = {"Cache-Control: no-cache", "User-Agent: HallWerk/" + std::string(text::trim(own))};
  auto res = http::get(req);
  if (!res) return fail(AppError::invalid(i18n::network_error_text(res.error())));
  return read_feed(res->body, own);
}

}  // namespace hw::platform::update
