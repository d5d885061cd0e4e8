/*
 * Turns a request's method and target into a Routed value by looking the path up in two constant
 * tables, first the whole paths, then the prefixes that carry a parameter. The path is matched as
 * sent; decoding comes last and touches the parameter alone, while the query is passed on raw for
 * query_value to pick from. Nothing here keeps state, and a path that matches neither table leaves
 * the default not_found.
 */
#include "server/routes.hpp"

#include <array>

namespace hw::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Fixed {
  std::string_view path;
  std::string_view method;
  Route route;
};
constexpr std::array<Fixed, 7> kFixed = {{
    {"/", "GET", Route::root},
    {"/meta", "GET", Route::meta},
    {"/ws", "GET", Route::ws},
    {"/fernbedienung", "GET", Route::fern_page},
    {"/fernbedienung/anmelden", "POST", Route::fern_login},
    {"/fernbedienung/stand", "POST", Route::fern_state},
    {"/fernbedienung/taste", "POST", Route::fern_key},
}};

struct Prefixed {
  std::string_view prefix;
  std::string_view method;
  Route route;
  bool rest;  // the parameter may span several segments
};
constexpr std::array<Prefixed, 4> kPrefixed = {{
    {"/j/", "GET", Route::join_page, false},
    {"/a/", "GET", Route::asset, true},
    {"/media/", "GET", Route::media, false},
    {"/upload/", "POST", Route::upload, false},
}};

Routed with_method(Route r, std::string_view method, std::string_view wanted) {
  Routed out;
  if (method == wanted) {
    out.route = r;
  } else {
    out.route = Route::wrong_method;
    // The view points at a string literal of the tables, so it stays valid after the request is
    // gone.
    out.allow = wanted;
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string: in "a%4" the index 1 + 2 equals the size 3, so the %
    // is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // The first pair with the key wins, and the key is compared undecoded; a pair without "=" is a
    // name with an empty value.
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

Routed route(std::string_view method, std::string_view target) {
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  Routed out;
  for (const auto& f : kFixed)
    if (path == f.path) out = with_method(f.route, method, f.method);
  for (const auto& p : kPrefixed) {
    if (!path.starts_with(p.prefix)) continue;
    const std::string_view param = path.substr(p.prefix.size());
    if (param.empty() || (!p.rest && param.find('/') != std::string_view::npos)) break;
    out = with_method(p.route, method, p.method);
    if (out.route != Route::wrong_method) out.param = percent_decode(param);
    break;
  }
  out.query = query;
  return out;
}

}  // namespace hw::server
