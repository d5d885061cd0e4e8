/*
 * Translates between the relay's JSON text and the values the session works with, and decides
 * which relay addresses are acceptable. Frames are read in two stages: first the envelope with its
 * type and raw data, then a small reader for the data of that type, which falls back to a default
 * or none when a member has the wrong form. Addresses are split by hand, and the loopback test
 * then decides whether one without TLS may pass.
 */
#include "session/relay/frames.hpp"

#include <cstdlib>

#include "i18n.hpp"
#include "json/access.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

namespace hw::session::relay {

std::optional<Frame> read_frame(std::string_view text) {
  json::Reader r(text);
  if (!r.begin_object("a relay frame")) return std::nullopt;
  Frame f;
  bool has_t = false, has_d = false, first = true, more = false;
  std::string key;
  for (;;) {
    // On success `more` says whether a key was read; false means the object's end was reached.
    if (!r.next_key(first, key, more)) return std::nullopt;
    if (!more) break;
    if (!r.colon()) return std::nullopt;
    if (key == "t") {
      if (has_t || !r.read_string(f.t)) return std::nullopt;
      has_t = true;
    } else if (key == "d") {
      if (has_d || !r.read_any(f.d)) return std::nullopt;
      has_d = true;
    } else if (!r.skip()) {
      return std::nullopt;
    }
  }
  // Text after the closing brace makes the whole frame invalid, as does a missing `t`.
  if (!r.end_object() || !r.end() || !has_t) return std::nullopt;
  return f;
}

std::string frame_text(std::string_view t, const nlohmann::json& d) {
  nlohmann::json f = nlohmann::json::object();
  f["d"] = d;
  f["t"] = t;
  f["v"] = 1;
  return json::dump(f);
}

nlohmann::json hello_data(std::string_view room, std::string_view host_token, std::optional<std::uint32_t> reserve_days) {
  nlohmann::json d = {{"role", "host"}, {"room", room}, {"host_token", host_token}, {"max_participants", kAskedParticipants}};
  if (reserve_days) d["reserve_days"] = *reserve_days;
  return d;
}

HelloOk read_hello_ok(const nlohmann::json& d) {
  HelloOk ok;
  if (!d.is_object()) return ok;
  if (auto it = d.find("files"); it != d.end() && it->is_boolean()) ok.files = it->get<bool>();
  if (auto it = d.find("max_participants"); it != d.end()) {
    // A JSON integer may be held as unsigned or signed, so both are tried; -1, 12.5 or "500" leave
    // the default in place.
    if (it->is_number_unsigned()) ok.max_participants = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) ok.max_participants = it->get<std::uint64_t>();
  }
  return ok;
}

std::string error_code(const nlohmann::json& d) {
  const std::string* code = json::text_member(d, "code");
  return code ? *code : std::string("?");
}

std::optional<PeerMsg> read_peer_msg(const nlohmann::json& d) {
  const std::string* from = json::text_member(d, "from");
  const std::string* payload = json::text_member(d, "payload");
  if (from == nullptr || payload == nullptr) return std::nullopt;
  return PeerMsg{*from, *payload};
}

std::optional<std::string> read_peer_leave(const nlohmann::json& d) {
  const std::string* cid = json::text_member(d, "cid");
  if (cid == nullptr) return std::nullopt;
  return *cid;
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1") return true;
  // 127.a.b.c, each part a decimal number up to 255.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    const std::string_view part = host.substr(i, j - i);
    // At most three digits also keeps `v` at 999 or less, so it can't overflow before the check
    // against 255.
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

std::string plain_relay_refusal() {
  return std::string(
      i18n::tr("Ein Relay ohne TLS (ws://, http://) ist nur auf diesem Rechner zulässig; bitte https:// verwenden",
               "A relay without TLS (ws://, http://) is allowed only on this computer; please use https://"));
}

Result<RelayEndpoint> read_endpoint(std::string_view url) {
  auto bad = [] {
    return fail(invalid_tr("Die Relay-Adresse ist keine WebSocket-Adresse", "The relay address is not a WebSocket address"));
  };
  RelayEndpoint e;
  if (url.starts_with("wss://")) {
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    e.tls = false;
    url.remove_prefix(5);
  } else {
    return bad();
  }
  const std::size_t slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  e.target = slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
  // A query directly after the host still needs a path: "?a=1" becomes "/?a=1".
  if (e.target.front() == '?') e.target = "/" + e.target;
  // An "@" would put user information before the host, so such an address is refused instead of
  // being split wrongly.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return bad();
  std::string_view host = authority, port;
  // An IPv6 literal contains colons of its own, so the port is looked for only behind the closing
  // bracket; anything else there is an error.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return bad();
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return bad();
  for (char c : port)
    if (c < '0' || c > '9') return bad();
  // Only digits are left here, and the length is tested first, so atoi sees at most 99999. An
  // empty port, as in "host:", is allowed and gets the default below.
  if (port.size() > 5 || (!port.empty() && std::atoi(std::string(port).c_str()) > 65535)) return bad();
  for (char c : host)
    if (static_cast<unsigned char>(c) <= ' ') return bad();
  e.host = std::string(host);
  e.port = port.empty() ? std::string(e.tls ? "443" : "80") : std::string(port);
  if (!e.tls && !is_loopback_host(e.host))
    return fail(AppError::invalid(plain_relay_refusal()));
  return e;
}

std::optional<std::string> preset_relay_url(std::optional<std::string_view> env_value) {
  if (!env_value) return std::nullopt;
  std::string_view v = text::trim(*env_value);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (!v.starts_with("https://") && !v.starts_with("http://")) return std::nullopt;
  return std::string(v);
}

nlohmann::json umgebung_vorgaben() {
  const char* raw = std::getenv("HALLWERK_RELAY_URL");
  std::optional<std::string_view> value;
  // A value that isn't valid UTF-8 counts as unset, and the page gets null.
  if (raw != nullptr && text::valid_utf8(raw)) value = raw;
  auto url = preset_relay_url(value);
  return {{"relay_url", url ? nlohmann::json(*url) : nlohmann::json(nullptr)}};
}

}  // namespace hw::session::relay
