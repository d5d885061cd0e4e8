// The relay client's HTTP requests (probes, blob transfers): one libcurl handle
// per request with an overall time limit; HTTP error statuses come back as
// answers, transport failures as i18n::NetFailure. Blocking: run it on the pool
// for blocking work. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "i18n.hpp"

namespace hw::session::relay {

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, PUT, DELETE
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent for PUT
  std::chrono::milliseconds timeout{10'000};
  bool read_body = true;
  // Bodies longer than this end the request (HttpResponse::too_large); 0: no limit.
  std::uint64_t body_limit = 0;
  long max_redirects = 0;  // 0: none followed
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool too_large = false;  // the body passed body_limit; `body` holds nothing usable
};

// One request. Certificates and host names of https:// addresses are verified
// against the trusted roots (trust_roots()).
std::expected<HttpResponse, i18n::NetFailure> http_request(const HttpRequest& request);

// The certificate file that https:// and wss:// connections of the relay client
// trust in place of the system's roots; none (the default) uses the system's.
void set_trust_roots(std::optional<std::filesystem::path> pem_file);
std::optional<std::filesystem::path> trust_roots();

}  // namespace hw::session::relay
