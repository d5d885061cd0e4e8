// The machine's network adapters and the join address: which IPv4 address the
// audience's devices can most likely reach. The ranking is a pure function over
// a list of adapter addresses; only the listing asks the system (getifaddrs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hw::platform {

// One IPv4 address of one adapter, in the order the system reports them.
struct AdapterAddress {
  std::string name;
  std::uint32_t ip = 0;  // host byte order: 192.168.1.23 is 0xC0A80117
};

// The system's Wi-Fi interface as far as it is known.
struct WlanInterface {
  std::string name;
  bool connected = false;
  bool operator==(const WlanInterface&) const = default;
};

struct Classified {
  std::int32_t score = 0;
  std::string kind;  // "wlan", "cable", "hotspot", "other", "virtual", "tunnel"
  bool operator==(const Classified&) const = default;
};

struct NetAdapter {
  std::string name;
  std::string ip;
  std::string kind;
  bool is_auto = false;
  bool operator==(const NetAdapter&) const = default;
};

std::string ip_text(std::uint32_t ip);
std::optional<std::uint32_t> ip_from_text(std::string_view text);

// None for loopback (127.x) and link-local (169.254.x) addresses.
std::optional<Classified> classify_adapter(std::string_view name, std::uint32_t ip,
                                           const std::optional<WlanInterface>& wifi);

// The automatic choice over `list`: the highest score, the first of equals; or
// the pinned adapter's first usable address when `pinned` names one.
std::optional<std::string> pick_address(const std::vector<AdapterAddress>& list,
                                        const std::optional<WlanInterface>& wifi,
                                        const std::optional<std::string>& pinned);

// The counted adapters, best first (stable among equals), the first marked auto.
std::vector<NetAdapter> rank_adapters(const std::vector<AdapterAddress>& list, const std::optional<WlanInterface>& wifi);

// The system's IPv4 addresses (getifaddrs); empty when the query fails.
std::vector<AdapterAddress> list_addresses();

// The join address of this machine now, or none; honours the pinned adapter.
std::optional<std::string> pick_lan_ip();
std::vector<NetAdapter> net_adapters();
// Pins an adapter by name; none, empty or white space only: automatic again.
void net_adapter_select(const std::optional<std::string>& name);

// {"name", "ip", "kind", "auto"} in this order.
std::string to_json(const std::vector<NetAdapter>& list);

}  // namespace hw::platform
