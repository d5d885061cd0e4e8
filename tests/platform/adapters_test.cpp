// Ranking adapters for the join address, over adapter sets as Linux machines and
// the Windows rules' own examples report them.
#include <gtest/gtest.h>

#include "platform/adapters.hpp"

namespace hw::platform {
namespace {

// Runs fixed adapter lists through the ranking and checks three layers: the score and kind of one
// adapter, the order of a whole list, and the address finally picked. The first table works on
// whole lists with no Wi-Fi information, the second pins exact scores per name and address, and
// the last test adds a pinned adapter name and the JSON form. The helper dereferences the parsed
// address unchecked, so each address in the lists must be valid text.
AdapterAddress a(std::string name, std::string_view ip) { return {std::move(name), *ip_from_text(ip)}; }

TEST(AdaptersTest, RealLinuxSetsPickTheAddressPhonesCanReach) {
  struct Case {
    std::string what;
    std::vector<AdapterAddress> list;
    // Empty when no adapter in the list has a usable address.
    std::optional<std::string> pick;
    // Compared as a whole, so loopback and link-local adapters must be missing here, not just
    // last.
    std::vector<std::string> kinds;  // of rank_adapters, best first, as "name:kind"
  };
  // Ties keep the reported order, which shows in the container row: lxcbr0 is reported after
  // vethab12cd, flannel.1, cali1234 and vnet3 yet ranks before them, so virtual adapters fall into
  // two score groups, each in list order.
  const std::vector<Case> cases = {
      {"laptop on Wi-Fi with docker and libvirt",
       {a("lo", "127.0.0.1"), a("wlp2s0", "192.168.1.23"), a("docker0", "172.17.0.1"), a("br-3f2a91c0d4e1", "172.18.0.1"),
        a("virbr0", "192.168.122.1")},
       "192.168.1.23",
       {"wlp2s0:wlan", "docker0:virtual", "br-3f2a91c0d4e1:virtual", "virbr0:virtual"}},
      {"desktop on a cable with WireGuard and OpenVPN",
       {a("lo", "127.0.0.1"), a("wg0", "10.8.0.1"), a("enp3s0", "10.0.0.5"), a("tun0", "10.9.0.2")},
       "10.0.0.5",
       {"enp3s0:cable", "wg0:tunnel", "tun0:tunnel"}},
      {"laptop sharing its Wi-Fi as a hotspot beside a cable",
       {a("enp0s31f6", "192.168.0.10"), a("wlan0", "10.42.0.1")},
       "10.42.0.1",
       {"wlan0:wlan", "enp0s31f6:cable"}},
      {"container hosts: every bridge and link is virtual",
       {a("lxdbr0", "10.1.1.1"), a("incusbr0", "10.2.2.1"), a("podman0", "10.88.0.1"), a("vethab12cd", "10.3.3.3"),
        a("cni0", "10.244.0.1"), a("flannel.1", "10.244.0.0"), a("cali1234", "10.5.5.5"), a("vnet3", "10.6.6.6"),
        a("lxcbr0", "10.0.3.1"), a("eth0", "192.168.178.20")},
       "192.168.178.20",
       {"eth0:cable", "lxdbr0:virtual", "incusbr0:virtual", "podman0:virtual", "cni0:virtual", "lxcbr0:virtual",
        "vethab12cd:virtual", "flannel.1:virtual", "cali1234:virtual", "vnet3:virtual"}},
      {"single-board computer with cable and Wi-Fi",
       {a("eth0", "192.168.2.40"), a("wlan0", "192.168.2.41")},
       "192.168.2.41",
       {"wlan0:wlan", "eth0:cable"}},
      {"VirtualBox host-only and a USB Wi-Fi stick",
       {a("vboxnet0", "192.168.56.1"), a("wlx00c0ca123456", "172.16.4.9")},
       "172.16.4.9",
       {"wlx00c0ca123456:wlan", "vboxnet0:virtual"}},
      {"only loopback and link-local", {a("lo", "127.0.0.1"), a("enp3s0", "169.254.3.4")}, std::nullopt, {}},
      {"equal scores: the first reported wins",
       {a("enp1s0", "10.0.0.7"), a("enp2s0", "10.0.1.7")},
       "10.0.0.7",
       {"enp1s0:cable", "enp2s0:cable"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_address(c.list, std::nullopt, std::nullopt), c.pick) << c.what;
    std::vector<std::string> kinds;
    const auto ranked = rank_adapters(c.list, std::nullopt);
    for (const auto& n : ranked) kinds.push_back(n.name + ":" + n.kind);
    EXPECT_EQ(kinds, c.kinds) << c.what;
    // front() needs a non-empty ranking. A row that lists kinds must also give a pick, since it is
    // dereferenced here.
    if (!ranked.empty()) {
      EXPECT_TRUE(ranked.front().is_auto) << c.what;
      EXPECT_EQ(ranked.front().ip, *c.pick) << c.what;
      // Together with the check on front(), this means no lower entry carries the automatic mark.
      EXPECT_EQ(std::count_if(ranked.begin(), ranked.end(), [](const NetAdapter& n) { return n.is_auto; }), 1);
    }
  }
}

TEST(AdaptersTest, ScoresFollowTheNameAndAddressRules) {
  // The interface counts for the adapter of the same name: "WLAN" scores 1 when connected and -2
  // when not, while "Wi-Fi 2" beside a connected "WLAN" gets 0 instead of its usual 1.
  const WlanInterface connected{"WLAN", true};
  const WlanInterface away{"WLAN", false};
  struct Case {
    std::string name;
    std::string ip;
    std::optional<WlanInterface> wifi;
    // Empty means the adapter is left out altogether, unlike a negative score, which only ranks it
    // low.
    std::optional<Classified> want;
  };
  const std::vector<Case> cases = {
      {"WLAN", "192.168.1.23", connected, Classified{1, "wlan"}},
      {"Ethernet", "10.0.0.5", connected, Classified{0, "cable"}},
      {"WLAN", "192.168.1.23", away, Classified{-2, "wlan"}},
      {"Wi-Fi 2", "192.168.1.23", std::nullopt, Classified{1, "wlan"}},
      {"Wi-Fi 2", "192.168.1.23", connected, Classified{0, "wlan"}},
      {"LAN-Verbindung* 10", "192.168.137.1", std::nullopt, Classified{6, "hotspot"}},
      {"Ethernet 3", "192.168.137.1", std::nullopt, Classified{6, "cable"}},
      {"vEthernet (WSL)", "172.20.16.1", std::nullopt, Classified{-1, "virtual"}},
      {"VirtualBox Host-Only Network", "10.0.0.2", std::nullopt, Classified{-3, "virtual"}},
      {"anything", "192.168.56.7", std::nullopt, Classified{-3, "virtual"}},
      {"wg0", "10.0.0.2", std::nullopt, Classified{-3, "tunnel"}},
      {"utun3", "10.0.0.2", std::nullopt, Classified{-3, "tunnel"}},
      {"ppp0", "10.0.0.2", std::nullopt, Classified{-3, "tunnel"}},
      {"Tailscale", "100.64.0.2", std::nullopt, Classified{-3, "tunnel"}},
      {"ap", "10.0.0.2", std::nullopt, Classified{0, "other"}},
      {"ap1", "10.0.0.2", std::nullopt, Classified{4, "hotspot"}},
      {"bridge100", "10.0.0.2", std::nullopt, Classified{4, "hotspot"}},
      {"lo", "127.0.0.1", std::nullopt, std::nullopt},
      {"eth0", "169.254.10.20", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_adapter(c.name, *ip_from_text(c.ip), c.wifi), c.want) << c.name << " " << c.ip;
}

TEST(AdaptersTest, APinnedAdapterWinsWhenItHasAUsableAddress) {
  const std::vector<AdapterAddress> list = {a("wlp2s0", "192.168.1.23"), a("docker0", "172.17.0.1"),
                                            a("enp3s0", "169.254.10.20")};
  // The pin beats the ranking: docker0 is virtual and would lose to wlp2s0.
  EXPECT_EQ(pick_address(list, std::nullopt, std::string("docker0")), "172.17.0.1");
  // The pinned adapter exists but has only a link-local address, so the automatic pick applies.
  EXPECT_EQ(pick_address(list, std::nullopt, std::string("enp3s0")), "192.168.1.23");
  // Names are matched exactly; the leading space makes this pin match nothing, which again falls
  // back to the automatic pick.
  EXPECT_EQ(pick_address(list, std::nullopt, std::string(" docker0")), "192.168.1.23");
  EXPECT_EQ(to_json(rank_adapters({a("wlp2s0", "192.168.1.23")}, std::nullopt)),
            R"([{"name":"wlp2s0","ip":"192.168.1.23","kind":"wlan","auto":true}])");
  // The system's own list has no loopback or link-local entry in the ranking.
  for (const auto& n : net_adapters()) EXPECT_FALSE(n.ip.starts_with("127.")) << n.name;
}

}  // namespace
}  // namespace hw::platform
