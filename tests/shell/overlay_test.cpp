// The overlay's commands and the window commands against a recording window host.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "shell/overlay.hpp"
#include "shell/window_commands.hpp"

namespace hw::shell {
namespace {

// Windows that exist by label and a log of what was done to them.
class FakeHost : public WindowHost {
 public:
  // The transparent comparator lets contains() and find() take a string_view label without
  // building a string. "cockpit2" is not in the starting set, so the first call that wants a
  // second window has to open it.
  std::set<std::string, std::less<>> windows{"cockpit", "beamer", "overlay"};
  // A label that was never shown or hidden has no entry. Reading it with operator[] adds one with
  // false, so an untouched window counts as hidden.
  std::map<std::string, bool, std::less<>> shown;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> events;
  // This monitor lies directly right of the primary one, so its x offset of 1920 shows in the
  // logged geometry and tells the two apart. monitor_of() answers it for whatever label is asked,
  // and a test resets it to reach the fallback.
  std::optional<Monitor> beamer_monitor = Monitor{1920, 0, 1920, 1080, 1.0};
  bool grab_fails = false;
  bool grabbed = false;

  bool has_window(std::string_view l) override { return windows.contains(l); }
  Result<void> show(std::string_view l) override { return set(l, true); }
  Result<void> hide(std::string_view l) override { return set(l, false); }
  Result<void> focus(std::string_view l) override {
    log.push_back(fmt("focus", l));
    return {};
  }
  bool is_visible(std::string_view l) override { return shown[std::string(l)]; }
  std::vector<WindowDef> opened;
  Result<void> open_window(const WindowDef& def) override {
    windows.insert(def.label);
    opened.push_back(def);
    return {};
  }
  void destroy(std::string_view l) override {
    // The entry is looked up first because erasing by key takes no string_view before C++23.
    windows.erase(windows.find(l));
    log.push_back(fmt("destroy", l));
  }
  void restore(std::string_view l) override { log.push_back(fmt("restore", l)); }
  std::vector<std::string> labels() override { return {windows.begin(), windows.end()}; }
  std::string title(std::string_view) override { return ""; }
  std::pair<double, double> inner_size(std::string_view) override { return {0, 0}; }
  void set_title(std::string_view, std::string) override {}
  void set_geometry(std::string_view l, int x, int y, int w, int h) override {
    // Position comes before size, so an entry reads "geometry overlay 24,24 380x156". The tests
    // compare these strings whole, which makes the format part of their expectations.
    log.push_back(fmt("geometry", l) + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                  "x" + std::to_string(h));
  }
  void set_skip_taskbar(std::string_view l, bool) override { log.push_back(fmt("skip-taskbar", l)); }
  void set_keep_above(std::string_view l, bool) override { log.push_back(fmt("above", l)); }
  void set_click_through(std::string_view) override {}
  std::optional<Monitor> monitor_of(std::string_view) override { return beamer_monitor; }
  std::optional<Monitor> primary_monitor() override { return Monitor{0, 0, 1920, 1080, 1.0}; }
  Result<void> print(std::string_view) override { return {}; }
  bool eval(std::string_view, std::string) override { return true; }
  void emit(std::string_view e, std::string_view p) override { events.emplace_back(e, p); }
  // The target label is dropped and the event lands in the same list as a broadcast. The tests
  // therefore check names, payloads and order, but not who was addressed.
  void emit_to(std::string_view, std::string_view e, std::string_view p) override { events.emplace_back(e, p); }
  std::optional<std::string> file_dialog(bool, std::string_view) override { return std::nullopt; }
  void message_box(const std::string&) override {}
  Result<void> register_shortcut() override {
    // The refusal leaves grabbed as it was, so shortcut_registered() goes on answering false after
    // a failed first attempt.
    if (grab_fails) return fail(AppError::invalid("BadAccess"));
    grabbed = true;
    return {};
  }
  void unregister_shortcut() override { grabbed = false; }
  bool shortcut_registered() override { return grabbed; }
  bool has_display() override { return display; }
  bool display = true;

