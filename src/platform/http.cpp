/*
 * Runs one blocking libcurl transfer per call on a fresh handle. request sets the options, on_data
 * gathers the body in a Sink on request's stack, and afterwards curl's result and the Sink's flags
 * together decide between a Response and a NetFailure. failure and io_kind translate curl and
 * errno codes for that. get sits on top and turns error statuses and oversized bodies into
 * failures.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace hw::platform::http {
namespace {

using Kind = i18n::NetFailure::Kind;
using Io = i18n::NetFailure::Io;

// Shared by request and on_data. The flags tell a deliberate stop from a real write error, because
// curl reports both as CURLE_WRITE_ERROR.
struct Sink {
  std::string body;
  std::size_t max = 0;  // 0: no limit
  bool read = true;
  bool stopped = false;   // the body was not wanted
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  if (!s->read) {
    s->stopped = true;
    return 0;  // ends the transfer; the status is known by now
  }
  // With max 10 and 8 bytes held, a chunk of 2 still fits, while one of 3 makes 11 and stops the
  // transfer.
  if (s->max > 0 && s->body.size() + len > s->max) {
    s->too_large = true;
    return 0;  // ends the transfer before more is held
  }
  s->body.append(data, len);
  return len;
}

Io io_kind(long os) {
  switch (os) {
    case ECONNREFUSED: return Io::connection_refused;
    case ECONNRESET: return Io::connection_reset;
    case ECONNABORTED: return Io::connection_aborted;
    case EHOSTUNREACH: return Io::host_unreachable;
    case ENETUNREACH: return Io::network_unreachable;
    case ENETDOWN: return Io::network_down;
    case ETIMEDOUT: return Io::timed_out;
    default: return Io::other;
  }
}

i18n::NetFailure failure(CURLcode code, long os, const char* detail) {
  i18n::NetFailure f;
  f.text = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
  f.os_code = static_cast<int>(os);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: f.kind = Kind::timeout; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: f.kind = Kind::host_not_found; break;
    // A known errno gives the precise cause: ECONNREFUSED becomes io with connection_refused. Any
    // other value, 0 included, stays connect_failed.
    case CURLE_COULDNT_CONNECT:
      f.kind = io_kind(os) == Io::other ? Kind::connect_failed : Kind::io;
      f.io = io_kind(os);
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      f.kind = Kind::io;
      // An errno that io_kind does not know is reported as the connection ending early.
      f.io = io_kind(os) == Io::other ? Io::unexpected_eof : io_kind(os);
      break;
    default: f.kind = Kind::other; break;
  }
  return f;
}

}  // namespace

std::expected<Response, i18n::NetFailure> request(const Request& request) {
  static std::once_flag once;
  // Concurrent first calls wait here until the global setup is done, which has to come before any
  // handle is used.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return std::unexpected(i18n::NetFailure{Kind::other, 0, Io::other, 0, "curl_easy_init"});
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  // No "Expect: 100-continue" round trip before a body.
  std::vector<std::string> lines = request.headers;
  // A name with nothing after the colon makes libcurl leave out the header it would add itself.
  lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    // On failure the old list is still owned by headers and gets freed. On success next is
    // normally the same head as before, so release() must come first: a plain reset(next) would
    // free the list just extended.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return std::unexpected(i18n::NetFailure{Kind::other, 0, Io::other, 0, "curl_slist_append"});
    headers.release();
    headers.reset(next);
  }
  Sink sink;
  sink.max = request.max_body;
  sink.read = request.read_body;
  char detail[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // HEAD needs NOBODY, since a custom method name alone would leave curl waiting for a body.
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    // curl keeps this pointer without copying, so request.body must stay unchanged until the
    // transfer ends. The explicit size allows zero bytes in it.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Keeps libcurl from using signals, which do not go well with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  // Nothing but web addresses, also behind a redirect (no file:, no gopher:).
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(c);
  Response out;
  // Read before rc is judged, because a transfer that on_data ended has a status too.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (rc == CURLE_WRITE_ERROR && sink.too_large) {
    out.too_large = true;
    return out;
  }
  // For a 404 with a body and read_body false, on_data stops the transfer and the caller gets
  // status 404 with an empty body. Without a body on_data is not called and rc is CURLE_OK.
  const bool stopped_on_purpose = rc == CURLE_WRITE_ERROR && sink.stopped && out.status > 0;
  if (rc != CURLE_OK && !stopped_on_purpose) {
    long os = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os);
    return std::unexpected(failure(rc, os, detail));
  }
  out.body = std::move(sink.body);
  return out;
}

std::expected<Response, i18n::NetFailure> get(const Request& req) {
  auto r = request(req);
  if (!r) return r;
  // Tested before the status, so an oversized 404 page is reported as kind `other`.
  if (r->too_large) return std::unexpected(i18n::NetFailure{Kind::other, 0, Io::other, 0, "response larger than allowed"});
  if (r->status >= 400)
    return std::unexpected(i18n::NetFailure{Kind::http_status, static_cast<int>(r->status), Io::other, 0, {}});
  return r;
}

}  // namespace hw::platform::http
