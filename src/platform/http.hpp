// One HTTP GET through libcurl, for the shell's network checks (update feed, link
// and relay probes). Only http and https, also for redirects; TLS with certificate
// and host-name verification. Blocking: callers run it off the asynchronous workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "i18n.hpp"

namespace hw::platform::http {

struct Request {
  std::string url;
  // For the whole exchange: connecting, redirects, headers and body.
  std::chrono::milliseconds timeout{10'000};
  long max_redirects = 10;  // 0: redirects are not followed
  std::vector<std::string> headers;  // "Name: value"
  // False: the exchange ends once the final status is known.
  bool read_body = true;
  std::size_t max_body = 1u << 20;
};

struct Response {
  long status = 0;
  std::string body;
};

// The final response when its status is below 400; a status of 400 or more and
// every transport failure are a NetFailure of the matching kind (a body over
// max_body is one of kind `other`). Thread-safe.
std::expected<Response, i18n::NetFailure> get(const Request& request);

}  // namespace hw::platform::http
