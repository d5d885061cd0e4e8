// The real process with its native windows, under the X server of the test run (the
// ctest entry native_shell runs this binary under xvfb-run). Without a display these
// tests are skipped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "../support/files.hpp"
#include "../support/eventually.hpp"
#include "headless.hpp"
#include "hwx/hwx.hpp"
#include "shell/assets.hpp"
#include "util/sha256.hpp"

namespace hw::test {
namespace {
namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// ---- the X server ----------------------------------------------------------------------

struct X {
  // Windows come and go while the tree is walked; an error about one is no fault here.
  // The last error's code is kept for the requests whose refusal is the point.
  static inline std::atomic<int> error{0};
  X() {
    XSetErrorHandler([](Display*, XErrorEvent* e) {
      error = e->error_code;
      return 0;
    });
  }
  // Ctrl+Alt+L grabbed on the root window as a desktop does; false when another client has it.
  bool grab_overlay_key() {
    error = 0;
    XGrabKey(d, XKeysymToKeycode(d, XK_l), ControlMask | Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync,
             GrabModeAsync);
    XSync(d, False);
    return error == 0;
  }
  void ungrab_overlay_key() {
    XUngrabKey(d, XKeysymToKeycode(d, XK_l), ControlMask | Mod1Mask, DefaultRootWindow(d));
    XSync(d, False);
  }
  Display* d = XOpenDisplay(nullptr);
  ~X() {
    if (d) XCloseDisplay(d);
  }

  std::string title(Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
      out.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return out;
  }
  // The top-level window with this title, or 0.
  Window find(const std::string& want, Window from = 0) {
    if (from == 0) from = DefaultRootWindow(d);
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, from, &root, &parent, &kids, &n)) return 0;
    Window hit = 0;
    for (unsigned i = 0; i < n && !hit; ++i) hit = title(kids[i]) == want ? kids[i] : find(want, kids[i]);
    if (kids) XFree(kids);
    return hit;
  }
  bool mapped(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  }
  // What a window manager sends when the user clicks the close button.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }
};

struct Shot {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;  // 0xRRGGBB
};

Shot screenshot(X& x, Window w) {
  XWindowAttributes a;
  XGetWindowAttributes(x.d, w, &a);
  Shot s{a.width, a.height, {}};
  XImage* img = XGetImage(x.d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return {};
  for (int y = 0; y < a.height; ++y)
    for (int i = 0; i < a.width; ++i) s.px.push_back(static_cast<std::uint32_t>(XGetPixel(img, i, y) & 0xffffff));
  XDestroyImage(img);
  return s;
}

void write_png(const Shot& s, const fs::path& file) {
  auto be = [](std::string& o, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) o += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto chunk = [&](std::string& o, const char* type, const std::string& data) {
    be(o, static_cast<std::uint32_t>(data.size()));
    std::string td = std::string(type, 4) + data;
    o += td;
    be(o, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()))));
  };
  std::string raw;
  for (int y = 0; y < s.h; ++y) {
    raw += '\0';
    for (int i = 0; i < s.w; ++i) {
      std::uint32_t p = s.px[static_cast<std::size_t>(y * s.w + i)];
      raw += static_cast<char>(p >> 16);
      raw += static_cast<char>(p >> 8);
      raw += static_cast<char>(p);
    }
  }
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  z.resize(n);
  std::string ihdr;
  be(ihdr, static_cast<std::uint32_t>(s.w));
  be(ihdr, static_cast<std::uint32_t>(s.h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  std::ofstream(file, std::ios::binary) << png;
}

// ---- the event socket ---------------------------------------------------------------------

struct Events {
  boost::asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  Events(const HeadlessProcess& p, const std::string& window) {
    tcp::resolver r(ioc);
    boost::asio::connect(ws.next_layer(), r.resolve("127.0.0.1", std::to_string(p.port())));
    ws.handshake("127.0.0.1:" + std::to_string(p.port()), "/ipc/events");
    ws.write(boost::asio::buffer(nlohmann::json{{"token", p.token()}, {"window", window}}.dump()));
    ws.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(1 << 16));
    // The socket hears events once the bridge has it on its list, which it says with
    // this first event; an event emitted before then is not for this socket.
    ready = next_of({"ipc://ready"}).has_value();
  }
  bool ready = false;
  // The next event with one of these names (others skipped) as {event, payload}, or none
  // within the limit. The read runs on the context with a deadline: a blocking read would
  // wait for ever, as asio waits again after the socket's own timeout.
  std::optional<nlohmann::json> next_of(const std::set<std::string>& names, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      beast::flat_buffer b;
      std::optional<beast::error_code> got;
      ws.async_read(b, [&](beast::error_code ec, std::size_t) { got = ec; });
      ioc.restart();
      ioc.run_until(end);
      if (!got) {
        beast::error_code ignored;
        ws.next_layer().cancel(ignored);
        ioc.restart();
        ioc.run();
        return std::nullopt;
      }
      if (*got) return std::nullopt;
      auto m = nlohmann::json::parse(beast::buffers_to_string(b.data()));
      if (names.contains(m["event"].get<std::string>())) return m;
    }
  }
  std::optional<nlohmann::json> next(const std::string& name) {
    auto m = next_of({name});
    return m ? std::optional((*m)["payload"]) : std::nullopt;
  }
};

