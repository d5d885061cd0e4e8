// What the read API's handlers take and give, free of the HTTP library: a request's
// method, path, query and headers, and an answer's status, headers and body.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api.hpp"

namespace hw::api {

struct Anfrage {
  std::string method;  // "GET", "HEAD", ...
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  // The first header of that name.
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

struct Antwort {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string_view> header(std::string_view name) const;
  void set(std::string name, std::string value);
};

// The JSON error answer {"error": code, "message": text} with no-store.
Antwort error_response(unsigned status, std::string_view code, std::string_view message);
// 401 "unauthorized" with `www-authenticate: Bearer`.
Antwort unauthorized(std::string_view message);

// The access check: a copy of the record when the caller holds the key (or, with
// `probe`, the outstanding one-time access, which is then used up), counted; otherwise
// the finished 401 answer.
std::variant<Zugang, Antwort> check_access(Dienst& d, const Anfrage& a, std::optional<std::string_view> probe);

// Form-encoded query pairs (percent escapes, "+" as space); a later name wins.
std::map<std::string, std::string> decode_query(std::string_view query);
std::string percent_decode(std::string_view s, bool plus_is_space);

// Every answer of the API for one request, routing included; the HTTP layer adds
// nothing but the framing (and drops the body of a HEAD answer).
boost::asio::awaitable<Antwort> handle(std::shared_ptr<Dienst> d, Anfrage a, std::uint16_t port);
// The same answer when it needs no table job (every request but a table request that
// `handle` passes on to `table_handler`); none for those.
std::optional<Antwort> answer_at_once(Dienst& d, const Anfrage& a, std::uint16_t port);

// The index document's answer (GET /api/v1).
Antwort index_handler(Dienst& d, const Anfrage& a);
// A table request (GET /api/v1/<tabelle>).
boost::asio::awaitable<Antwort> table_handler(std::shared_ptr<Dienst> d, std::string tabelle,
                                              std::map<std::string, std::string> query, Anfrage a);

}  // namespace hw::api
