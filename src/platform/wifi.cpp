/*
 * Answers questions about Wi-Fi by running nmcli and parsing its colon-separated output. Each
 * query calls run_nmcli with a fixed field list, and the matching parser relies on exactly that
 * order of fields, so the two must be changed together. Scans pass through merge_networks into one
 * process-wide SeenNetworks, which keeps networks listed when a single scan misses them. A missing
 * tool or a timeout yields empty text, which the parsers turn into their "nothing found" answers.
 */
#include "platform/wifi.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "text/text.hpp"

namespace hw::platform::wifi {
namespace {

// Applies to each nmcli run, not to a whole query: hotspot_query may make one run for the list and
// 16 for profiles, so it can block for far longer than this.
constexpr std::chrono::milliseconds kNmcliTimeout{10'000};
// Saved Wi-Fi profiles looked at for a hotspot when none is active.
constexpr std::size_t kMaxProfiles = 16;

// A signal value: decimal 0..255 (a leading "+" allowed), over 100 counts as 100.
std::optional<std::uint8_t> signal_value(std::string_view v) {
  // "72 %" becomes 72: trimmed, the percent sign removed, then trimmed again for the space before
  // it.
  v = text::trim(v);
  while (!v.empty() && v.back() == '%') v.remove_suffix(1);
  v = text::trim(v);
  // from_chars takes no leading plus, so it is removed by hand. "+130" gives 100, while "256" and
  // "-5" give none.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  unsigned n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(std::min(n, 100u));
}

// The space matters: "connected (externally)" counts, "connecting (prepare)" and "disconnected" do
// not.
bool connected_state(std::string_view s) { return s == "connected" || s.starts_with("connected "); }

}  // namespace

// The views point into `text`, whose buffer must outlive them. A final line feed adds no empty
// line: "a\n" gives one line, "a\n\n" gives two.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

std::vector<std::string> terse_fields(std::string_view line) {
  // Starting with one empty field keeps back() valid, and even an empty line yields one field.
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Taking both characters at once keeps an escaped colon from splitting: "a\:b:c" gives "a:b"
    // and "c". A backslash before any other character stays as it is.
    if (c == '\\' && i + 1 < line.size() && (line[i + 1] == ':' || line[i + 1] == '\\')) {
      out.back().push_back(line[++i]);
    } else if (c == ':') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

std::optional<WlanInterface> parse_wlan_interface(std::string_view out) {
  for (auto line : lines(out)) {
    auto f = terse_fields(line);
    // The type is compared whole, so a "wifi-p2p" device is passed over. The first match is the
    // answer whether it is connected or not.
    if (f.size() < 3 || f[1] != "wifi" || f[0].empty()) continue;
    return WlanInterface{f[0], connected_state(f[2])};
  }
  return std::nullopt;
}

SsidStatus parse_ssid_status(std::string_view out) {
  for (auto line : lines(out)) {
    auto f = terse_fields(line);
    if (f.size() < 2 || f[0] != "yes") continue;
    // The rest of the line is the name: an unescaped colon in it still belongs to it.
    std::string name = f[1];
    // "yes:Cafe: Nord" is put together again as "Cafe: Nord".
    for (std::size_t i = 2; i < f.size(); ++i) name += ":" + f[i];
    const auto trimmed = text::trim(name);
    if (trimmed.empty()) continue;
    return SsidStatus{"ok", std::string(trimmed), std::nullopt};
  }
  return SsidStatus{};
}

std::vector<WifiNetwork> parse_networks(std::string_view out) {
  std::vector<WifiNetwork> list;
  for (auto line : lines(out)) {
    auto f = terse_fields(line);
    if (f.size() < 2) continue;
    // SSID first, SIGNAL last: a colon the tool left unescaped stays in the name.
    std::string name = f[0];
    // Stops before the last field, which is the signal: "Cafe:Nord:70" gives the name "Cafe:Nord"
    // and 70. Hidden networks stay in the list with an empty name until merge_networks drops them.
    for (std::size_t i = 1; i + 1 < f.size(); ++i) name += ":" + f[i];
    list.push_back({std::string(text::trim(name)), signal_value(f.back())});
  }
  return list;
}

bool network_order(const WifiNetwork& a, const WifiNetwork& b) {
  // Decided first, so that the next line compares only two known signals.
  if (a.signal.has_value() != b.signal.has_value()) return a.signal.has_value();
  if (a.signal && b.signal && *a.signal != *b.signal) return *a.signal > *b.signal;
  return text::to_lower(a.ssid) < text::to_lower(b.ssid);
}

std::vector<WifiNetwork> merge_networks(std::vector<WifiNetwork> list) {
  std::vector<WifiNetwork> out;
  for (auto& n : list) {
    n.ssid = std::string(text::trim(n.ssid));
    if (n.ssid.empty()) continue;
    // Names are compared exactly, so "Office" and "office" remain two networks, although
    // network_order treats them as equal.
    auto it = std::find_if(out.begin(), out.end(), [&](const WifiNetwork& o) { return o.ssid == n.ssid; });
    if (it == out.end()) {
      out.push_back(std::move(n));
    } else if (n.signal && (!it->signal || *n.signal > *it->signal)) {
      it->signal = n.signal;
    }
  }
  // Stable, so names that differ only in case keep their order of arrival when their signals are
  // equal.
  std::stable_sort(out.begin(), out.end(), network_order);
  return out;
}

std::vector<Connection> parse_connections(std::string_view out) {
  std::vector<Connection> list;
  for (auto line : lines(out)) {
    auto f = terse_fields(line);
    if (f.size() < 3 || f[0].empty()) continue;
    list.push_back({f[0], f[1], f[2] == "yes"});
  }
  return list;
}

std::optional<OwnHotspot> parse_hotspot_lines(std::string_view out, bool active) {
  std::optional<std::string> mode, ssid;
  std::string pass;
  for (auto line : lines(out)) {
    // Unescaped key:value lines: the first colon ends the key.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    // For mode and name the first line wins, for the passphrase the last. Only the mode is
    // trimmed, since spaces may belong to a name or a passphrase.
    if (key == "802-11-wireless.mode" && !mode) mode = std::string(text::trim(value));
    if (key == "802-11-wireless.ssid" && !ssid) ssid = std::string(value);
    if (key == "802-11-wireless-security.psk") pass = std::string(value);
  }
  // A mode that was never found also differs from "ap". An access point without a passphrase line
  // is still reported, with an empty `pass`.
  if (mode != "ap" || !ssid || ssid->empty()) return std::nullopt;
  return OwnHotspot{*ssid, pass, active};
}

std::vector<WifiNetwork> SeenNetworks::update(const std::vector<WifiNetwork>& scan, Clock::time_point now) {
  std::lock_guard lock(m_);
  // Pruning comes before recording, and an entry exactly 600 s old is already dropped.
  std::erase_if(entries_, [&](const Entry& e) { return now - e.seen >= kKeep; });
  for (const auto& n : scan) {
    // Entries stay unique by name because `scan` arrives merged; an unmerged scan would let its
    // later duplicates overwrite the signal.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.net.ssid == n.ssid; });
    if (it != entries_.end()) {
      it->net.signal = n.signal;
      it->seen = now;
    } else {
      entries_.push_back({n, now});
    }
  }
  std::vector<WifiNetwork> copy;
  for (const auto& e : entries_) copy.push_back(e.net);
  // Works on a copy, so sorting leaves the stored entries and their times untouched.
  return merge_networks(std::move(copy));
}

Result<std::string> run_nmcli(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"nmcli"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions o;
  o.timeout = kNmcliTimeout;
  o.env = {{"LC_ALL", "C"}};
  auto r = run_child(argv, o);
  if (!r) {
    // No NetworkManager tools on this machine: nothing is known.
    if (r.error().code == ENOENT) return std::string();
    return fail(AppError::invalid("nmcli: " + r.error().text));
  }
  // Output cut short by the time limit is discarded, so that no parser takes part of a list for
  // the whole.
  if (r->timed_out) return std::string();
  return text::make_valid(r->out);
}

std::optional<WlanInterface> wlan_interfaces() {
  auto out = run_nmcli({"-t", "-f", "DEVICE,TYPE,STATE", "device"});
  if (!out) return std::nullopt;
  return parse_wlan_interface(*out);
}

std::optional<std::string> wlan_ipv4() {
  auto iface = wlan_interfaces();
  if (!iface || !iface->connected) return std::nullopt;
  for (const auto& a : list_addresses()) {
    if (a.name != iface->name) continue;
    // The first octet sits in the highest bits. Skipped are loopback (127.x.x.x) and link-local
    // addresses, 0xA9FE being 169.254.
    if ((a.ip >> 24) == 127 || (a.ip >> 16) == 0xA9FE) continue;
    return ip_text(a.ip);
  }
  return std::nullopt;
}

Result<SsidStatus> ssid_query() {
  // "--rescan no" answers from the known list instead of waiting for a new scan.
  auto out = run_nmcli({"-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "--rescan", "no"});
  if (!out) return std::unexpected(out.error());
  SsidStatus s = parse_ssid_status(*out);
  // Costs two nmcli runs when connected. The status stays "ok" even if no address is found.
  if (s.status == "ok") s.ip = wlan_ipv4();
  return s;
}

std::vector<WifiNetwork> scan_networks() {
  // Shared by all callers for the life of the process; its mutex covers concurrent scans.
  static SeenNetworks seen;
  auto out = run_nmcli({"-t", "-f", "SSID,SIGNAL", "device", "wifi", "list"});
  // A failed run counts as an empty scan: update still prunes and returns the networks seen
  // lately.
  auto scan = merge_networks(out ? parse_networks(*out) : std::vector<WifiNetwork>{});
  return seen.update(scan, SeenNetworks::Clock::now());
}

std::optional<OwnHotspot> hotspot_query() {
  auto out = run_nmcli({"-t", "-f", "UUID,TYPE,ACTIVE", "connection", "show"});
  if (!out) return std::nullopt;
  auto list = parse_connections(*out);
  // Filtering and moving active profiles to the front must precede the cut to kMaxProfiles.
  // Otherwise wired profiles would use up places, and an active hotspot standing 18th could be
  // lost.
  std::erase_if(list, [](const Connection& c) { return c.type != "802-11-wireless"; });
  // An active access point is the hotspot that is on; otherwise a saved one is off.
  std::stable_partition(list.begin(), list.end(), [](const Connection& c) { return c.active; });
  if (list.size() > kMaxProfiles) list.resize(kMaxProfiles);
  for (const auto& c : list) {
    // "-s" makes nmcli print the passphrase, and "-e no" turns off the escaping that
    // parse_hotspot_lines does not undo.
    auto fields = run_nmcli({"-s", "-t", "-e", "no", "-f",
                             "802-11-wireless.mode,802-11-wireless.ssid,802-11-wireless-security.psk", "connection",
                             "show", "uuid", c.uuid});
    // A failure to start ends the search, whereas a timeout gives empty text and the next profile
    // is tried.
    if (!fields) return std::nullopt;
    if (auto h = parse_hotspot_lines(*fields, c.active)) return h;
  }
  return std::nullopt;
}

}  // namespace hw::platform::wifi