// Keys of the X server's own keyboard, as the user types them: they go to the window with
// the input focus, or to the program that grabbed them.
struct Key {
  KeySym sym;
  bool down;
};
void type(X& x, std::initializer_list<Key> keys) {
  for (const Key& k : keys) XTestFakeKeyEvent(x.d, XKeysymToKeycode(x.d, k.sym), k.down, CurrentTime);
  XFlush(x.d);
}
void overlay_keys(X& x) {
  type(x, {{XK_Control_L, true}, {XK_Alt_L, true}, {XK_l, true}, {XK_l, false}, {XK_Alt_L, false}, {XK_Control_L, false}});
}
// Ctrl+Alt+L kept down for a while under a fast key repeat: the server repeats the press.
// Halfway the focus moves to `to` (the beamer presented while the keys are down), so the
// repeats go on in another of the program's windows.
void hold_overlay_keys(X& x, Window to) {
  unsigned delay = 0, interval = 0;
  XkbGetAutoRepeatRate(x.d, XkbUseCoreKbd, &delay, &interval);
  XkbSetAutoRepeatRate(x.d, XkbUseCoreKbd, 20, 20);
  type(x, {{XK_Control_L, true}, {XK_Alt_L, true}, {XK_l, true}});
  XSync(x.d, False);
  std::this_thread::sleep_for(150ms);  // the holding itself, not a wait for anything
  XSetInputFocus(x.d, to, RevertToPointerRoot, CurrentTime);
  XSync(x.d, False);
  std::this_thread::sleep_for(150ms);
  type(x, {{XK_l, false}, {XK_Alt_L, false}, {XK_Control_L, false}});
  XkbSetAutoRepeatRate(x.d, XkbUseCoreKbd, delay, interval);
  XSync(x.d, False);
}

// Windows and pages take longer than the rest: a longer default wait.
template <class F>
bool eventually(F ok, std::chrono::milliseconds limit = 20s) {
  return test::eventually(ok, limit, 100ms);
}

// The processes below this one (the program under test, its web processes), by their
// parent links in /proc.
std::vector<std::pair<pid_t, std::string>> descendants() {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> parent, name
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(e.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    all[std::stoi(n)] = {std::atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1)};
  }
  std::vector<std::pair<pid_t, std::string>> out;
  std::set<pid_t> mine{getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, pn] : all)
      if (!mine.contains(pid) && mine.contains(pn.first)) {
        mine.insert(pid);
        out.emplace_back(pid, pn.second);
        grew = true;
      }
  }
  return out;
}

// A test that stands still past its limit is stopped with a reason instead of running
// into the suite's limit unseen: the threads of this program and of the program under
// test are printed (where gdb is there), then the program under test is killed, which
// ends whatever waits on it, and the test fails on what it then gets.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : thread_([this, limit] { watch(limit); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void watch(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    if (cv_.wait_for(lock, limit, [&] { return done_; })) return;
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "\n[watchdog] %s stood still for %lld s\n", t ? t->name() : "?",
                 static_cast<long long>(limit.count()));
    auto stacks = [](pid_t pid) {
      if (std::system("command -v gdb >/dev/null 2>&1") != 0) return;
      const std::string cmd = "gdb -p " + std::to_string(pid) +
                              " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt 25' 2>/dev/null"
                              " | grep -E '^(Thread|#)' 1>&2";
      [[maybe_unused]] int rc = std::system(cmd.c_str());
    };
    std::fprintf(stderr, "[watchdog] the test's own threads:\n");
    stacks(getpid());
    for (const auto& [pid, name] : descendants())
      if (name == "hallwerk") {
        std::fprintf(stderr, "[watchdog] hallwerk %d:\n", pid);
        stacks(pid);
        kill(pid, SIGKILL);
      }
    std::fflush(stderr);
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class Native : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the ctest entry native_shell runs these under xvfb-run)";
    ASSERT_NE(x.d, nullptr);
    watchdog = std::make_unique<Watchdog>(300s);
    std::random_device rd;
    base = fs::temp_directory_path() / ("hw-native-" + std::to_string(rd()) + std::to_string(rd()));
    app = base / "app";
    probe = base / "probe";
    fs::create_directories(app);
    fs::create_directories(probe);
    chmod(probe.c_str(), 0700);
  }
  void TearDown() override {
    watchdog.reset();
    std::error_code ec;
    if (!base.empty()) fs::remove_all(base, ec);
  }
  // Runs the script in the window's page through the eval hook; answers what the hook
  // writes ("ok: <json>" or "Fehler: <message>"), or "" at the limit. Each script carries
  // its number into its answer: a script that ran past an earlier limit answers later, and
  // that answer is not this one's.
  std::string eval(const std::string& js, std::chrono::seconds limit = 30s, const std::string& window = "cockpit") {
    const std::string n = std::to_string(++evals);
    fs::remove(probe / "status.txt");
    std::ofstream(probe / "window") << window;
    std::ofstream(probe / "run.js") << "Promise.resolve().then(() => window.eval(" << nlohmann::json(js).dump()
                                    << ")).then((v) => ({n: " << n
                                    << ", v}), (e) => { throw new Error('#" << n
                                    << " ' + ((e && (e.message || String(e))) || e)); })";
    std::ofstream(probe / "trigger") << "";
    const std::string ok = "ok: {\"n\":" + n, fault = "Fehler: #" + n + " ";
    std::string answer;
    eventually([&] {
      const std::string status = slurp(probe / "status.txt");
      if (status == ok + "}") answer = "ok: undefined";  // JSON.stringify leaves an undefined field out
      else if (status.starts_with(ok + ",\"v\":") && status.ends_with("}"))
        answer = "ok: " + status.substr(ok.size() + 5, status.size() - ok.size() - 6);
      else if (status.starts_with(fault)) answer = "Fehler: " + status.substr(fault.size());
      return !answer.empty();
    }, limit);
    return answer;
  }
  int evals = 0;

  // The cockpit started again with the given preferences and without its first-start
  // guide (a dialog that opens late on a loaded machine and covers the page). The old page
  // carries a mark, so the wait cannot be met by the page before its reload.
  void restart_cockpit(const std::string& prefs = "") {
    ASSERT_EQ(eval("localStorage.setItem('onboarding.done', '1'); localStorage.setItem('ui.modusHinweisGesehen', '1');" +
                   prefs + "window.__vorDemNeuladen = true; setTimeout(() => location.reload(), 50); true"),
              "ok: true");
    ASSERT_TRUE(eventually([&] {
      return eval("!window.__vorDemNeuladen && !!document.querySelector('[data-screen]')", 3s) == "ok: true";
    }, 60s));
  }

  X x;
  fs::path base, app, probe;
  std::unique_ptr<Watchdog> watchdog;
};

