// The local read API: an HTTP server inside the process that hands evaluation tables to
// holders of the access key. `Dienst` is its whole state, shared by the settings
// commands, the server's handlers and the expiry watcher; the server keeps nothing of
// its own, so it can be stopped and started again at any time. Beast stays in the .cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "api/zugang.hpp"

namespace hw::api {

inline constexpr std::uint16_t kFirstPort = 8716;
inline constexpr std::uint16_t kPortCount = 4;
// While the server runs, its base address stands in this file of the application folder
// (which only the user can read): the MCP bridge sends its key there and nowhere else, not
// to whatever else listens on one of the ports.
inline constexpr std::string_view kAddressFile = "lese-schnittstelle.adresse";

// One-time browser access: a key's 43 characters without "hw_", valid for a minute.
struct EinmalZugang {
  std::string token;
  std::int64_t gueltig_bis = 0;
};

struct Laufend;  // the running server (server.cpp)
struct Waechter;

struct Dienst : std::enable_shared_from_this<Dienst> {
  Dienst(std::filesystem::path dir, Zugang z);
  ~Dienst();

  std::filesystem::path ordner;   // the application data directory
  std::filesystem::path db_pfad;  // ordner / "hallwerk.db"
  // This installation's id and the program's version, for the tables and the index.
  std::function<std::string()> nutzer_id = [] { return std::string(); };
  // The first non-empty id `nutzer_id` gave, kept: an installation's id never changes
  // once written, and asking for it reads a file. Thread-safe.
  std::string installation_id();
  std::string version;
  // Hands an address to the desktop's browser (tests catch it instead).
  std::function<Result<void>(const std::string&)> oeffnen;
  // Tests move the port range and shorten the stop's wait.
  std::uint16_t erster_port = kFirstPort;
  std::chrono::milliseconds stop_wartezeit{3000};
  // Where the server listens with "im_netz": every interface; tests give a loopback address.
  boost::asio::ip::address_v4 netz_adresse = boost::asio::ip::address_v4::any();

  // Every reader copies under the read lock; changes take the write lock.
  mutable std::shared_mutex zugang_mutex;
  Zugang zugang;
  Zugang zugang_kopie() const;

  // Lock order: laufend before fehler. No lock is held across an await.
  std::mutex laufend_mutex;
  std::unique_ptr<Laufend> laufend;
  std::mutex waechter_mutex;
  std::shared_ptr<Waechter> waechter;
  std::atomic<std::uint64_t> abrufe{0};
  std::atomic<std::int64_t> letzter_zugriff{0};
  std::mutex fehler_mutex;
  std::optional<std::string> fehler;
  std::mutex einmal_mutex;
  std::optional<EinmalZugang> einmal;
  std::mutex id_mutex;
  std::string id_kept;

  // The running server's port and binding, if one runs.
  std::optional<std::pair<std::uint16_t, bool>> laufend_port();
  // The same with `laufend_mutex` held by the caller.
  std::optional<std::pair<std::uint16_t, bool>> laufend_port_locked() const;
};

// Brings the server in line with the record: stops it when it must not run, starts it on
// the first free port of the range (on 127.0.0.1, or with "im_netz" on every interface),
// leaves a running one alone when its binding still fits, and arms the expiry watcher. A failed bind is left
// in `fehler`, never returned.
boost::asio::awaitable<void> start_server(std::shared_ptr<Dienst> d);
// Stops a running server: waits at most `stop_wartezeit` for it to end, after which it
// finishes shutting down on its own.
boost::asio::awaitable<void> stop_server(std::shared_ptr<Dienst> d);
// Replaces the watcher by one that stops the server at `expiry` (none: just cancels).
void arm_expiry_watch(const std::shared_ptr<Dienst>& d, const boost::asio::any_io_executor& ex,
                      std::optional<std::int64_t> expiry);

std::string no_port_text();

}  // namespace hw::api
