/*
 * Holds the relay client's process-wide certificate file behind a mutex and adds it to requests
 * that name none. Each request takes a copy, so a change affects later requests only.
 */
#include "session/relay/http.hpp"

#include <mutex>

namespace hw::session::relay {
namespace {

std::mutex roots_mutex;
std::optional<std::filesystem::path> roots;

}  // namespace

void set_trust_roots(std::optional<std::filesystem::path> pem_file) {
  std::lock_guard lock(roots_mutex);
  roots = std::move(pem_file);
}

std::optional<std::filesystem::path> trust_roots() {
  std::lock_guard lock(roots_mutex);
  return roots;
}

std::expected<HttpResponse, i18n::NetFailure> http_request(HttpRequest request) {
  if (!request.ca_file) request.ca_file = trust_roots();
  return platform::http::request(request);
}

}  // namespace hw::session::relay
