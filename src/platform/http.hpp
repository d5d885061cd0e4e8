// The one HTTP client, through libcurl: the shell's network checks (update feed, link
// and relay probes) and the relay client's blob transfers. Only http and https, also
// for redirects; TLS with certificate and host-name verification. Blocking: callers
// run it off the asynchronous workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "i18n.hpp"

namespace hw::platform::http {

struct Request {
  std::string method = "GET";  // GET, HEAD, PUT, DELETE
  std::string url;
  // For the whole exchange: connecting, redirects, headers and body.
  std::chrono::milliseconds timeout{10'000};
  long max_redirects = 0;  // 0: redirects are not followed
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with PUT
  // False: the exchange ends once the final status is known.
  bool read_body = true;
  // A longer body ends the exchange (Response::too_large); 0: no limit.
  std::size_t max_body = 1u << 20;
  // The certificates https:// trusts in place of the system's roots.
  std::optional<std::filesystem::path> ca_file;
};

struct Response {
  long status = 0;
  std::string body;
  bool too_large = false;  // the body passed max_body; `body` holds nothing usable
};

// One exchange: the final response whatever its status; transport failures are a
// NetFailure of the matching kind. Thread-safe.
std::expected<Response, i18n::NetFailure> request(const Request& request);

// request() for callers that want only success: a status of 400 or more is a
// NetFailure of kind `http_status`, a body over max_body one of kind `other`.
std::expected<Response, i18n::NetFailure> get(const Request& request);

}  // namespace hw::platform::http
