/*
 * Asks a relay two questions over HTTP: whether it is there, and whether it has seen the test
 * visit. Both go through probe, which folds an oversized body into the network failures, so the
 * callers handle one error path before they look at status and body.
 */
#include "session/relay/reachability.hpp"

#include "i18n.hpp"
#include "session/relay/http.hpp"
#include "text/text.hpp"

namespace hw::session::relay {
namespace {

std::string no_relay() {
  return std::string(
      i18n::tr("Unter dieser Adresse antwortet kein HallWerk-Relay", "No HallWerk relay answers at this address"));
}

std::expected<HttpResponse, i18n::NetFailure> probe(const std::string& url, std::chrono::milliseconds limit,
                                                    long redirects) {
  HttpRequest req;
  req.url = url;
  req.timeout = limit;
  req.max_body = 64 * 1024;
  req.max_redirects = redirects;
  auto res = http_request(std::move(req));
  // A body past the limit is one that cannot be read: a network failure.
  if (res && res->too_large)
    return std::unexpected(i18n::NetFailure{i18n::NetFailure::Kind::other, 0, i18n::NetFailure::Io::other, 0,
                                            "response larger than allowed"});
  return res;
}

}  // namespace

std::optional<std::string> relay_probe(const std::string& base) {
  auto res = probe(base + "/healthz", std::chrono::seconds(8), 0);
  if (!res) return i18n::network_error_text(res.error());
  if (res->status >= 400 || text::trim(res->body) != "ok") return no_relay();
  return std::nullopt;
}

Result<bool> check_reachability(const std::string& status_url) {
  auto res = probe(status_url, std::chrono::seconds(5), 10);
  if (!res) return fail(AppError::invalid(i18n::network_error_text(res.error())));
  if (res->status == 404)
    return fail(invalid_tr("Dieses Relay kennt die Erreichbarkeitsprüfung noch nicht",
                           "This relay does not support the reachability check yet"));
  if (res->status >= 400) return fail(AppError::invalid(no_relay()));
  const std::string_view word = text::trim(res->body);
  if (word == "seen") return true;
  if (word == "waiting") return false;
  // A body other than the two known words counts as no relay, even with a status below 400.
  return fail(AppError::invalid(no_relay()));
}

}  // namespace hw::session::relay
