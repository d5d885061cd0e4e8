/*
 * Sends single blocking GETs and turns each answer into a result or a translated error text.
 * relay_check and link_check trim and validate an address, then hand it to relay_probe or
 * link_probe, which take it as given. The relay probes judge the body as well as the status, since
 * other web servers can answer 200 too; the link probe needs the status alone.
 */
#include "session/relay/probes.hpp"

#include "i18n.hpp"
#include "session/relay/frames.hpp"
#include "session/relay/http.hpp"
#include "text/text.hpp"

namespace hw::session::relay {
namespace {

std::string no_relay() {
  return std::string(i18n::tr("Unter dieser Adresse antwortet kein HallWerk-Relay", "No HallWerk relay answers at this address"));
}

std::expected<HttpResponse, i18n::NetFailure> get(std::string_view url, std::chrono::milliseconds limit,
                                                  bool read_body = true, long redirects = 0) {
  HttpRequest r;
  r.url = std::string(url);
  r.timeout = limit;
  r.read_body = read_body;
  r.body_limit = 65'536;
  r.max_redirects = redirects;
  return http_request(r);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The host of an http(s):// address, lower-cased, brackets kept.
std::string host_of(std::string_view url) {
  url.remove_prefix(url.find("://") + 3);
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Colons belong to a bracketed IPv6 host, so the cut is at "]": "[::1]:8080" gives "[::1]".
  // Without a "]", npos + 1 wraps to 0 and the host is empty.
  if (!authority.empty() && authority.front() == '[') return ascii_lower(authority.substr(0, authority.find(']') + 1));
  return ascii_lower(authority.substr(0, authority.find(':')));
}

bool is_web_address(std::string_view s) {
  const std::string lower = ascii_lower(s);
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) return false;
  // As unsigned char, the bytes of UTF-8 letters are above 0x7f and pass; as signed values they
  // would be negative and count as control characters.
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

std::optional<std::string> relay_probe(std::string_view base) {
  const std::string url = std::string(base) + "/healthz";
  auto r = get(url, std::chrono::seconds(8));
  if (!r) return i18n::network_error_text(r.error());
  if (r->status >= 400 || r->too_large || text::trim(r->body) != "ok") return no_relay();
  return std::nullopt;
}

std::expected<bool, std::string> check_reachability(std::string_view status_url) {
  auto r = get(status_url, std::chrono::seconds(5));
  if (!r) return std::unexpected(i18n::network_error_text(r.error()));
  // Must come before the general test for 400 and above, which would report a relay without this
  // check as no relay at all.
  if (r->status == 404)
    return std::unexpected(std::string(i18n::tr("Dieses Relay kennt die Erreichbarkeitsprüfung noch nicht",
                                                "This relay does not support the reachability check yet")));
  if (r->status >= 400 || r->too_large) return std::unexpected(no_relay());
  const std::string_view body = text::trim(r->body);
  if (body == "seen") return true;
  if (body == "waiting") return false;
  return std::unexpected(no_relay());
}

std::expected<std::uint16_t, std::string> link_probe(std::string_view url) {
  auto r = get(url, std::chrono::seconds(10), false, 10);
  if (!r) return std::unexpected(i18n::network_error_text(r.error()));
  // What gets past this test is 1 to 399, so the cast to 16 bits below loses nothing.
  if (r->status >= 400 || r->status <= 0) {
    i18n::NetFailure f;
    f.kind = i18n::NetFailure::Kind::http_status;
    f.status = static_cast<int>(r->status);
    return std::unexpected(i18n::network_error_text(f));
  }
  return static_cast<std::uint16_t>(r->status);
}

std::optional<std::string> relay_check(std::string_view url) {
  std::string_view v = text::trim(url);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (!is_web_address(v))
    return std::string(i18n::tr("Die Relay-Adresse muss mit http:// oder https:// beginnen",
                                "The relay address must start with http:// or https://"));
  if (!ascii_lower(v).starts_with("https://") && !is_loopback_host(host_of(v)))
    return plain_relay_refusal();
  return relay_probe(v);
}

std::expected<std::uint16_t, std::string> link_check(std::string_view url) {
  const std::string_view v = text::trim(url);
  if (!is_web_address(v)) return std::unexpected(std::string(i18n::tr("keine Webadresse", "not a web address")));
  return link_probe(v);
}

}  // namespace hw::session::relay