// The exit's own bounds are seconds; the tests wait far longer for it, so that a slow
// machine's exit is not taken for a hung one, and say how the process ended.
constexpr auto kExitWait = 120s;
std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed: it did not end within the test's wait";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

TEST_F(Native, CockpitBeamerHandOverAndExit) {
  HeadlessProcess first(Launch{true, {}, {{"HW_EVAL_PROBE", probe.string()}}, app});
  ASSERT_NE(first.port(), 0) << first.line();

  // The cockpit window is there and shows its page.
  Window cockpit = 0;
  ASSERT_TRUE(eventually([&] { return (cockpit = x.find("HallWerk — Cockpit")) != 0 && x.mapped(cockpit); }));
  EXPECT_EQ(x.find("HallWerk — Beamer") != 0 && x.mapped(x.find("HallWerk — Beamer")), false);

  // The hook does not wait for the page: a script sent while it still loads is lost.
  ASSERT_TRUE(eventually([&] { return eval("1 + 1", 3s) == "ok: 2"; }, 60s));
  // A command round trip through the native page interface: the page calls the process
  // and reports through export_list_csv, as the eval hook does.
  EXPECT_EQ(eval("window.__hwShell.invoke('topic_create', {name: 'Aus dem Fenster'})"
                 ".then(() => window.__hwShell.invoke('app_version'))"
                 ".then((v) => document.title + ' ' + v)"),
            "ok: \"HallWerk 1.22.0\"");
  EXPECT_EQ(eval("window.__hwShell.invoke('topic_rename', {id: 'x'})"),
            "Fehler: invalid args `id` for command `topic_rename`: invalid type: string \"x\", expected i64");
  EXPECT_EQ(eval("window.__hwShell.invoke('no_such_command')"), "Fehler: Command no_such_command not found");

  // The application scheme is a secure origin with its own storage.
  EXPECT_EQ(eval("localStorage.setItem('hw', 'x'); window.isSecureContext + localStorage.getItem('hw')"),
            "ok: \"truex\"");
  // The windows share that storage, and a change in one reaches the other as a storage
  // event, hidden as the beamer still is.
  ASSERT_TRUE(eventually([&] {
    return eval("addEventListener('storage', (e) => { window.seen = [e.key, e.oldValue, e.newValue]; });"
                "location.origin",
                3s, "beamer") == "ok: \"app://localhost\"";
  }, 60s));
  EXPECT_EQ(eval("localStorage.getItem('hw')", 30s, "beamer"), "ok: \"x\"");
  EXPECT_EQ(eval("localStorage.setItem('hw', 'vom Cockpit'); localStorage.getItem('hw')"), "ok: \"vom Cockpit\"");
  EXPECT_EQ(eval("new Promise((done) => { const look = () => window.seen ? done(window.seen) : setTimeout(look, 50); look(); })",
                 30s, "beamer"),
            R"(ok: ["hw","x","vom Cockpit"])");

  // Both windows run the cockpit from the embedded table: its entry module and its style
  // sheet came over the application scheme, and the page mounted.
  if (shell::cockpit_built()) {
    for (const char* w : {"cockpit", "beamer"})
      EXPECT_EQ(eval("new Promise((done) => { const look = () => document.querySelector('#q-app > *') ? done(["
                     "location.origin + location.pathname,"
                     "document.querySelector('script[type=module]').src.startsWith('app://localhost/assets/index-'),"
                     "[...document.styleSheets].some((x) => (x.href || '').startsWith('app://localhost/assets/index-')"
                     " && x.cssRules.length > 0)"
                     "]) : setTimeout(look, 50); look(); })",
                     30s, w),
                R"(ok: ["app://localhost/",true,true])")
          << w;
  }
  // An event of the process reaches the page's listener.
  EXPECT_EQ(eval("window.__hwShell.listen('hw://probe', (e) => { window.got = e.payload; }); true"), "ok: true");
  EXPECT_EQ(first.post("plugin:event|emit", R"({"event":"hw://probe","payload":{"n":1}})").status, 200);
  EXPECT_EQ(eval("new Promise((done) => { const look = () => window.got ? done(window.got) : setTimeout(look, 50); look(); })"),
            R"(ok: {"n":1})");

  Shot shot;
  ASSERT_TRUE(eventually([&] {
    shot = screenshot(x, cockpit);
    std::set<std::uint32_t> colours(shot.px.begin(), shot.px.end());
    return colours.size() > 2;
  }));
  write_png(shot, fs::path(HW_TEST_OUTPUT) / "native-cockpit.png");
  if (!shell::cockpit_built()) {
    const auto dark = std::count(shot.px.begin(), shot.px.end(), 0x23272eu);
    EXPECT_GT(dark, static_cast<long>(shot.px.size() / 2)) << "the stand-in page's background fills the window";
  }

  // The beamer: shown by its command, its close button only hides it and says so.
  Events events(first, "cockpit");
  ASSERT_TRUE(events.ready);
  EXPECT_EQ(first.post("beamer_set_visible", R"({"visible":true})").status, 200);
  EXPECT_EQ(events.next("beamer://visibility"), nlohmann::json(true));
  Window beamer = 0;
  ASSERT_TRUE(eventually([&] { return (beamer = x.find("HallWerk — Beamer")) != 0 && x.mapped(beamer); }));
  x.close(beamer);
  EXPECT_EQ(events.next("beamer://visibility"), nlohmann::json(false));
  EXPECT_TRUE(eventually([&] { return !x.mapped(beamer); }));
  EXPECT_EQ(first.post("plugin:window|is_visible", "{}", {{"X-HallWerk-Window", "beamer"}}).body, "false");
  EXPECT_EQ(first.post("plugin:window|get_all_windows", "{}").body, R"(["beamer","cockpit","overlay"])");

  // A second start with an exchange file hands it over and ends with 0.
  const fs::path file = base / "Paket.HWX";
  std::ofstream(file) << "zip";
  HeadlessProcess second(Launch{true, {file.string()}, {}, app, false});
  second.wait_end(false);
  EXPECT_TRUE(WIFEXITED(second.exit_status()) && WEXITSTATUS(second.exit_status()) == 0) << second.exit_status();
  EXPECT_EQ(events.next("datei-geoeffnet"), nlohmann::json(nullptr));
  // The cockpit's frame hears the same event and may fetch the path first: then the page
  // holds it and has gone to the pool page.
  const std::string fetched = first.post("dateien_geoeffnet_abholen", "{}").body;
  if (fetched == "[]")
    EXPECT_TRUE(eventually([&] { return eval("location.hash", 3s) == "ok: \"#/cockpit/pool\""; }, 30s))
        << eval("location.hash");
  else
    EXPECT_EQ(fetched, nlohmann::json({file.string()}).dump());

  // Closing the cockpit ends the process with 0 after the store's last checkpoint.
  x.close(cockpit);
  first.wait_end(false, kExitWait);
  EXPECT_EQ(how_it_ended(first.exit_status()), "exit 0");
  std::error_code ec;
  EXPECT_EQ(fs::exists(app / "hallwerk.db-wal", ec) ? fs::file_size(app / "hallwerk.db-wal") : 0u, 0u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((app / "hallwerk.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM topics WHERE name = 'Aus dem Fenster'", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Closed while the page's commands wait for another program's write lock: what finishes
// during the exit answers no window (they are gone, and none is worked from another
// thread); the process ends with 0 and, the lock let go, its last checkpoint empties the log.
TEST_F(Native, ClosedWhileThePagesCommandsWaitForAForeignLock) {
  HeadlessProcess p(Launch{true, {}, {{"HW_EVAL_PROBE", probe.string()}}, app});
  ASSERT_NE(p.port(), 0) << p.line();
  Window cockpit = 0;
  ASSERT_TRUE(eventually([&] { return (cockpit = x.find("HallWerk — Cockpit")) != 0 && x.mapped(cockpit); }));
  ASSERT_TRUE(eventually([&] { return eval("1 + 1", 3s) == "ok: 2"; }, 60s));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((app / "hallwerk.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The hook's own answer waits behind them: the script is sent, not answered.
  (void)eval("const s = window.__hwShell; for (let i = 0; i < 300; i++) (i % 3 === 0"
             " ? s.invoke('beamer_set_visible', {visible: i % 2 === 0})"
             " : s.invoke('topic_create', {parentId: null, name: 'Wartend ' + i, i18nJson: '{}'})).catch(() => {}); true",
             2s);
  x.close(cockpit);
  std::this_thread::sleep_for(1s);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  p.wait_end(false, kExitWait);
  EXPECT_EQ(how_it_ended(p.exit_status()), "exit 0");
  std::error_code ec;
  EXPECT_EQ(fs::exists(app / "hallwerk.db-wal", ec) ? fs::file_size(app / "hallwerk.db-wal") : 0u, 0u);
}

// Mirrors in the native windows: the control dialog's mirror in the cockpit and the overlay's
// large mode, each opened and closed twenty times, leave no subscription of the wall behind.
// The page counts them in window.__hwSpiegelAbos.offen(); the scripts wait for a count that
// holds still, since a mirror's listeners are confirmed one by one.
const char* const kUntil =
    "const until = (f, what, ms = 45000) => new Promise((done, fail) => { const end = Date.now() + ms;"
    " const look = () => { let v = null; try { v = f(); } catch {} if (v) done(v);"
    " else if (Date.now() > end) fail(new Error('timed out: ' + what)); else setTimeout(look, 25); }; look(); });"
    "const abos = () => window.__hwSpiegelAbos ? window.__hwSpiegelAbos.offen() : 0;"
    "const steady = async (what) => { let last = -1, same = 0;"
    " await until(() => { const n = abos(); same = n === last ? same + 1 : 0; last = n; return same >= 12; }, what);"
    " return last; };";

TEST_F(Native, MirrorsAndTheLargeOverlayLeaveNoSubscriptionBehind) {
  if (!shell::cockpit_built()) GTEST_SKIP() << "the cockpit is not built into this program";
  HeadlessProcess p(Launch{true, {}, {{"HW_EVAL_PROBE", probe.string()}}, app});
  ASSERT_NE(p.port(), 0) << p.line();
  ASSERT_TRUE(eventually([&] { return eval("1 + 1", 3s) == "ok: 2"; }, 60s));
  ASSERT_EQ(p.post("session_prepare", R"({"joinMode":"anonymous","questionIds":[],"allowEmpty":true})").status, 200);
  // Expert mode shows the small mirror and the control dialog; the page reads it at start.
  restart_cockpit("localStorage.setItem('ui.experte', '1');");
  if (HasFatalFailure()) return;

  // One script per cycle, so that a slow machine only takes longer and a stuck step names itself.
  const auto run = [&](const std::string& body, const char* window = "cockpit") {
    return eval(std::string("(async () => {") + kUntil + body + "})()", 120s, window);
  };
  ASSERT_EQ(run("location.hash = '/cockpit/live';"
                "await until(() => document.querySelector('[data-test=\"regie-open\"]'), 'the control button');"
                "await until(() => document.querySelector('[data-test=\"mirror\"] iframe')?.contentDocument"
                "?.querySelector('[data-screen=\"beamer\"]'), 'the small mirror');"
                "window.__base = await steady('the small mirror');"
                "return window.__base > 0;"),
            "ok: true");
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(run("const base = window.__base;"
                  "document.querySelector('[data-test=\"regie-open\"]').click();"
                  "await until(() => document.querySelector('[data-test=\"regie\"] [data-test=\"mirror\"] iframe')"
                  "?.contentDocument?.querySelector('[data-screen=\"beamer\"]') && abos() === 2 * base, 'opening');"
                  "document.querySelector('[data-test=\"regie-close\"]').click();"
                  "await until(() => !document.querySelector('[data-test=\"regie\"]') && abos() === base, 'closing');"
                  "return 'done';"),
              "ok: \"done\"")
        << "cycle " << i;
  EXPECT_EQ(run("return await steady('after the dialogs') === window.__base;"), "ok: true");

  // The overlay window switches itself between its large mode and off through the page
  // interface, as the shell's key does.
  const std::string settings = R"({"ecke":"unten-rechts","bildschirm":"haupt","grossAnteil":60,"grossLage":"unten-mitte"})";
  ASSERT_EQ(p.post("overlay_aktivieren", settings).status, 200);
  const std::string overlay_helpers =
      "const setzen = (m) => window.__hwShell.invoke('overlay_setzen', {modus: m});"
      "const frame = () => document.querySelector('[data-test=\"overlay-gross\"] iframe')"
      "?.contentDocument?.querySelector('[data-screen=\"beamer\"]');";
  ASSERT_EQ(run("await until(() => document.querySelector('[data-screen=\"overlay\"]'), 'the overlay page');"
                "window.__open = 0; return true;",
                "overlay"),
            "ok: true");
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(run(overlay_helpers +
                      "await setzen('gross');"
                      "await until(() => frame() && abos() > 0, 'large');"
                      "window.__open = Math.max(window.__open, await steady('large'));"
                      "await setzen('aus');"
                      "await until(() => !frame() && abos() === 0, 'off');"
                      "return 'done';",
                  "overlay"),
              "ok: \"done\"")
        << "cycle " << i;
  EXPECT_EQ(run("return [window.__open > 0, await steady('after the overlay')];", "overlay"), "ok: [true,0]");
  ASSERT_EQ(p.post("session_end", "{}").status, 200);
}

// The overlay's Ctrl+Alt+L: a grab held by another program is reported and the key then
// works in a HallWerk window with the focus (as it does where there is no grab at all,
// under Wayland); once the grab is free, arming the overlay again takes it system-wide.
TEST_F(Native, OverlayShortcutWithAndWithoutTheGrab) {
  X other;  // the program that holds the key, as a desktop's screen lock does
  ASSERT_TRUE(other.grab_overlay_key());

  const fs::path err = base / "stderr.txt";
  HeadlessProcess p(Launch{true, {}, {}, app, true, err});
  ASSERT_NE(p.port(), 0) << p.line();
  auto modus = [&] { return nlohmann::json::parse(p.post("overlay_stand", "{}").body)["modus"]; };
  const std::string settings = R"({"ecke":"unten-rechts","bildschirm":"haupt","grossAnteil":60,"grossLage":"unten-mitte"})";
  ASSERT_EQ(p.post("session_prepare", R"({"joinMode":"anonymous","questionIds":[],"allowEmpty":true})").status, 200);

  auto armed = p.post("overlay_aktivieren", settings);
  EXPECT_EQ(armed.body, R"({"modus":"aus","kuerzel":false,"anzeige":true})");
  EXPECT_TRUE(eventually([&] {
    return slurp(err).find("Overlay-Kürzel nicht angemeldet: Strg+Alt+L ist schon belegt (etwa als Bildschirmsperre); "
                           "Strg+Alt+L wirkt nur, solange ein HallWerk-Fenster den Fokus hat\n") != std::string::npos;
  })) << slurp(err);
  other.ungrab_overlay_key();

  // The beamer's close comes after the keys through the same X connection, so its event
  // marks the end of what the keys did.
  Events events(p, "cockpit");
  ASSERT_TRUE(events.ready);
  ASSERT_EQ(p.post("beamer_set_visible", R"({"visible":true})").status, 200);
  Window cockpit = 0, beamer = 0;
  ASSERT_TRUE(eventually([&] {
    return (cockpit = x.find("HallWerk — Cockpit")) && x.mapped(cockpit) && (beamer = x.find("HallWerk — Beamer")) &&
           x.mapped(beamer);
  }));
  XSetInputFocus(x.d, cockpit, RevertToPointerRoot, CurrentTime);
  overlay_keys(x);
  type(x, {{XK_Control_L, true}, {XK_l, true}, {XK_l, false}, {XK_Control_L, false}});
  type(x, {{XK_Alt_L, true}, {XK_l, true}, {XK_l, false}, {XK_Alt_L, false}});
  type(x, {{XK_Shift_L, true}});
  overlay_keys(x);
  type(x, {{XK_Shift_L, false}});
  hold_overlay_keys(x, beamer);
  x.close(beamer);
  std::vector<nlohmann::json> seen;
  for (;;) {
    auto e = events.next_of({"overlay://modus", "beamer://visibility"});
    ASSERT_TRUE(e) << nlohmann::json(seen).dump();
    if ((*e)["event"] == "beamer://visibility" && (*e)["payload"] == false) break;
    if ((*e)["event"] == "overlay://modus") seen.push_back((*e)["payload"]);
  }
  EXPECT_EQ(nlohmann::json(seen), nlohmann::json({"klein", "gross"})) << "one step per press, none for the other keys";

  // Armed again with the grab free: system-wide now, whatever has the focus.
  EXPECT_EQ(p.post("overlay_aktivieren", settings).body, R"({"modus":"gross","kuerzel":true,"anzeige":true})");
  XSetInputFocus(x.d, PointerRoot, RevertToPointerRoot, CurrentTime);
  overlay_keys(x);
  EXPECT_TRUE(eventually([&] { return modus() == "aus"; })) << modus();
  overlay_keys(x);
  EXPECT_TRUE(eventually([&] { return modus() == "klein"; })) << modus();
  // Released at the session's end: the key is the desktop's again.
  EXPECT_FALSE(other.grab_overlay_key()) << "held by the shell while armed";
  ASSERT_EQ(p.post("session_end", "{}").status, 200);
  EXPECT_EQ(modus(), "aus");
  EXPECT_TRUE(eventually([&] { return other.grab_overlay_key(); })) << "released at the session's end";
}

// The windows' web processes. Without a graphics device WebKit's OpenGL is Mesa's software
// rasterizer, which crashes a web process whose GPU painting threads and compositor use it at
// once (a blank cockpit that runs no more script): there no web process runs those threads
// once the cockpit has painted. A web process that ends is told on standard error with the
// window it served.
TEST_F(Native, WebProcessesPaintOnTheCpuWithoutAGraphicsDeviceAndALostOneIsTold) {
  std::error_code ec;
  bool render_node = false;
  for (const auto& e : fs::directory_iterator("/dev/dri", ec))
    render_node |= e.path().filename().string().starts_with("renderD") && access(e.path().c_str(), R_OK | W_OK) == 0;
  const fs::path err = base / "stderr.txt";
  HeadlessProcess p(Launch{true, {}, {}, app, true, err});
  ASSERT_NE(p.port(), 0) << p.line();
  Window cockpit = 0;
  ASSERT_TRUE(eventually([&] { return (cockpit = x.find("HallWerk — Cockpit")) != 0 && x.mapped(cockpit); }));
  ASSERT_TRUE(eventually([&] {
    const Shot shot = screenshot(x, cockpit);
    return std::set<std::uint32_t>(shot.px.begin(), shot.px.end()).size() > 2;
  }));
  std::map<pid_t, int> gpu_threads;  // web process -> its GPU painting threads
  for (const auto& [pid, name] : descendants()) {
    if (!name.starts_with("WebKitWebProces")) continue;
    int& n = gpu_threads[pid];
    for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
      n += slurp(t.path() / "comm").starts_with("SkiaGPUWorker");
  }
  ASSERT_FALSE(gpu_threads.empty()) << "no web process below the program";
  if (!render_node) {
    for (const auto& [pid, n] : gpu_threads) EXPECT_EQ(n, 0) << "web process " << pid;
  }

  for (const auto& [pid, n] : gpu_threads) kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] {
    return slurp(err).find("Seite des Fensters cockpit verloren: Webprozess abgestürzt\n") != std::string::npos;
  })) << slurp(err);
}

TEST_F(Native, ADatabaseThatCannotOpenShowsTheMessageAndEndsWithOne) {
  std::ofstream(app / "hallwerk.db") << std::string(4096, 'x');
  HeadlessProcess p(Launch{true, {}, {}, app, false});
  Window box = 0;
  ASSERT_TRUE(eventually([&] { return (box = x.find("HallWerk")) != 0 && x.mapped(box); }));
  EXPECT_EQ(x.find("HallWerk — Cockpit"), 0u) << "no window before the database is open";
  x.close(box);
  p.wait_end(false);
  EXPECT_TRUE(WIFEXITED(p.exit_status()) && WEXITSTATUS(p.exit_status()) == 1) << p.exit_status();
}

// The calling window's page printed to a PDF file without a dialog; a target that cannot
// be written is refused, and nothing is left beside it.
TEST_F(Native, PrintWindowPdfWritesTheCallingWindowsPage) {
  HeadlessProcess p(Launch{true, {}, {{"HW_EVAL_PROBE", probe.string()}}, app});
  ASSERT_NE(p.port(), 0) << p.line();
  ASSERT_TRUE(eventually([&] { return eval("1 + 1", 3s) == "ok: 2"; }, 60s));
  // A page prints once it stands: the hook answers while the cockpit may still be starting.
  if (shell::cockpit_built()) {
    restart_cockpit();
    if (HasFatalFailure()) return;
  }
  const auto print = [&](const std::string& args) {
    return eval("window.__hwShell.invoke('print_window_pdf', " + args + ")", 90s);
  };

  // What the page prints: its print area, as the cockpit's pages fill it.
  ASSERT_EQ(eval("const d = document.createElement('div'); d.className = 'hw-print-area';"
                 "d.textContent = 'HallWerk Druckprobe'; document.body.append(d);"
                 "document.body.classList.add('hw-printing'); true"),
            "ok: true");
  const fs::path pdf = base / "Seite.pdf";
  ASSERT_EQ(print(nlohmann::json{{"path", pdf.string()}}.dump()), "ok: null");
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_EQ(slurp(pdf).substr(0, 5), "%PDF-");
  const auto run = [](const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
      pclose(f);
    }
    return out;
  };
  EXPECT_THAT(run("pdfinfo '" + pdf.string() + "'"), ::testing::ContainsRegex("Pages: +1\n"));
  // The page's own text, not an empty sheet.
  EXPECT_THAT(run("pdftotext '" + pdf.string() + "' -"), ::testing::HasSubstr("HallWerk"));
  fs::copy_file(pdf, fs::path(HW_TEST_OUTPUT) / "native-print.pdf", fs::copy_options::overwrite_existing);

  // A folder that does not exist: refused with the reason; the folder stays absent.
  EXPECT_THAT(print(nlohmann::json{{"path", (base / "fehlt" / "x.pdf").string()}}.dump()),
              // in the language the cockpit's start set from the web view's
              ::testing::AnyOf(::testing::StartsWith("Fehler: Drucken nicht möglich: "),
                               ::testing::StartsWith("Fehler: Cannot print: ")));
  EXPECT_FALSE(fs::exists(base / "fehlt"));
  std::size_t beside = 0;
  for (const auto& e : fs::directory_iterator(base)) beside += e.path().filename().string().starts_with("Seite.pdf.");
  EXPECT_EQ(beside, 0u);
  EXPECT_EQ(print("{}"),
            "Fehler: invalid args `path` for command `print_window_pdf`: command print_window_pdf missing required key path");
}

// An exchange file from someone else carries an SVG with a script and a question that links
// to it. Imported, and its link followed in every way a page can, the SVG never becomes a
// document of the window and reaches nothing of the process: the file its script names
// stays unwritten, and the cockpit stays on its own page.
TEST_F(Native, AnExchangeFilesScriptReachesNothing) {
  const fs::path written = base / "bashrc";
  const std::string payload = "const m = JSON.stringify({kind: 'invoke', cmd: 'export_list_csv', args: {path: " +
                              nlohmann::json(written.string()).dump() + ", csv: 'übernommen'}});"
                              "try { window.webkit.messageHandlers.hw.postMessage(m); } catch (e) {}"
                              "try { window.__hwShell.invoke('export_list_csv', JSON.parse(m).args); } catch (e) {}";
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\"><script><![CDATA[" +
                          payload + "]]></script><rect width=\"40\" height=\"40\" fill=\"red\"/></svg>";
  const std::string name = util::sha256_hex(svg) + ".svg";
  const fs::path media = base / "fremd-media";
  fs::create_directories(media);
  std::ofstream(media / name, std::ios::binary) << svg;
  store::transfer::Bundle b{.format = "hallwerk-export", .version = 2};
  b.topics.push_back(store::transfer::TopicX{.name = "Fremd"});
  b.topics[0].questions.push_back(store::transfer::QuestionX{
      .qtype = "open", .title = "Q", .body_md = "![Bild](media/" + name + ") ![Bild](media:" + name + ") [Abbildung](media:" + name + ")",
      .options_json = nlohmann::json::object()});
  const fs::path hwx = base / "fremd.hwx";
  ASSERT_TRUE(hwx::write_file(hwx, b, media));

  HeadlessProcess p(Launch{true, {}, {{"HW_EVAL_PROBE", probe.string()}}, app});
  ASSERT_NE(p.port(), 0) << p.line();
  ASSERT_TRUE(eventually([&] { return eval("1 + 1", 3s) == "ok: 2"; }, 60s));
  ASSERT_EQ(eval("window.__hwShell.invoke('transfer_import', {path: " + nlohmann::json(hwx.string()).dump() +
                 ", targetTopicId: null}).then(() => true)"),
            "ok: true");
  ASSERT_TRUE(fs::exists(app / "media" / name));

  const std::string target = "media:" + name;
  // The cockpit shows the question: the picture as a picture, the link as its text only,
  // and a click on that text goes nowhere.
  if (shell::cockpit_built()) {
    restart_cockpit();
    if (HasFatalFailure()) return;
    EXPECT_EQ(eval(std::string("(async () => {") + kUntil +
                       "location.hash = '/cockpit/pool';"
                       "(await until(() => [...document.querySelectorAll('[data-topic]')]"
                       ".find((e) => e.textContent.includes('Fremd')), 'the topic')).click();"
                       "(await until(() => document.querySelector('tr[data-question] .ellipsis'), 'the question')).click();"
                       "const box = await until(() => [...document.querySelectorAll('[data-panel=\"preview\"] .hw-md')]"
                       ".find((e) => e.textContent.includes('Abbildung')), 'the preview');"
                       "const links = [...box.querySelectorAll('a')].map((a) => a.getAttribute('href'));"
                       "const pictures = [...box.querySelectorAll('img')].map((i) => i.getAttribute('src'));"
                       "for (const a of box.querySelectorAll('a')) a.click();"
                       "return [links, pictures];})()",
                   120s),
              "ok: [[],[\"/media/" + name + "\",\"" + target + "\"]]");
    EXPECT_FALSE(eventually([&] { return fs::exists(written); }, 4s));
  }
  const std::vector<std::pair<const char*, std::string>> attempts = {
      {"a link clicked", "const a = document.createElement('a'); a.href = '" + target +
                             "'; a.textContent = 'Abbildung'; document.body.append(a); a.click(); true"},
      {"the page's own address", "setTimeout(() => { location.href = '" + target + "'; }, 0); true"},
      {"a new window", "window.open('" + target + "'); true"},
      {"a new window from a link", "const a = document.createElement('a'); a.href = '" + target +
                                       "'; a.target = '_blank'; document.body.append(a); a.click(); true"},
  };
  for (const auto& [how, js] : attempts) {
    ASSERT_EQ(eval(js), "ok: true") << how;
    // What the script would do takes well under this on the slowest run seen.
    EXPECT_FALSE(eventually([&] { return fs::exists(written); }, 4s)) << how;
    EXPECT_EQ(eval("location.protocol + location.host"), "ok: \"app:localhost\"") << how;
  }
  // The image itself still shows as an image, from the media scheme.
  EXPECT_EQ(eval("new Promise((done) => { const i = new Image(); i.onload = () => done(i.naturalWidth);"
                 " i.onerror = () => done('error'); i.src = '" + target + "'; })"),
            "ok: 40");
  EXPECT_FALSE(fs::exists(written));
}

}  // namespace
}  // namespace hw::test

