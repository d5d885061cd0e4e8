// Wi-Fi information for the connection assistant: the connected network's name and
// this machine's address on it, the visible networks with their signal, and the
// machine's own hotspot. Read-only; nothing on the machine is configured.
//
// On Linux the answers come from NetworkManager's command-line tool (`nmcli -t`,
// run with LC_ALL=C so its words do not change with the user's language). Without
// nmcli, or with NetworkManager not running, every query gives its "unknown"
// answer: no connected network, no networks, no hotspot. The parsers are pure
// functions of nmcli's terse output.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/adapters.hpp"
#include "platform/child.hpp"

namespace hw::platform::wifi {

struct WifiNetwork {
  std::string ssid;
  std::optional<std::uint8_t> signal;  // percent, 0..100
  bool operator==(const WifiNetwork&) const = default;
};

struct OwnHotspot {
  std::string ssid;
  std::string pass;
  bool on = false;
  bool operator==(const OwnHotspot&) const = default;
};

// The answer of wifi_ssid: status "ok" with the network's name (and the address on
// the Wi-Fi adapter when one was found), or "none".
struct SsidStatus {
  std::string status = "none";
  std::string ssid;
  std::optional<std::string> ip;
  bool operator==(const SsidStatus&) const = default;
};

// ---- nmcli's terse output ------------------------------------------------------

// The lines of a text: split at line feeds, a carriage return before one removed.
std::vector<std::string_view> lines(std::string_view text);
// The fields of one terse line: split at colons not escaped by a backslash, with
// "\:" and "\\" unescaped.
std::vector<std::string> terse_fields(std::string_view line);

// `nmcli -t -f DEVICE,TYPE,STATE device`: the first device of type wifi.
std::optional<WlanInterface> parse_wlan_interface(std::string_view out);
// `nmcli -t -f ACTIVE,SSID device wifi list`: the first active network with a name.
SsidStatus parse_ssid_status(std::string_view out);
// `nmcli -t -f SSID,SIGNAL device wifi list`: one entry per access point, in order.
std::vector<WifiNetwork> parse_networks(std::string_view out);

// Drops hidden networks, joins equal names (keeping the highest signal) and sorts by
// network_order.
std::vector<WifiNetwork> merge_networks(std::vector<WifiNetwork> list);
// A known signal first, a higher one first; then the names lower-cased, byte order.
bool network_order(const WifiNetwork& a, const WifiNetwork& b);

// One saved connection of `nmcli -t -f UUID,TYPE,ACTIVE connection show`.
struct Connection {
  std::string uuid;
  std::string type;
  bool active = false;
};
std::vector<Connection> parse_connections(std::string_view out);
// `nmcli -s -t -e no -f 802-11-wireless.mode,802-11-wireless.ssid,
// 802-11-wireless-security.psk connection show uuid <uuid>`: the hotspot when the
// connection is an access point with a name.
std::optional<OwnHotspot> parse_hotspot_lines(std::string_view out, bool active);

// ---- the networks seen lately ----------------------------------------------------

// Networks stay listed for 600 s after their last sighting, with its signal.
class SeenNetworks {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kKeep{600};
  // Prunes, records `scan` (already merged) at `now` and answers every kept network.
  std::vector<WifiNetwork> update(const std::vector<WifiNetwork>& scan, Clock::time_point now);

 private:
  struct Entry {
    WifiNetwork net;
    Clock::time_point seen;
  };
  std::mutex m_;
  std::vector<Entry> entries_;
};

// ---- the queries (each runs nmcli; blocking) ---------------------------------------

// nmcli with `args`, LC_ALL=C and a time limit. A missing nmcli gives empty output;
// any other start failure is the error "nmcli: <system text>".
Result<std::string> run_nmcli(const std::vector<std::string>& args);

std::optional<WlanInterface> wlan_interfaces();
// The first usable IPv4 address of the connected Wi-Fi interface.
std::optional<std::string> wlan_ipv4();
Result<SsidStatus> ssid_query();
std::vector<WifiNetwork> scan_networks();
std::optional<OwnHotspot> hotspot_query();

}  // namespace hw::platform::wifi
