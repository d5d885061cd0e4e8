/*
 * Registers the settings commands of the local read API and holds the field tables that turn their
 * results into JSON. Each command receives the shared api::Dienst and passes its arguments on to
 * the api module. Status and key commands run as coroutines; the two example commands answer
 * directly.
 */
#include "commands/api.hpp"

#include "api/einstellungen.hpp"
#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "json/write.hpp"

namespace hw::json {
HW_JSON_RECORD(api::ApiStatus, "ApiStatus", put("gesperrt", &T::gesperrt), put("aktiv", &T::aktiv),
               put("im_netz", &T::im_netz), put("laeuft", &T::laeuft), put("adressen", &T::adressen),
               put("hat_schluessel", &T::hat_schluessel), put("gueltig_bis", &T::gueltig_bis),
               put("abgelaufen", &T::abgelaufen), put("anonym", &T::anonym), put("nutzer_anonym", &T::nutzer_anonym),
               put("beispiele", &T::beispiele), put("mindestgroesse", &T::mindestgroesse),
               put("rundung", &T::rundung), put("abrufe", &T::abrufe), put("letzter_zugriff", &T::letzter_zugriff),
               put("fehler", &T::fehler));
// The nested status is written as an ApiStatus record, by the table above.
HW_JSON_RECORD(api::NeuerSchluessel, "NeuerSchluessel", put("schluessel", &T::schluessel),
               put("status", &T::status));
}  // namespace hw::json

namespace hw::commands {

template <class T>
using Task = boost::asio::awaitable<T>;

void add_api_commands(Table& t) {
  // The task runs later than the call that spawned it, so the api function gets its own
  // shared_ptr. shared_from_this needs a Dienst already owned by a shared_ptr.
  t.add(async("api_status", {"dienst"},
              [](api::Dienst& d) -> Task<api::ApiStatus> { co_return co_await api::api_status(d.shared_from_this()); }));
  // The keys pair with the lambda's parameters by position; async aborts at registration when
  // their counts differ.
  t.add(async("api_set", {"dienst", "wahl"}, [](api::Dienst& d, api::Wahl wahl) -> Task<Result<api::ApiStatus>> {
    co_return co_await api::api_set(d.shared_from_this(), wahl);
  }));
  t.add(async("api_schluessel_neu", {"dienst", "tage"},
              [](api::Dienst& d, std::int64_t tage) -> Task<Result<api::NeuerSchluessel>> {
                co_return co_await api::api_schluessel_neu(d.shared_from_this(), tage);
              }));
  t.add(async("api_schluessel_widerrufen", {"dienst"}, [](api::Dienst& d) -> Task<Result<api::ApiStatus>> {
    co_return co_await api::api_schluessel_widerrufen(d.shared_from_this());
  }));
  t.add(sync("api_beispiel", {"dienst"}, [](api::Dienst& d) { return api::example_url(d); }));
  t.add(sync("api_probe_oeffnen", {"dienst"}, [](api::Dienst& d) -> Result<void> { return api::open_in_browser(d); }));
}

}  // namespace hw::commands
