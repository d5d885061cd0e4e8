// Wi-Fi information from NetworkManager's terse output: tables of what nmcli -t
// prints (colons in names escaped), and the queries against a stand-in nmcli.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/wifi.hpp"

namespace hw::platform::wifi {
namespace {

using namespace std::chrono_literals;

TEST(WifiTest, TerseFieldsUnescapeColonsAndBackslashes) {
  // Only a bare colon separates fields; an escaped one becomes part of the name.
  EXPECT_EQ(terse_fields(R"(yes:Hörsaal\:Netz)"), (std::vector<std::string>{"yes", "Hörsaal:Netz"}));
  // The two backslashes form one escaped backslash, which leaves the colon after them as a
  // separator. A parser that only looked at the character before the colon would get this wrong.
  EXPECT_EQ(terse_fields(R"(a\\:b)"), (std::vector<std::string>{"a\\", "b"}));
  EXPECT_EQ(terse_fields(":85"), (std::vector<std::string>{"", "85"}));
  // The views point into the text passed in, which must outlive them.
  EXPECT_EQ(lines("a\r\nb\nc"), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(WifiTest, FirstWifiDeviceAndItsState) {
  struct Case {
    std::string what, out;
    std::optional<WlanInterface> iface;
  };
  // The type must be exactly "wifi", so the wifi-p2p companion device does not count. Only the
  // state "connected" gives true; "connecting (getting IP configuration)" starts alike but is not
  // joined yet.
  const std::vector<Case> cases = {
      {"laptop on Wi-Fi",
       "wlp2s0:wifi:connected\nenp0s31f6:ethernet:unavailable\np2p-dev-wlp2s0:wifi-p2p:disconnected\n"
       "lo:loopback:connected (externally)\n",
       WlanInterface{"wlp2s0", true}},
      {"Wi-Fi known but not joined", "enp3s0:ethernet:connected\nwlan0:wifi:disconnected\n", WlanInterface{"wlan0", false}},
      {"radio switched off", "wlp0s20f3:wifi:unavailable\n", WlanInterface{"wlp0s20f3", false}},
      {"still getting an address", "wlan0:wifi:connecting (getting IP configuration)\n", WlanInterface{"wlan0", false}},
      {"desktop without Wi-Fi", "enp3s0:ethernet:connected\nlo:loopback:unmanaged\n", std::nullopt},
      {"NetworkManager not running (nothing on standard output)", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wlan_interface(c.out), c.iface) << c.what;
}

TEST(WifiTest, ConnectedNetworkName) {
  struct Case {
    std::string what, out;
    SsidStatus status;
  };
  // Only the line marked yes names the joined network. A hidden one has an empty name there and
  // gives the same default status as no network at all, and the name of an inactive line must not
  // be taken instead.
  const std::vector<Case> cases = {
      {"a colon in the name", "no:FRITZ!Box 7590 XY\nyes:Hörsaal\\:Netz\nno:eduroam\n", {"ok", "Hörsaal:Netz", std::nullopt}},
      {"blanks around the name are not part of it", "yes: eduroam \n", {"ok", "eduroam", std::nullopt}},
      {"hidden active network, then nothing", "yes:\nno:Gast\n", {}},
      {"no active network", "no:eduroam\nno:Gast\n", {}},
      {"no Wi-Fi at all", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ssid_status(c.out), c.status) << c.what;
}

TEST(WifiTest, VisibleNetworksAreMergedAndOrdered) {
  // One line per access point, as nmcli lists them.
  const std::string out =
      "eduroam:40\n"
      "eduroam:85\n"
      "eduroam:60\n"
      ":72\n"                  // hidden
      "Café\\: Lounge:55\n"
      "Beta:80\n"
      "alpha:80\n"
      "Gast:130\n"
      "Alt:--\n"               // no signal
      "Zebra:\n";
  // The three eduroam lines become one with the strongest signal, 85, and the nameless one is
  // dropped. 130 is cut to 100. Equal signals are ordered by name without regard to case, so alpha
  // precedes Beta although a capital B sorts first bytewise. Networks without a signal come last.
  const std::vector<WifiNetwork> want = {
      {"Gast", 100}, {"eduroam", 85}, {"alpha", 80}, {"Beta", 80}, {"Café: Lounge", 55}, {"Alt", std::nullopt},
      {"Zebra", std::nullopt}};
  EXPECT_EQ(merge_networks(parse_networks(out)), want);
  // Signals as the tool may write them.
  auto one = [](std::string v) { return parse_networks("n:" + v).at(0).signal; };
  EXPECT_EQ(one("+7"), 7);
  EXPECT_EQ(one("42 %"), 42);
  // Not cut to 100 as 130 is above: a number this far out counts as no signal.
  EXPECT_EQ(one("256"), std::nullopt);
  EXPECT_EQ(one("x"), std::nullopt);
}

TEST(WifiTest, NetworksStayListedTenMinutesAfterTheirLastSighting) {
  SeenNetworks seen;
  // Times are passed in, so the test needs no waiting. The start lies an hour after the clock's
  // zero point.
  const auto t0 = SeenNetworks::Clock::time_point{} + 1h;
  seen.update({{"Hörsaal", 70}, {"Gast", 30}}, t0);
  // Five minutes later Gast is missing from the scan: still listed, with its old signal.
  auto later = seen.update({{"Hörsaal", 60}}, t0 + 5min);
  EXPECT_EQ(later, (std::vector<WifiNetwork>{{"Hörsaal", 60}, {"Gast", 30}}));
  // A sighting without a signal replaces the signal too.
  seen.update({{"Hörsaal", std::nullopt}}, t0 + 6min);
  // Ten minutes after its last sighting Gast is gone.
  auto gone = seen.update({}, t0 + 10min);
  // Gast was last seen at t0 and is exactly ten minutes old, which is already too old. Hörsaal was
  // seen at minute 6, so it survives a scan that found nothing.
  EXPECT_EQ(gone, (std::vector<WifiNetwork>{{"Hörsaal", std::nullopt}}));
}

TEST(WifiTest, HotspotProfile) {
  // These lines carry unescaped values, so the value is all that follows the first colon: "Laptop:
  // Hörsaal" and "geheim:42" keep theirs.
  const std::string ap =
      "802-11-wireless.mode:ap\n802-11-wireless.ssid:Laptop: Hörsaal\n802-11-wireless-security.psk:geheim:42\n";
  EXPECT_EQ(parse_hotspot_lines(ap, true), (OwnHotspot{"Laptop: Hörsaal", "geheim:42", true}));
  // An open hotspot has no psk line and gives an empty password, not a failure.
  EXPECT_EQ(parse_hotspot_lines("802-11-wireless.mode:ap\n802-11-wireless.ssid:Offen\n", false),
            (OwnHotspot{"Offen", "", false}));
  EXPECT_EQ(parse_hotspot_lines("802-11-wireless.mode:infrastructure\n802-11-wireless.ssid:eduroam\n", true), std::nullopt);
  // An access point without a name is no usable hotspot, just as a profile in another mode is
  // none.
  EXPECT_EQ(parse_hotspot_lines("802-11-wireless.mode:ap\n802-11-wireless.ssid:\n", true), std::nullopt);
  const auto conns = parse_connections(
      "7d2c1c1e-54a3-4b6c-9d1a-0f2b8e6c5a11:802-11-wireless:no\n"
      "c0ffee00-0000-4000-8000-000000000001:802-3-ethernet:yes\n");
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns[0].type, "802-11-wireless");
  EXPECT_FALSE(conns[0].active);
  EXPECT_TRUE(conns[1].active);
}

// A stand-in nmcli first on PATH; it logs its environment and arguments.
class FakeNmcli : public ::testing::Test {
 protected:
  // The process number keeps test processes running side by side out of each other's folder. PATH
  // is copied because the pointer from getenv may not survive the later setenv.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("hw-nmcli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  // Runs after a failed ASSERT too, so no later test is left with the altered PATH.
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  // Writes a script that first logs LC_ALL and its arguments as one line and then runs the given
  // body. The stream is closed at the end of its statement, before the file is made executable and
  // run. The old PATH stays behind the folder, so other programs are still found.
  void install(const std::string& body) {
    const auto p = dir_ / "nmcli";
    std::ofstream(p) << "#!/bin/sh\necho \"$LC_ALL|$*\" >> '" << (dir_ / "log").string() << "'\n" << body;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  std::string log() {
    std::ifstream in(dir_ / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
  std::string old_path_;
};

TEST_F(FakeNmcli, QueriesAskNmcliInTheCLocale) {
  // The first matching pattern answers; any other call prints nothing and exits with 0. The
  // shell's printf turns the doubled backslash into one, so the parser receives the colon escaped
  // as nmcli would write it.
  install(R"(case "$*" in
  *"DEVICE,TYPE,STATE device"*) printf 'hw-test-wl0:wifi:connected\n' ;;
  *"ACTIVE,SSID"*) printf 'no:Gast\nyes:Hörsaal\\:Netz\n' ;;
  *"SSID,SIGNAL"*) printf 'eduroam:40\neduroam:85\n:60\n' ;;
  *"UUID,TYPE,ACTIVE connection show"*) printf 'u-home:802-11-wireless:no\nu-spot:802-11-wireless:yes\nu-eth:802-3-ethernet:yes\n' ;;
  *"uuid u-spot"*) printf '802-11-wireless.mode:ap\n802-11-wireless.ssid:Laptop\n802-11-wireless-security.psk:pa:ss\n' ;;
  *"uuid u-home"*) printf '802-11-wireless.mode:infrastructure\n802-11-wireless.ssid:Home\n' ;;
esac
)");
  auto s = ssid_query();
  ASSERT_TRUE(s);
  // The interface has no address on this machine: the name without "ip".
  EXPECT_EQ(*s, (SsidStatus{"ok", "Hörsaal:Netz", std::nullopt}));
  EXPECT_EQ(wlan_interfaces(), (WlanInterface{"hw-test-wl0", true}));
  auto nets = scan_networks();
  // Searched for instead of comparing the whole list, so further entries would do no harm. The
  // value 85 shows that the two eduroam lines were merged.
  EXPECT_NE(std::find(nets.begin(), nets.end(), WifiNetwork{"eduroam", 85}), nets.end());
  // The active access point is asked first and answers.
  EXPECT_EQ(hotspot_query(), (OwnHotspot{"Laptop", "pa:ss", true}));
  // Kept in a variable because the views from lines() below point into it.
  const std::string l = log();
  // "-e no" switches escaping off for this query, which is why the password "pa:ss" can be read as
  // it stands.
  EXPECT_NE(l.find("C|-s -t -e no -f 802-11-wireless.mode,802-11-wireless.ssid,802-11-wireless-security.psk connection "
                   "show uuid u-spot"),
            std::string::npos)
      << l;
  // Only Wi-Fi profiles are asked for details. u-home is one, listed first, yet it is not asked
  // either, since the active u-spot has already given the answer.
  EXPECT_EQ(l.find("uuid u-eth"), std::string::npos);
  EXPECT_EQ(l.find("uuid u-home"), std::string::npos);
  for (auto line : lines(l))
    if (!line.empty()) {
      EXPECT_TRUE(line.starts_with("C|")) << line;
    }
}

TEST_F(FakeNmcli, WithoutNmcliEverythingIsUnknown) {
  ::setenv("PATH", dir_.string().c_str(), 1);  // an empty folder: no nmcli anywhere
  auto s = ssid_query();
  ASSERT_TRUE(s);
  // A missing nmcli is a normal state and no error: the query succeeds with the status "none".
  EXPECT_EQ(s->status, "none");
  EXPECT_EQ(wlan_interfaces(), std::nullopt);
  EXPECT_EQ(wlan_ipv4(), std::nullopt);
  EXPECT_EQ(hotspot_query(), std::nullopt);
}

TEST_F(FakeNmcli, NetworkManagerNotRunning) {
  // Here nmcli runs but fails, with its message on standard error and nothing to parse. That
  // counts the same as no Wi-Fi.
  install("echo 'Error: NetworkManager is not running.' >&2\nexit 8\n");
  auto s = ssid_query();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "none");
  EXPECT_EQ(hotspot_query(), std::nullopt);
}

TEST_F(FakeNmcli, NmcliThatCannotRunIsAnError) {
  install("");
  // Replaces all permissions, so the file exists but cannot be started. Unlike a missing nmcli,
  // this is reported as an error that begins with the program's name.
  std::filesystem::permissions(dir_ / "nmcli", std::filesystem::perms::owner_read);  // not executable
  auto s = ssid_query();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("nmcli: ")) << s.error().message();
}

}  // namespace
}  // namespace hw::platform::wifi
