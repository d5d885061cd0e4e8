#include "session/relay/reachability.hpp"

#include "i18n.hpp"
#include "platform/http.hpp"
#include "text/text.hpp"

namespace hw::session::relay {

std::expected<bool, std::string> check_reachability(const std::string& status_url) {
  const std::string no_relay(
      i18n::tr("Unter dieser Adresse antwortet kein HallWerk-Relay", "No HallWerk relay answers at this address"));
  platform::http::Request req;
  req.url = status_url;
  req.timeout = std::chrono::seconds(5);
  req.max_body = 64 * 1024;
  auto res = platform::http::get(req);
  if (!res) {
    const auto& f = res.error();
    if (f.kind != i18n::NetFailure::Kind::http_status) return std::unexpected(i18n::network_error_text(f));
    if (f.status == 404)
      return std::unexpected(std::string(i18n::tr("Dieses Relay kennt die Erreichbarkeitsprüfung noch nicht",
                                                  "This relay does not support the reachability check yet")));
    return std::unexpected(no_relay);
  }
  const std::string_view word = text::trim(res->body);
  if (word == "seen") return true;
  if (word == "waiting") return false;
  return std::unexpected(no_relay);
}

}  // namespace hw::session::relay
