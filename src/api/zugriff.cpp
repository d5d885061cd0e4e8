// The access check, the common answers and the routing of the read API.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "api/antwort.hpp"
#include "i18n.hpp"
#include "text/text.hpp"

namespace hw::api {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only visible ASCII and tabs count; anything else makes the header count as absent.
bool plain_header(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts the scheme in two spellings only, "Bearer" and "bearer", and cuts its seven characters
// including the blank. A header with nothing but blanks after it gives an empty key rather than
// none, which check_access tests for separately.
std::optional<std::string> presented_key(const Anfrage& a) {
  auto v = a.header("authorization");
  if (!v || !plain_header(*v) || v->size() < 7) return std::nullopt;
  if (!v->starts_with("Bearer ") && !v->starts_with("bearer ")) return std::nullopt;
  return std::string(trim_ascii(v->substr(7)));
}

std::string text_off() { return std::string(i18n::tr("Die Schnittstelle ist ausgeschaltet", "The interface is switched off")); }
std::string text_missing() {
  return std::string(i18n::tr("Zugangsschlüssel fehlt oder ist ungültig (Kopf „Authorization: Bearer …“)",
                              "Access key missing or invalid (header “Authorization: Bearer …”)"));
}
std::string text_expired() {
  return std::string(i18n::tr("Der Zugangsschlüssel ist abgelaufen", "The access key has expired"));
}
std::string text_once() {
  return std::string(i18n::tr(
      "Der Einmal-Zugang ist abgelaufen oder schon benutzt — in HallWerk erneut „Im Browser ansehen“ wählen",
      "The one-time access has expired or was already used — choose “View in browser” in HallWerk again"));
}

// Called only once access is granted, so refused requests change neither value.
void count(Dienst& d) {
  d.abrufe.fetch_add(1);
  d.letzter_zugriff.store(unix_now_secs());
}

// The loopback names, so that a page of another site cannot reach the API through a name
// it points at 127.0.0.1. Listening on the network, also any IPv4 address as written: a
// browser sends the name of the page's own address, and an address is no name that
// could be rebound.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port, bool im_netz) {
  if (!host) return false;
  const std::string h = lower_ascii(*host);
  // With port 8080, "localhost" and "LOCALHOST:8080" pass, while "localhost:9090" does not.
  const std::string p = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (h == name || h == std::string(name) + p) return true;
  if (!im_netz) return false;
  const std::string_view bare = h.ends_with(p) ? std::string_view(h).substr(0, h.size() - p.size()) : std::string_view(h);
  in_addr a{};
  return bare.find(':') == std::string_view::npos && ::inet_pton(AF_INET, std::string(bare).c_str(), &a) == 1;
}

// Every answer may be read by a page of any origin: what it reads without the key is the
// refusal.
Antwort cors(Antwort a) {
  a.set("access-control-allow-origin", "*");
  return a;
}

// Answers all that needs no table job and returns none only for a GET or HEAD of a single name
// below /api/v1/, which handle relies on when it cuts the path. The host check comes first, so
// that a foreign name does not even get a preflight granted.
std::optional<Antwort> route_at_once(Dienst& d, const Anfrage& a, std::uint16_t port) {
  const auto running = d.laufend_port();
  if (!host_allowed(a.header("host"), port, running && running->second))
    return error_response(403, "forbidden", i18n::tr("Unzulässiger Host", "Host not allowed"));
  if (a.method == "OPTIONS") {
    // A preflight is granted the key's header, and passes no access check.
    Antwort pre;
    pre.status = 204;
    pre.set("access-control-allow-methods", "GET, HEAD, OPTIONS");
    pre.set("access-control-allow-headers", "authorization");
    pre.set("access-control-max-age", "600");
    return pre;
  }
  const auto q = a.target.find('?');
  const std::string_view path = std::string_view(a.target).substr(0, q);
  const bool index = path == "/api/v1" || path == "/api/v1/";
  // The 8 is the length of "/api/v1/": "/api/v1/fragen" is a table path, "/api/v1/fragen/x" falls
  // through to the 404. Whether the table exists is decided later, in table_handler.
  const bool table = !index && path.starts_with("/api/v1/") && path.find('/', 8) == std::string_view::npos;
  if (index || table) {
    if (a.method != "GET" && a.method != "HEAD") {
      Antwort no;
      no.status = 405;
      no.set("allow", "GET, HEAD, OPTIONS");
      no.set("cache-control", "no-store");
      return no;
    }
    if (index) return index_handler(d, a);
    return std::nullopt;
  }
  return error_response(404, "not_found", i18n::tr("Unbekannte Adresse; siehe /api/v1", "Unknown address; see /api/v1"));
}

}  // namespace

// Compares exactly, so the stored names must already be lower case; of repeated headers the first
// counts. The view points into this request and ends with it.
std::optional<std::string_view> Anfrage::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::string_view> Antwort::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

