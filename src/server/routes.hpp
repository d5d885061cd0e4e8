// The participant server's route table: which handler a request's method and
// target reach. Pure; the fuzz target drives it directly.
#pragma once

#include <string>
#include <string_view>

namespace hw::server {

enum class Route {
  root,          // GET /
  join_page,     // GET /j/{code}
  meta,          // GET /meta
  asset,         // GET /a/{*path}
  media,         // GET /media/{file_ref}
  ws,            // GET /ws with an upgrade
  fern_page,     // GET /fernbedienung
  fern_login,    // POST /fernbedienung/anmelden
  fern_state,    // POST /fernbedienung/stand
  fern_key,      // POST /fernbedienung/taste
  upload,        // POST /upload/{code}
  not_found,     // no such path: 404
  wrong_method,  // a known path, another method: 405
};

struct Routed {
  Route route = Route::not_found;
  std::string param;  // the path parameter, percent-decoded
  std::string query;  // what follows "?", as sent
  std::string_view allow;  // for wrong_method: the method the path takes
};

Routed route(std::string_view method, std::string_view target);

// %XX (either case) becomes its byte; anything else, a lone % and + included,
// stays as it is.
std::string percent_decode(std::string_view s);

// The value of `key` in a query string ("a=1&code=123456"), percent-decoded;
// empty when absent.
std::string query_value(std::string_view query, std::string_view key);

}  // namespace hw::server
