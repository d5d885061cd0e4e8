// What the cockpit's settings page does with the read API: its state, switching it on
// and off, issuing and revoking the key, an example address, and the one-time view in
// the browser. The asynchronous ones change the record, save it (outside every lock)
// and bring the server in line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api.hpp"
#include "error.hpp"

namespace hw::api {

struct ApiStatus {
  bool gesperrt = false;
  bool aktiv = false;
  bool im_netz = false;
  bool laeuft = false;
  std::vector<std::string> adressen;
  bool hat_schluessel = false;
  std::optional<std::int64_t> gueltig_bis;
  bool abgelaufen = false;
  bool anonym = true;
  bool nutzer_anonym = false;
  bool beispiele = false;
  bool mindestgroesse = false;
  std::string rundung = "keine";
  std::uint64_t abrufe = 0;
  std::optional<std::int64_t> letzter_zugriff;
  std::optional<std::string> fehler;
};

struct NeuerSchluessel {
  std::string schluessel;  // the only copy handed out
  ApiStatus status;
};

ApiStatus status(Dienst& d);
// Stops a server that must no longer run, then the status. Never starts one.
boost::asio::awaitable<ApiStatus> api_status(std::shared_ptr<Dienst> d);
// `invalid` when switched on while HALLWERK_API_SPERRE forbids it; `io` when the record
// cannot be saved (the change stays in memory, the server is not touched).
boost::asio::awaitable<Result<ApiStatus>> api_set(std::shared_ptr<Dienst> d, Wahl wahl);
// `tage` from 1 to 90; the previous key stops working.
boost::asio::awaitable<Result<NeuerSchluessel>> api_schluessel_neu(std::shared_ptr<Dienst> d, std::int64_t tage);
boost::asio::awaitable<Result<ApiStatus>> api_schluessel_widerrufen(std::shared_ptr<Dienst> d);
// "http://127.0.0.1:<port>/api/v1/antworten?session_id=letzte", empty while stopped.
std::string example_url(Dienst& d);
// Makes the one-time access (replacing an earlier one) and opens the answers of the
// latest session with it. `invalid` while the server does not run.
Result<void> open_in_browser(Dienst& d);

}  // namespace hw::api
