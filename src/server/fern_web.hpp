// The remote-control page and its four routes under /fernbedienung, as the
// participant server's router reaches them. Every route calls one operation of the
// remote-control state; the routes keep nothing of their own. Pure over the
// request's parts, so tests call it without a socket.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/routes.hpp"

namespace hw::server::fern_web {

struct Reply {
  unsigned status = 200;
  std::string content_type;  // empty: no body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The page: one self-contained HTML document (style and script inline).
std::string_view page();

// Answers one of the routes fern_page, fern_login, fern_state or fern_key.
// `content_type` is the request's header, `peer` the client's IP address as text
// (no port). A body that is not a JSON object of the route's record, or one not
// declared as JSON, is refused (400 / 415) before the state is asked.
Reply handle(Route route, std::string_view content_type, std::string_view body, std::string_view peer);

}  // namespace hw::server::fern_web
