#include "session/relay/http.hpp"

#include <cerrno>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace hw::session::relay {
namespace {

std::mutex roots_mutex;
std::optional<std::filesystem::path> roots;

struct Sink {
  std::string* out;
  std::uint64_t limit;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  if (s->limit > 0 && s->out->size() + len > s->limit) {
    s->too_large = true;
    return 0;  // ends the transfer before more is held
  }
  s->out->append(data, len);
  return len;
}

// The status is known once the body begins; a probe that does not read the body
// stops there instead of downloading it.
std::size_t stop_at_body(char*, std::size_t, std::size_t, void*) { return 0; }

i18n::NetFailure failure_of(CURLcode code, long os_errno, const char* detail) {
  using K = i18n::NetFailure::Kind;
  using I = i18n::NetFailure::Io;
  i18n::NetFailure f;
  f.text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  f.os_code = static_cast<int>(os_errno);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: f.kind = K::timeout; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: f.kind = K::host_not_found; break;
    case CURLE_COULDNT_CONNECT:
      f.kind = K::io;
      f.io = os_errno == ECONNREFUSED    ? I::connection_refused
             : os_errno == EHOSTUNREACH  ? I::host_unreachable
             : os_errno == ENETUNREACH   ? I::network_unreachable
             : os_errno == ENETDOWN      ? I::network_down
             : os_errno == ETIMEDOUT     ? I::timed_out
                                         : I::other;
      if (f.io == I::other) f.kind = K::connect_failed;
      break;
    case CURLE_GOT_NOTHING: f.kind = K::io; f.io = I::unexpected_eof; break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: f.kind = K::io; f.io = os_errno == ECONNABORTED ? I::connection_aborted : I::connection_reset; break;
    default: f.kind = K::other; break;
  }
  return f;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

}  // namespace

void set_trust_roots(std::optional<std::filesystem::path> pem_file) {
  std::lock_guard lock(roots_mutex);
  roots = std::move(pem_file);
}

std::optional<std::filesystem::path> trust_roots() {
  std::lock_guard lock(roots_mutex);
  return roots;
}

std::expected<HttpResponse, i18n::NetFailure> http_request(const HttpRequest& request) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy e;
  if (e.h == nullptr) return std::unexpected(failure_of(CURLE_FAILED_INIT, 0, nullptr));
  HttpResponse out;
  Sink sink{&out.body, request.body_limit};
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e.h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto ca = trust_roots()) curl_easy_setopt(e.h, CURLOPT_CAINFO, ca->c_str());
  if (request.max_redirects > 0) {
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(e.h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  for (const auto& h : request.headers) e.headers = curl_slist_append(e.headers, h.c_str());
  // No "Expect: 100-continue" round trip before a blob.
  e.headers = curl_slist_append(e.headers, "Expect:");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  if (request.read_body) {
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  } else {
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, stop_at_body);
  }
  const CURLcode rc = curl_easy_perform(e.h);
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &out.status);
  if (rc == CURLE_WRITE_ERROR && sink.too_large) {
    out.too_large = true;
    out.body.clear();
    return out;
  }
  if (rc == CURLE_WRITE_ERROR && !request.read_body && out.status > 0) return out;
  if (rc != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(e.h, CURLINFO_OS_ERRNO, &os_errno);
    return std::unexpected(failure_of(rc, os_errno, detail));
  }
  return out;
}

}  // namespace hw::session::relay