 private:
  static std::string fmt(const char* what, std::string_view l) { return std::string(what) + " " + std::string(l); }
  Result<void> set(std::string_view l, bool v) {
    // An unknown label fails before shown or log is touched, so a log entry for show or hide means
    // that the window existed at that moment.
    if (!has_window(l)) return fail(AppError::invalid("window not found"));
    shown[std::string(l)] = v;
    log.push_back(fmt(v ? "show" : "hide", l));
    return {};
  }
};

// The first callable answers whether a session runs, the second whether it has two ways. The flag
// is captured by value because the callables are used after this function has returned.
SessionQuery running(bool zwei_wege = false) {
  return SessionQuery{[] { return true; }, [zwei_wege] { return zwei_wege; }};
}

class OverlayCommands : public ::testing::Test {
 protected:
  // The messages compared below are German, and the language is a setting outside the fixture, so
  // it is set anew before each test.
  void SetUp() override { i18n::set_lang("de"); }
  // GoogleTest builds a new fixture for every test, so windows, log, events and the overlay's
  // state start fresh each time.
  FakeHost host;
  Overlay ov;
};

TEST_F(OverlayCommands, OnlyDuringASession) {
  SessionQuery none{[] { return false; }, [] { return false; }};
  // The arguments are valid values here, so the refusal comes from the session query alone. The
  // status read further down still shows the corner "unten-rechts", not the "oben-links" passed
  // here: a refused activation stores nothing.
  EXPECT_EQ(overlay_aktivieren(host, none, ov, "oben-links", "haupt", 80, "oben-mitte").error().message(),
            "Keine laufende Session");
  for (auto r : {overlay_weiter(host, ov), overlay_setzen(host, ov, Modus::gross)})
    EXPECT_EQ(r.error().message(), "Das Overlay gibt es nur während einer Session.");
  EXPECT_EQ(overlay_stand(ov),
            R"({"modus":"aus","aktiv":false,"ecke":"unten-rechts","bildschirm":"beamer","grossAnteil":60,"grossLage":"unten-mitte"})");
  EXPECT_TRUE(host.events.empty());
}

TEST_F(OverlayCommands, CycleLaysOutOnTheBeamersMonitorAndAnnounces) {
  auto q = running(true);
  // None of these four settings is an accepted value, so the defaults apply: bottom right, the
  // beamer's screen, 60 percent, bottom centre. Activation answers mode "aus"; the first step of
  // the cycle is what shows the window.
  EXPECT_EQ(overlay_aktivieren(host, q, ov, "mitte", "Beamer", 75, ""), R"({"modus":"aus","kuerzel":true,"anzeige":true})");
  EXPECT_TRUE(host.grabbed);
  EXPECT_EQ(overlay_weiter(host, ov), Modus::klein);
  EXPECT_EQ(overlay_weiter(host, ov), Modus::gross);
  EXPECT_EQ(overlay_weiter(host, ov), Modus::aus);
  // Two ways make the small window 500 wide: x = 1920 + 1920 - 500 - 24 = 3316 and y = 1080 - 156
  // - 24 = 900. Large takes 60 percent of 1920, so 1152, centred at 1920 + (1920 - 1152) / 2 =
  // 2304. Each mode sets the geometry before showing the window, and the taskbar and keep-above
  // hints follow after the show.
  EXPECT_EQ(host.log, (std::vector<std::string>{"geometry overlay 3316,900 500x156", "show overlay", "skip-taskbar overlay",
                                                "above overlay", "geometry overlay 2304,394 1152x662", "show overlay",
                                                "skip-taskbar overlay", "above overlay", "hide overlay"}));
  std::vector<std::pair<std::string, std::string>> want{
      {"overlay://modus", "\"klein\""}, {"overlay://modus", "\"gross\""}, {"overlay://modus", "\"aus\""}};
  EXPECT_EQ(host.events, want);

  // Without the beamer's monitor the primary one serves; without any, the mode is only
  // stored and announced.
  host.log.clear();
  host.beamer_monitor.reset();
  EXPECT_EQ(overlay_setzen(host, ov, Modus::klein), Modus::klein);
  // The same small window, now measured from the primary monitor's origin at 0: 1920 - 500 - 24 =
  // 1396.
  EXPECT_EQ(host.log.front(), "geometry overlay 1396,900 500x156");

  // The session ends: disarmed, hidden, the shortcut released, the pages told.
  ov.deactivate(host);
  EXPECT_FALSE(host.grabbed);
  EXPECT_EQ(host.events.back(), (std::pair<std::string, std::string>{"overlay://modus", "\"aus\""}));
  EXPECT_FALSE(host.shown["overlay"]);
  // Stepping after the end fails instead of starting the cycle again, because deactivate()
  // disarmed the overlay.
  EXPECT_FALSE(overlay_weiter(host, ov));
  EXPECT_EQ(nlohmann::json::parse(overlay_stand(ov))["aktiv"], false);
}

TEST_F(OverlayCommands, AFailedGrabIsToldNotFatal) {
  host.grab_fails = true;
  auto q = running();
  // The capture has to start before the activation, since the note on the failed grab is written
  // during that call.
  testing::internal::CaptureStderr();
  auto r = overlay_aktivieren(host, q, ov, "oben-links", "haupt", 100, "oben-links");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Overlay-Kürzel nicht angemeldet: BadAccess\n");
  EXPECT_EQ(r, R"({"modus":"aus","kuerzel":false,"anzeige":true})");
  EXPECT_EQ(overlay_weiter(host, ov), Modus::klein);  // the page still drives it
  // "haupt" selects the primary monitor at 0,0, so only the margin of 24 remains; on the beamer's
  // monitor x would be 1944. Without two ways the width is 380.
  EXPECT_EQ(host.log.front(), "geometry overlay 24,24 380x156");

  // The overlay is still armed, so the next step gets past the session check and fails on the
  // window itself.
  host.windows.erase("overlay");
  EXPECT_EQ(overlay_weiter(host, ov).error().message(), "Overlay-Fenster nicht gefunden");
}

// Without a display nothing is grabbed and nothing is said to be taken: the answer
// names the true reason.
TEST_F(OverlayCommands, WithoutADisplayNoGrabIsTriedNorReportedAsTaken) {
  host.display = false;
  auto q = running();
  testing::internal::CaptureStderr();
  EXPECT_EQ(overlay_aktivieren(host, q, ov, "oben-links", "haupt", 100, "oben-links"),
            R"({"modus":"aus","kuerzel":false,"anzeige":false})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(host.grabbed);
}

TEST_F(OverlayCommands, BeamerVisibility) {
  EXPECT_TRUE(beamer_set_visible(host, true));
  EXPECT_TRUE(host.shown["beamer"]);
  EXPECT_EQ(host.log.back(), "focus beamer");
  // A close request hides the window. shown can only turn false again through hide(), and the
  // pages hear "false" just as they do for an ordinary hide.
  beamer_close_requested(host);
  EXPECT_FALSE(host.shown["beamer"]);
  EXPECT_EQ(host.events, (std::vector<std::pair<std::string, std::string>>{{"beamer://visibility", "true"},
                                                                          {"beamer://visibility", "false"}}));
  host.windows.erase("beamer");
  host.events.clear();
  // The failure comes before the announcement, so the pages are not told of a beamer that never
  // appeared.
  EXPECT_EQ(beamer_set_visible(host, true).error().message(), "Beamer-Fenster nicht gefunden");
  EXPECT_TRUE(host.events.empty());
}

TEST_F(OverlayCommands, SecondWindow) {
  struct Case {
    std::string route, url;
  };
  // A route under /cockpit is kept behind "/#"; a beamer route and an empty one both fall back to
  // the cockpit's start page.
  for (const Case& c : std::vector<Case>{{"/cockpit/pool", "/#/cockpit/pool"}, {"/cockpit", "/#/cockpit"},
                                         {"/beamer/x", "/#/cockpit"}, {"", "/#/cockpit"}}) {
    // Each case needs its own host: with a second window already there, the call would only bring
    // it forward and opened would stay empty.
    FakeHost h;
    ASSERT_TRUE(second_window_open(h, false, c.route)) << c.route;
    ASSERT_EQ(h.opened.size(), 1u);
    EXPECT_EQ(h.opened[0].url, c.url) << c.route;
    EXPECT_EQ(h.opened[0].title, "HallWerk — Zweites Fenster");
  }
  ASSERT_TRUE(second_window_open(host, false, "/cockpit/pool"));
  ASSERT_TRUE(second_window_open(host, false, "/cockpit/archiv"));  // only brought forward
  EXPECT_EQ(host.opened.size(), 1u);
  // The first call leaves no trace here because open_window() records into opened. Both entries
  // come from the second call, which ignores its new route.
  EXPECT_EQ(host.log, (std::vector<std::string>{"restore cockpit2", "focus cockpit2"}));
  EXPECT_EQ(second_window_open(host, true, "").error().message(), "Während einer Session gibt es kein zweites Fenster");

  // A dialog open in the second window keeps a session from starting elsewhere.
  EXPECT_TRUE(second_window_guard(host, "cockpit"));
  // The busy mark is set without a host, so it lives outside the fixture. The guard lets
  // "cockpit2" itself through while the mark is set and stops the other window.
  set_second_window_busy(true);
  EXPECT_TRUE(second_window_guard(host, "cockpit2"));
  EXPECT_TRUE(second_window_guard(host, "cockpit").error().message().starts_with("Im zweiten Fenster ist noch ein Dialog offen."));
  close_second_window_show_live(host);
  EXPECT_FALSE(host.exists("cockpit2"));
  EXPECT_EQ(host.events.back(), (std::pair<std::string, std::string>{"cockpit://show-live", "null"}));
  EXPECT_TRUE(second_window_guard(host, "cockpit"));
  host.events.clear();
  close_second_window_show_live(host);  // no second window: nothing
  EXPECT_TRUE(host.events.empty());
}

}  // namespace
}  // namespace hw::shell
