/*
 * Finds the address that other devices on the network can most likely reach. list_addresses() asks
 * the system, classify_adapter() gives each address a kind and a score from its name, its number
 * and the Wi-Fi report, and pick_address() and rank_adapters() choose or sort by that score. The
 * one piece of shared state is the pinned adapter name, guarded by a mutex; it steers
 * pick_lan_ip() but not the ranking.
 */
#include "platform/adapters.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "platform/wifi.hpp"
#include "text/text.hpp"

namespace hw::platform {
namespace {

// Changes A to Z alone and independently of the locale, so the bytes of other UTF-8 characters in
// an adapter name stay intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.starts_with(w); });
}

// Compares the leading bytes: 0xA9 is 169 and 0xFE is 254, so a shift by 16 leaves exactly the
// 169.254 prefix.
bool usable(std::uint32_t ip) { return (ip >> 24) != 127 && (ip >> 16) != 0xA9FE; }

// `name` may be read or changed only while `m` is held; none means the automatic choice.
struct Pin {
  std::mutex m;
  std::optional<std::string> name;
};
Pin& pin() {
  static Pin p;
  return p;
}

}  // namespace

std::string ip_text(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

std::optional<std::uint32_t> ip_from_text(std::string_view text) {
  in_addr a{};
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::optional<Classified> classify_adapter(std::string_view name, std::uint32_t ip,
                                           const std::optional<WlanInterface>& wifi) {
  if (!usable(ip)) return std::nullopt;
  const std::string lower = ascii_lower(name);
  // "ap0" matches, "ap" alone and "apple" do not.
  const bool ap_digits = name.size() > 2 && name.starts_with("ap") &&
                         std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool hotspot = ap_digits || name.starts_with("bridge") || ip == 0xC0A88901;  // 192.168.137.1
  std::int32_t score = (hotspot ? 4 : 0) + ((ip & 255) == 1 ? 2 : 0);
  // Linux names its Wi-Fi adapters wl*: wlan0, wlp2s0, wlx<mac>.
  const bool wifi_word = contains_any(lower, {"wlan", "wi-fi", "wifi"}) || lower.starts_with("wl");
  const bool reported = wifi && wifi->name == name;
  std::string kind;
  // Without a report the name alone earns the point; with one, the adapter must be the reported
  // one and connected.
  if ((!wifi && wifi_word) || (reported && wifi->connected)) {
    kind = "wlan";
    score += 1;
  } else if (reported) {
    kind = "wlan";
    // A disconnected Wi-Fi adapter falls below a plain cable, which stays at 0.
    score -= 2;
  } else if (wifi_word) {
    kind = "wlan";
  } else if (lower.find("ethernet") != std::string::npos || lower.starts_with("eth") ||
             (lower.starts_with("en") && !hotspot)) {
    kind = "cable";
  } else if (hotspot) {
    kind = "hotspot";
  } else {
    kind = "other";
  }
  // Linux bridges and container links besides the virtual switches' names.
  const bool is_virtual = contains_any(lower, {"vethernet", "virtualbox", "vmware", "hyper-v", "vmnet", "vboxnet", "docker"}) ||
                          starts_with_any(lower, {"virbr", "br-", "lxcbr", "lxdbr", "incusbr", "podman", "cni", "veth",
                                                  "vnet", "flannel", "cali"}) ||
                          (ip >> 8) == 0xC0A838;  // 192.168.56.x
  // Points from above are kept and the kind is overwritten. Being virtual and a tunnel costs 3
  // once, not twice, because of the else branch.
  if (is_virtual) {
    kind = "virtual";
    score -= 3;
  } else if (starts_with_any(lower, {"utun", "tun", "tap", "ppp", "wg"}) ||
             contains_any(lower, {"vpn", "wireguard", "tailscale", "zerotier", "anyconnect", "tap-windows"})) {
    kind = "tunnel";
    score -= 3;
  }
  return Classified{score, kind};
}

std::optional<std::string> pick_address(const std::vector<AdapterAddress>& list,
                                        const std::optional<WlanInterface>& wifi,
                                        const std::optional<std::string>& pinned) {
  // A pinned adapter that is gone or has no usable address falls through to the automatic choice.
  if (pinned)
    for (const auto& a : list)
      if (a.name == *pinned && usable(a.ip)) return ip_text(a.ip);
  const AdapterAddress* best = nullptr;
  std::int32_t best_score = 0;
  for (const auto& a : list) {
    auto c = classify_adapter(a.name, a.ip, wifi);
    if (!c) continue;
    // The null test is needed because scores can be negative: a lone adapter at -3 would never
    // beat the initial 0.
    if (best == nullptr || c->score > best_score) {
      best = &a;
      best_score = c->score;
    }
  }
  if (best == nullptr) return std::nullopt;
  return ip_text(best->ip);
}

std::vector<NetAdapter> rank_adapters(const std::vector<AdapterAddress>& list, const std::optional<WlanInterface>& wifi) {
  std::vector<std::pair<std::int32_t, NetAdapter>> scored;
  for (const auto& a : list)
    if (auto c = classify_adapter(a.name, a.ip, wifi)) scored.push_back({c->score, {a.name, ip_text(a.ip), c->kind, false}});
  // Stability keeps the system's order among equals, so the first entry is the one pick_address()
  // takes when nothing is pinned.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<NetAdapter> out;
  for (auto& [s, n] : scored) out.push_back(std::move(n));
  if (!out.empty()) out.front().is_auto = true;
  return out;
}

std::vector<AdapterAddress> list_addresses() {
  std::vector<AdapterAddress> out;
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return out;
  for (ifaddrs* i = head; i != nullptr; i = i->ifa_next) {
    // Entries can come without an address. There is one entry per address, so an adapter with two
    // IPv4 addresses appears twice.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    // The name is copied into a std::string here, since the list that holds it is freed below.
    out.push_back({i->ifa_name, ntohl(sin->sin_addr.s_addr)});
  }
  ::freeifaddrs(head);
  return out;
}

// The Wi-Fi report tells a disconnected Wi-Fi adapter apart; without NetworkManager
// the adapters' names alone do.
std::optional<std::string> pick_lan_ip() {
  std::optional<std::string> pinned;
  {
    // The name is copied under the lock, which is released before the slower system queries run.
    std::lock_guard lock(pin().m);
    pinned = pin().name;
  }
  return pick_address(list_addresses(), wifi::wlan_interfaces(), pinned);
}

std::vector<NetAdapter> net_adapters() { return rank_adapters(list_addresses(), wifi::wlan_interfaces()); }

void net_adapter_select(const std::optional<std::string>& name) {
  std::optional<std::string> next;
  if (name && !text::is_blank(*name)) next = *name;
  // The new name is built before locking, and the swapped-out one is destroyed after the lock is
  // released. The name is not checked against the present adapters.
  std::lock_guard lock(pin().m);
  pin().name.swap(next);
}

std::string to_json(const std::vector<NetAdapter>& list) {
  // ordered_json keeps the order of insertion; plain nlohmann::json would sort the keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& a : list) out.push_back({{"name", a.name}, {"ip", a.ip}, {"kind", a.kind}, {"auto", a.is_auto}});
  return json::dump(out);
}

}  // namespace hw::platform
