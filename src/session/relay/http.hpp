// The relay client's HTTP requests (probes, blob transfers) go through the one
// client in platform/http with the relay's trusted roots; HTTP error statuses come
// back as answers, transport failures as i18n::NetFailure. Blocking: run it on the
// pool for blocking work. Thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "i18n.hpp"
#include "platform/http.hpp"

namespace hw::session::relay {

using HttpRequest = platform::http::Request;
using HttpResponse = platform::http::Response;

// platform::http::request with the certificates of trust_roots() for https://,
// unless the request names its own.
std::expected<HttpResponse, i18n::NetFailure> http_request(HttpRequest request);

// The certificate file that https:// and wss:// connections of the relay client
// trust in place of the system's roots; none (the default) uses the system's.
void set_trust_roots(std::optional<std::filesystem::path> pem_file);
std::optional<std::filesystem::path> trust_roots();

}  // namespace hw::session::relay
