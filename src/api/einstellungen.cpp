/*
 * Turns the settings page's actions into changes of the access record `d->zugang` and reports the
 * outcome as an `ApiStatus`. Each change is made under `zugang_mutex`, copied there, and passed to
 * `save_and_start`, which writes the copy, lets `start_server` start, stop or keep the server to
 * match, and then builds the status. The browser view leaves the record alone: it puts a
 * short-lived token in `d.einmal` and opens an address carrying it.
 */
#include "api/einstellungen.hpp"

#include <fmt/format.h>

#include "i18n.hpp"
#include "platform/adapters.hpp"
#include "platform/opener.hpp"

namespace hw::api {
namespace {

boost::asio::awaitable<Result<ApiStatus>> save_and_start(std::shared_ptr<Dienst> d, Zugang copy) {
  if (auto saved = save_zugang(d->ordner, copy); !saved) co_return fail(saved.error());
  // A failed start does not fail the call: `start_server` leaves its text in `d->fehler`, so the
  // caller gets a status with `laeuft` false and `fehler` set.
  co_await start_server(d);
  co_return status(*d);
}

}  // namespace

ApiStatus status(Dienst& d) {
  const Zugang z = d.zugang_kopie();
  ApiStatus s;
  {
    // Held to the end of the block, hence `laufend_port_locked()`: `laufend_port()` would lock the
    // same mutex again.
    std::lock_guard running(d.laufend_mutex);
    if (auto p = d.laufend_port_locked()) {
      s.laeuft = true;
      s.adressen.push_back(fmt::format("http://127.0.0.1:{}/api/v1", p->first));
      if (p->second)
        if (auto ip = platform::pick_lan_ip()) s.adressen.push_back(fmt::format("http://{}:{}/api/v1", *ip, p->first));
    }
    s.abrufe = d.abrufe.load();
    const auto last = d.letzter_zugriff.load();
    // Zero means no access so far and leaves the field empty.
    if (last > 0) s.letzter_zugriff = last;
    s.gesperrt = disabled_by_env();
    std::lock_guard err(d.fehler_mutex);
    s.fehler = d.fehler;
  }
  s.abgelaufen = key_expired(z, unix_now_secs());
  s.aktiv = z.aktiv;
  s.im_netz = z.im_netz;
  s.hat_schluessel = z.hash.has_value();
  s.gueltig_bis = z.gueltig_bis;
  s.anonym = z.anonym;
  s.nutzer_anonym = z.nutzer_anonym;
  s.beispiele = z.beispiele;
  s.mindestgroesse = z.mindestgroesse;
  s.rundung = std::string(rundung_name(z.rundung));
  return s;
}

boost::asio::awaitable<ApiStatus> api_status(std::shared_ptr<Dienst> d) {
  if (!may_run(d->zugang_kopie(), unix_now_secs())) co_await stop_server(d);
  co_return status(*d);
}

boost::asio::awaitable<Result<ApiStatus>> api_set(std::shared_ptr<Dienst> d, Wahl wahl) {
  // Switching off still works under the lockout.
  if (disabled_by_env() && wahl.aktiv)
    co_return fail(invalid_tr("Die Schnittstelle ist auf diesem Rechner gesperrt",
                              "The interface is disabled on this computer"));
  Zugang copy;
  {
    // Must be released before the `co_await` below, since `start_server` locks this mutex itself
    // to read the record.
    std::unique_lock lock(d->zugang_mutex);
    auto& z = d->zugang;
    z.aktiv = wahl.aktiv;
    z.im_netz = wahl.im_netz;
    z.anonym = wahl.anonym;
    z.nutzer_anonym = wahl.nutzer_anonym;
    z.beispiele = wahl.beispiele;
    z.mindestgroesse = wahl.mindestgroesse;
    z.rundung = wahl.rundung;
    copy = z;
  }
  co_return co_await save_and_start(d, std::move(copy));
}

boost::asio::awaitable<Result<NeuerSchluessel>> api_schluessel_neu(std::shared_ptr<Dienst> d, std::int64_t tage) {
  if (tage < 1 || tage > 90)
    co_return fail(invalid_tr("Die Gültigkeit liegt zwischen 1 und 90 Tagen", "The validity is between 1 and 90 days"));
  NeuerSchluessel out;
  out.schluessel = new_key();
  Zugang copy;
  {
    std::unique_lock lock(d->zugang_mutex);
    d->zugang.hash = key_hash_hex(out.schluessel);
    // Seconds since the epoch: 90 days add 90 * 86400 = 7776000.
    d->zugang.gueltig_bis = unix_now_secs() + tage * 86400;
    copy = d->zugang;
  }
  auto s = co_await save_and_start(d, std::move(copy));
  if (!s) co_return fail(s.error());
  out.status = std::move(*s);
  co_return out;
}

boost::asio::awaitable<Result<ApiStatus>> api_schluessel_widerrufen(std::shared_ptr<Dienst> d) {
  Zugang copy;
  {
    std::unique_lock lock(d->zugang_mutex);
    d->zugang.hash.reset();
    d->zugang.gueltig_bis.reset();
    copy = d->zugang;
  }
  co_return co_await save_and_start(d, std::move(copy));
}

std::string example_url(Dienst& d) {
  auto p = d.laufend_port();
  if (!p) return {};
  return fmt::format("http://127.0.0.1:{}/api/v1/antworten?session_id=letzte", p->first);
}

Result<void> open_in_browser(Dienst& d) {
  auto p = d.laufend_port();
  if (!p) return fail(invalid_tr("Die Schnittstelle läuft nicht", "The interface is not running"));
  EinmalZugang e;
  // `substr` throws if the key has fewer than three characters.
  e.token = new_key().substr(3);
  e.gueltig_bis = unix_now_secs() + 60;
  const std::string url =
      fmt::format("http://127.0.0.1:{}/api/v1/antworten?session_id=letzte&probe={}", p->first, e.token);
  {
    // Stored before the address is opened, so the browser's request cannot arrive ahead of its
    // token.
    std::lock_guard lock(d.einmal_mutex);
    d.einmal = std::move(e);
  }
  if (d.oeffnen) return d.oeffnen(url);
  auto r = platform::open_target(url);
  // The error names the program, never the address: it holds the token.
  if (!r) return fail(AppError::invalid(r.error().text));
  return {};
}

}  // namespace hw::api