// Replaces a value already set, so each name appears once and the last call wins.
void Antwort::set(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (k == name) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

Antwort error_response(unsigned status, std::string_view code, std::string_view message) {
  nlohmann::ordered_json j;
  j["error"] = code;
  j["message"] = message;
  Antwort a;
  a.status = status;
  a.set("content-type", "application/json");
  a.set("cache-control", "no-store");
  // Messages may carry an exception's text; with the replace handler, invalid UTF-8 in it does not
  // make dump throw.
  a.body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return a;
}

Antwort unauthorized(std::string_view message) {
  auto a = error_response(401, "unauthorized", message);
  a.set("www-authenticate", "Bearer");
  return a;
}

// Works on one copy of the record, so a change of settings meanwhile cannot mix into the decision,
// and hands that copy to the caller as the rules for preparing the tables. A given probe decides
// alone: if it fails, the authorization header is not tried.
std::variant<Zugang, Antwort> check_access(Dienst& d, const Anfrage& a, std::optional<std::string_view> probe) {
  const Zugang z = d.zugang_kopie();
  if (!z.aktiv || disabled_by_env()) return unauthorized(text_off());
  const std::int64_t now = unix_now_secs();
  const bool key_valid = z.gueltig_bis && now < *z.gueltig_bis;
  if (probe) {
    // Comparing and spending the token happen under one lock, so of two requests with the same
    // token only one passes.
    std::lock_guard lock(d.einmal_mutex);
    if (d.einmal && d.einmal->gueltig_bis > now && d.einmal->token.size() == probe->size() &&
        CRYPTO_memcmp(d.einmal->token.data(), probe->data(), probe->size()) == 0) {
      // Checked before the reset: an expired key refuses the request but leaves the token unspent.
      if (!key_valid) return unauthorized(text_expired());
      d.einmal.reset();
      count(d);
      return z;
    }
    return unauthorized(text_once());
  }
  auto key = presented_key(a);
  if (z.hash && key && !key->empty() && key_matches(*key, *z.hash)) {
    // Only a caller who presents the right key learns that it has expired; others get the general
    // refusal.
    if (!key_valid) return unauthorized(text_expired());
    count(d);
    return z;
  }
  return unauthorized(text_missing());
}

// Decodes in one pass, so "%2541" becomes "%41" and not "A". An incomplete or non-hex escape such
// as "%4" or "%zz" stays as written. Validity is repaired only at the end, because one character
// may span several escapes, as in "%C3%BC".
std::string percent_decode(std::string_view s, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return text::make_valid(out);
}

// Splits before decoding, so an escaped "&" or "=" stays part of its value, and only the first "="
// separates. "tage=7&&tage=8&kurs" gives tage "8", the last one winning, and kurs with an empty
// value.
std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = percent_decode(pair.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    out[std::move(name)] = std::move(value);
  }
  return out;
}

Antwort index_handler(Dienst& d, const Anfrage& a) {
  // Without a probe: the index needs the key itself and leaves a one-time token unspent.
  auto checked = check_access(d, a, std::nullopt);
  if (auto* refusal = std::get_if<Antwort>(&checked)) return std::move(*refusal);
  const auto& z = std::get<Zugang>(checked);
  nlohmann::json doc;  // keys come out in byte order
  doc["anonymisiert"] = z.anonym;
  doc["api"] = 1;
  doc["gueltig_bis_unix"] = z.gueltig_bis ? nlohmann::json(*z.gueltig_bis) : nlohmann::json(nullptr);
  doc["name"] = "HallWerk";
  doc["parameter"] = {"format=json|csv", "session_id=<Kennung>|letzte|heute", "von=JJJJ-MM-TT|heute|gestern",
                      "bis=JJJJ-MM-TT|heute|gestern", "tage=<Anzahl>", "kurs=<Name>", "kurs_id", "thema=<Name>",
                      "thema_id"};
  doc["tabellen"] = {"sessions", "fragen", "antworten", "fragen-kennzahlen", "themen", "bilanz"};
  doc["version"] = d.version;
  Antwort out;
  out.set("content-type", "application/json");
  out.set("cache-control", "no-store");
  out.body = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return out;
}

// Adds the cross-origin header to immediate answers; handle does the same for table answers. None
// means that the caller has to run the table job.
std::optional<Antwort> answer_at_once(Dienst& d, const Anfrage& a, std::uint16_t port) {
  auto now = route_at_once(d, a, port);
  if (now) return cors(std::move(*now));
  return now;
}

// Takes its arguments by value, since the coroutine may be suspended for the length of a table job
// and must keep the service alive meanwhile.
boost::asio::awaitable<Antwort> handle(std::shared_ptr<Dienst> d, Anfrage a, std::uint16_t port) {
  if (auto now = answer_at_once(*d, a, port)) co_return std::move(*now);
  const auto q = a.target.find('?');
  const std::string_view path = std::string_view(a.target).substr(0, q);
  const std::string_view query = q == std::string::npos ? std::string_view() : std::string_view(a.target).substr(q + 1);
  // Name and parameters become strings of their own before the request is moved on, as path and
  // query only point into its target. A plus sign stays a plus in the path.
  auto name = percent_decode(path.substr(8), false);
  auto params = decode_query(query);
  co_return cors(co_await table_handler(std::move(d), std::move(name), std::move(params), std::move(a)));
}

}  // namespace hw::api
