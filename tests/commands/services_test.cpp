// The shell's network service commands through the real table: openers with a
// stand-in xdg-open on PATH, the remote-control code, the checks against a loopback
// server, the reachability commands and the Wi-Fi commands without nmcli.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "../support/loopback_http.hpp"
#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "commands/services.hpp"
#include "commands/table.hpp"
#include "i18n.hpp"
#include "server/fernbedienung.hpp"
#include "server/selftest.hpp"

namespace hw::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CannedReply;
using test::LoopbackHttp;
using test::SeenRequest;

// Drives the network service commands the way the shell does: call wraps a name and a JSON payload
// in an Invocation, the Dispatcher finds the command in the real table, and the answer returns
// through a callback to the waiting test. Asynchronous work runs on an io_context served by a
// worker thread. The fixture replaces PATH, the app directory and the language, which belong to
// the whole process, and puts them back or clears them afterwards. Only the remote-control code
// test calls its function directly, with a session source of its own.
class NoApp : public App {
 public:
  void set_window_titles() override {}
};

// The dispatcher is built from table_ and states_, and the states hold an executor of ioc_, so
// these members have to outlive it and the worker thread.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_lang("de");
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() / ("hw-services-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "bin");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The stand-in opener writes each argument on a line of its own.
    const auto opener = dir_ / "bin" / "xdg-open";
    // The script appends, so the arguments of several openers collect in one log. An argument that
    // was split at a blank would show up as two lines.
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log_path().string()
                          << "'\n";
    // Without the execute permission the search through PATH would not run the script.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("HALLWERK_APP_DIR", (dir_ / "app").c_str(), 1);

    table_ = build_table();
    states_.manage(std::make_shared<Runtime>(Runtime{ioc_.get_executor()}));
    // The type is given explicitly because deduction would register the object as NoApp instead of
    // App.
    states_.manage<App>(std::make_shared<NoApp>());
    states_.manage(std::make_shared<server::selftest::ReachabilitySlot>());
    dispatcher_ = std::make_unique<Dispatcher>(table_, states_);
    // The thread starts once the states and the dispatcher exist. The work guard keeps run() from
    // returning while no command is pending.
    worker_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    // A check that is still running is stopped first, while the io_context can still serve it.
    if (auto* slot = states_.find<server::selftest::ReachabilitySlot>()) server::selftest::reachability_stop(*slot);
    work_.reset();
    ioc_.stop();
    // The join comes after stop(), which makes run() return, and before the dispatcher and the
    // states go away.
    worker_.join();
    dispatcher_.reset();
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("HALLWERK_APP_DIR");
    std::filesystem::remove_all(dir_);
    // The remote-control state lives outside the fixture, so an open code or a login would
    // otherwise carry over into the next test.
    server::fernbedienung::fern_beenden();
    i18n::set_lang("de");
  }

  std::filesystem::path log_path() const { return dir_ / "opened"; }
  // What the stand-in opener was given, waiting for the detached child.
  std::vector<std::string> opened(std::size_t expect) {
    std::vector<std::string> out;
    // Polls up to 200 times with 10 ms between, about two seconds. After that it returns what is
    // there, and the caller's comparison reports the shortfall.
    for (int i = 0; i < 200; ++i) {
      // Each round reads the log from the start, so lines from the round before must not be
      // counted twice.
      out.clear();
      std::ifstream in(log_path());
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= expect) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  Answer call(std::string name, std::string payload = "{}") {
    auto p = Payload::json(std::move(payload));
    EXPECT_TRUE(p);
    std::promise<Answer> done;
    // The callback may run on the worker thread, and the promise carries the answer over to the
    // test thread.
    Invocation inv{std::move(name), std::move(*p), "cockpit", [&](Answer a) { done.set_value(std::move(a)); }};
    // A name the table does not know is refused at once and the callback brings no answer, so
    // waiting for one would be pointless.
    if (!dispatcher_->invoke(std::move(inv))) return Answer{false, "unknown command"};
    auto f = done.get_future();
    if (f.wait_for(30s) != std::future_status::ready) return Answer{false, "no answer"};
    return f.get();
  }
  // The message of a rejected call's AppError record.
  static std::string message(const Answer& a) {
    // Parsing without exceptions yields a discarded value for broken JSON. That is no object, so
    // the raw text is returned and still shows up in a failed expectation.
    auto j = json::parse(a.json, nullptr, false);
    return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : a.json;
  }

  std::filesystem::path dir_;
  std::string old_path_;
  Table table_;
  States states_;
  boost::asio::io_context ioc_;
  // Optional, so that TearDown can release the guard before the fixture is destroyed. It is
  // initialised from ioc_ and therefore has to be declared after it.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{ioc_.get_executor()};
  std::thread worker_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(Services, OpenersCheckTheirInputAndPassTheTargetAsOneArgument) {
  struct Case {
    std::string command, payload;
    bool ok;
    std::string error;  // German
  };
  // The openers differ in strictness. link_open takes the scheme in any case but refuses blanks,
  // including a no-break space; mail_compose wants lower-case "mailto:" at the very start yet
  // allows a blank later on; update_open also refuses "%" and "&". The address with shell
  // characters must reach the opener unchanged.
  const std::vector<Case> cases = {
      {"link_open", R"({"url":"MAILTO:a@example.org"})", true, ""},
      {"link_open", R"({"url":"https://example.org/a?b=1&c=2;rm$(id)`x`"})", true, ""},
      {"link_open", R"({"url":"https://example.org/a b"})", false, "https://example.org/a b: kein Web- oder Mail-Link"},
      {"link_open", R"({"url":"https://example.org/\u00a0"})", false,
       "https://example.org/\u00a0: kein Web- oder Mail-Link"},
      {"link_open", R"({"url":"file:///etc/passwd"})", false, "file:///etc/passwd: kein Web- oder Mail-Link"},
      {"mail_compose", R"({"mailto":"mailto:a@example.org?subject=Hallo Welt"})", true, ""},
      {"mail_compose", R"({"mailto":"MAILTO:a@example.org"})", false, "Ungültiger Mail-Link"},
      {"mail_compose", R"({"mailto":" mailto:a@example.org"})", false, "Ungültiger Mail-Link"},
      {"update_open", R"({"url":"https://example.org/download"})", true, ""},
      {"update_open", R"({"url":"https://example.org/a%20b"})", false, "keine Webadresse: https://example.org/a%20b"},
      {"update_open", R"({"url":"https://example.org/?a&b"})", false, "keine Webadresse: https://example.org/?a&b"},
      {"open_homepage", R"({})", true, ""},
      {"open_homepage", R"({"seite":"handbuch"})", true, ""},
      {"open_homepage", R"({"seite":"../etc"})", false, "unbekannte Seite: ../etc"},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    auto a = call(c.command, c.payload);
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.payload << " " << a.json;
    if (!c.ok) {
      EXPECT_EQ(message(a), c.error) << c.payload;
    }
    // The expected argument is the payload's only value, or the homepage when the payload is
    // empty.
    if (c.ok) want.push_back(json::parse(c.payload).empty() ? std::string(kHomepage)
                             : json::parse(c.payload).begin()->get<std::string>());
  }
  // The last accepted case is the one with "seite", whose value is a page name and not the address
  // opened. A new accepted case has to go before it, or this line corrects the wrong entry.
  want[want.size() - 1] = std::string(kHomepage) + "/handbuch";
  auto got = opened(want.size());
  // The openers are detached processes and may write in any order, so both lists are sorted before
  // they are compared.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(Services, OpenerThatCannotStartNamesTheTarget) {
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  // PATH now names a directory that was never created, so no opener is found. Only the start of
  // the message is compared, since the reason after it comes from the system.
  auto link = call("link_open", R"({"url":"https://example.org"})");
  EXPECT_FALSE(link.ok);
  EXPECT_TRUE(message(link).starts_with("https://example.org: ")) << link.json;
  auto mail = call("mail_compose", R"({"mailto":"mailto:a@example.org"})");
  EXPECT_TRUE(message(mail).starts_with("Das E-Mail-Programm konnte nicht geöffnet werden: ")) << mail.json;
}

TEST_F(Services, UploadOpenOpensOnlyStoredReferences) {
  // A stored reference is 64 characters and an extension. The cases below vary the length, the
  // file, the extension and the path one at a time.
  const std::string ref = std::string(64, 'a') + ".pdf";
  std::filesystem::create_directories(dir_ / "app" / "media");
  std::ofstream(dir_ / "app" / "media" / ref) << "%PDF-1.4";
  struct Case {
    std::string ref;
    bool ok;
  };
  const std::vector<Case> cases = {
      {ref, true},
      {std::string(63, 'a') + ".pdf", false},
      {std::string(64, 'b') + ".pdf", false},  // no such file
      {std::string(64, 'a') + ".exe", false},
      {"../" + ref, false},
  };
  for (const auto& c : cases) {
    auto a = call("upload_open", json{{"fileRef", c.ref}}.dump());
    EXPECT_EQ(a.ok, c.ok) << c.ref;
    if (!c.ok) {
      EXPECT_EQ(message(a), "Eintrag nicht gefunden") << c.ref;
    }
  }
  // One logged line ends the wait, and comparing the whole list also shows any rejected reference
  // that was opened by then. The opener gets the full path inside the media directory.
  EXPECT_EQ(opened(1), std::vector<std::string>{(dir_ / "app" / "media" / ref).string()});
}

TEST_F(Services, RemoteControlCodeFollowsTheSessionsMode) {
  std::optional<FernSessionInfo> running;
  // The source captures running by reference, so each assignment below changes what the next call
  // sees; an empty optional is passed on as null.
  FernSessions sessions{[&](const std::function<void(const FernSessionInfo*)>& f) { f(running ? &*running : nullptr); }};
  auto no_lan = [] { return std::optional<std::string>(); };

  auto none = fern_code_neu(sessions, no_lan);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Keine laufende Session");
  i18n::set_lang("en");
  EXPECT_EQ(fern_code_neu(sessions, no_lan).error().message(), "No session running");
  // A request without a session must not leave a code open.
  EXPECT_FALSE(server::fernbedienung::fern_status()["code_offen"].get<bool>());

  // For a local session the address is built from the port and the LAN address found, not from the
  // join address. With no LAN address it falls back to 127.0.0.1.
  running = FernSessionInfo{false, "http://192.168.1.20:8713/j/123456", 8713};
  auto local = fern_code_neu(sessions, no_lan);
  ASSERT_TRUE(local);
  EXPECT_EQ((*local)["weg"], "lokal");
  EXPECT_EQ((*local)["url"], "http://127.0.0.1:8713/fernbedienung");
  // 600000 ms are ten minutes.
  EXPECT_EQ((*local)["gueltig_ms"], 600000);
  EXPECT_EQ((*local)["verfuegbar"], true);
  EXPECT_EQ((*local)["code"].get<std::string>().size(), 6u);
  EXPECT_NE((*local)["qr_svg"].get<std::string>().find("<svg"), std::string::npos);
  auto lan = fern_code_neu(sessions, [] { return std::optional<std::string>("192.168.1.20"); });
  EXPECT_EQ((*lan)["url"], "http://192.168.1.20:8713/fernbedienung");

  // Only the newest of two codes logs in.
  const std::string older = (*local)["code"], newer = (*lan)["code"];
  // Two random codes can turn out equal, and then the older one would rightly be accepted.
  if (older != newer) {
    EXPECT_EQ(server::fernbedienung::login("ip:x", older).outcome, server::fernbedienung::Login::Outcome::refused);
  }
  EXPECT_EQ(server::fernbedienung::login("ip:y", newer).outcome, server::fernbedienung::Login::Outcome::accepted);

  // A relay session keeps its join address and marks it in the fragment: "#k=abc" is extended with
  // "&fb=1", while an address without a fragment gets "#fb=1".
  running = FernSessionInfo{true, "https://relay.example.org/j/123456#k=abc", 0};
  EXPECT_EQ((*fern_code_neu(sessions, no_lan))["url"], "https://relay.example.org/j/123456#k=abc&fb=1");
  running->join_url = "https://relay.example.org/j/123456";
  auto relay = fern_code_neu(sessions, no_lan);
  EXPECT_EQ((*relay)["url"], "https://relay.example.org/j/123456#fb=1");
  EXPECT_EQ((*relay)["weg"], "relay");

  // Through the table: without the session source the frame names the missing state.
  EXPECT_FALSE(call("fern_code_neu").ok);
}

TEST_F(Services, RemoteControlStateCommands) {
  EXPECT_EQ(call("fern_stand", R"({"stand":null})").json, "null");
  // The field may be null but has to be present.
  EXPECT_FALSE(call("fern_stand", "{}").ok);
  EXPECT_EQ(call("fern_stand", R"({"stand":{"session":true,"titel":"Q"}})").json, "null");
  EXPECT_EQ(call("fern_status").json, R"({"angemeldet":false,"code_offen":false,"zuletzt_ms":0})");
  EXPECT_EQ(call("fern_beenden").json, "null");
}

TEST_F(Services, LinkAndRelayChecks) {
  LoopbackHttp server([](const SeenRequest& r) {
    if (r.target == "/moved") return CannedReply{301, "", {{"Location", "/here"}}};
    if (r.target == "/here") return CannedReply{200, "hello"};
    if (r.target == "/relay/healthz") return CannedReply{200, "ok\n"};
    if (r.target == "/relay/selftest/x/status") return CannedReply{200, " seen\r\n"};
    if (r.target == "/old-relay/status") return CannedReply{404, ""};
    if (r.target == "/web") return CannedReply{200, "<html>"};
    return CannedReply{404, "nope"};
  });
  // The blanks around the address are trimmed and the redirect is followed, so the status is that
  // of /here and not 301.
  EXPECT_EQ(call("link_check", json{{"url", "  " + server.base() + "/moved "}}.dump()).json, "200");
  auto missing = call("link_check", json{{"url", server.base() + "/gone"}}.dump());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(message(missing), "Der Server liefert die Datei nicht (HTTP 404)");
  EXPECT_EQ(message(call("link_check", R"({"url":"ftp://example.org"})")), "keine Webadresse");
  EXPECT_EQ(message(call("link_check", R"({"url":"https://example.org/a b"})")), "keine Webadresse");

  // Trailing slashes are cut before "/healthz" is added, and the line break after "ok" does not
  // matter.
  EXPECT_EQ(call("relay_check", json{{"url", server.base() + "/relay///"}}.dump()).json, "null");
  EXPECT_EQ(server.seen().back().target, "/relay/healthz");
  // This asks for /web/healthz, which the server answers with 404.
  EXPECT_EQ(message(call("relay_check", json{{"url", server.base() + "/web"}}.dump())),
            "Unter dieser Adresse antwortet kein HallWerk-Relay");
  EXPECT_EQ(message(call("relay_check", R"({"url":"relay.example.org"})")),
            "Die Relay-Adresse muss mit http:// oder https:// beginnen");
}

TEST_F(Services, ReachabilityCommandsShareTheSlot) {
  LoopbackHttp relay([](const SeenRequest& r) {
    if (r.target.ends_with("/status") && r.target.starts_with("/ok/")) return CannedReply{200, "waiting"};
    if (r.target.ends_with("/status") && r.target.starts_with("/old/")) return CannedReply{404, ""};
    return CannedReply{500, ""};
  });
  // An empty slot reports just two fields; the others appear once a check has been started.
  EXPECT_EQ(call("reachability_status").json, R"({"running":false,"seen":false})");
  auto started = call("reachability_start", json{{"relayUrl", relay.base() + "/ok/"}}.dump());
  ASSERT_TRUE(started.ok) << started.json;
  const auto link = json::parse(started.json);
  EXPECT_TRUE(link["url"].get<std::string>().starts_with(relay.base() + "/ok/selftest/"));
  // Byte for byte the answer as it was written from a parsed value (keys in byte order).
  EXPECT_EQ(call("reachability_status").json,
            (json{{"running", true}, {"seen", false}, {"from", nullptr}, {"url", link["url"]}, {"error", nullptr}}).dump());

  // The second start replaces the running check without a stop in between. This relay answers the
  // status request with 404, which is reported as an error text while the check counts as running.
  i18n::set_lang("en");
  call("reachability_start", json{{"relayUrl", relay.base() + "/old"}}.dump());
  const std::string old = call("reachability_status").json;
  EXPECT_EQ(old, (json{{"running", true},
                       {"seen", false},
                       {"from", nullptr},
                       {"url", json::parse(old)["url"]},
                       {"error", "This relay does not support the reachability check yet"}})
                     .dump());

  EXPECT_EQ(call("reachability_stop").json, "null");
  EXPECT_EQ(call("reachability_status").json, R"({"running":false,"seen":false})");
  // Stopping an empty slot is no error.
  EXPECT_EQ(call("reachability_stop").json, "null");
}

TEST_F(Services, UpdateCheckUsesTheFeedOfTheEnvironment) {
  LoopbackHttp feed([](const SeenRequest& r) {
    if (r.target == "/new.json")
      return CannedReply{200, R"({"version":"1.23.0","url":"https://example.org/dl","news":{"DE":"https://example.org/n"}})"};
    if (r.target == "/same.json") return CannedReply{200, R"({"version":"1.22","url":"https://example.org/dl"})"};
    return CannedReply{404, ""};
  });
  ::setenv("HW_UPDATE_URL", (feed.base() + "/new.json").c_str(), 1);
  // The command takes no arguments, so even an array is accepted as payload. The language key "DE"
  // comes back in lower case, and the missing notes become null.
  EXPECT_EQ(call("update_check", "[1,2]").json,
            R"({"version":"1.23.0","url":"https://example.org/dl","notes":null,"news":{"de":"https://example.org/n"}})");
  ::setenv("HW_UPDATE_URL", (feed.base() + "/same.json").c_str(), 1);
  // The feed address is read anew on each call. Version 1.23.0 was offered as an update, while
  // 1.22 gives null.
  EXPECT_EQ(call("update_check").json, "null");
  i18n::set_lang("en");
  ::setenv("HW_UPDATE_URL", (feed.base() + "/none.json").c_str(), 1);
  // The variable is unset right after this call because TearDown does not clear it.
  auto missing = call("update_check");
  ::unsetenv("HW_UPDATE_URL");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(message(missing), "The server does not deliver the file (HTTP 404)");
}

TEST_F(Services, WifiCommandsWithoutNetworkManager) {
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  // With an empty search path no Wi-Fi tool can be started, and the commands answer with "none" or
  // null instead of failing.
  EXPECT_EQ(call("wifi_ssid").json, R"({"status":"none"})");
  EXPECT_EQ(call("wifi_own_hotspot", "[]").json, "null");
  const auto a = call("wifi_networks", R"({"scan":true})");
  const auto b = call("wifi_networks", R"({"scan":false})");
  EXPECT_TRUE(a.ok);
  // Without the tool, asking for a fresh scan makes no difference to the answer.
  EXPECT_EQ(a.json, b.json);
  EXPECT_FALSE(call("wifi_networks").ok);  // scan is required
  EXPECT_EQ(call("net_adapter_select", R"({"name":null})").json, "null");
  EXPECT_FALSE(call("net_adapter_select", R"({"name":5})").ok);
  // The adapters depend on the machine, so only the opening bracket of the list is checked.
  EXPECT_TRUE(call("net_adapters").json.starts_with("["));
}

}  // namespace
}  // namespace hw::commands
