// The real process with its native windows, under the X server of the test run (the
// ctest entry native_shell runs this binary under xvfb-run). Without a display these
// tests are skipped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <set>
#include <thread>

#include "headless.hpp"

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
  X() { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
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
    timeval tv{20, 0};
    setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // The next event named `name` (others skipped), or none within the socket's limit.
  std::optional<nlohmann::json> next(const std::string& name) {
    for (;;) {
      beast::flat_buffer b;
      beast::error_code ec;
      ws.read(b, ec);
      if (ec) return std::nullopt;
      auto m = nlohmann::json::parse(beast::buffers_to_string(b.data()));
      if (m["event"] == name) return m["payload"];
    }
  }
};

template <class F>
bool eventually(F ok, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ok();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Native : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the ctest entry native_shell runs these under xvfb-run)";
    ASSERT_NE(x.d, nullptr);
    std::random_device rd;
    base = fs::temp_directory_path() / ("hw-native-" + std::to_string(rd()) + std::to_string(rd()));
    app = base / "app";
    probe = base / "probe";
    fs::create_directories(app);
    fs::create_directories(probe);
    chmod(probe.c_str(), 0700);
  }
  void TearDown() override {
    std::error_code ec;
    if (!base.empty()) fs::remove_all(base, ec);
  }
  // Runs the script in the cockpit page through the eval hook; answers status.txt.
  std::string eval(const std::string& js, std::chrono::seconds limit = 30s) {
    fs::remove(probe / "status.txt");
    std::ofstream(probe / "run.js") << js;
    std::ofstream(probe / "trigger") << "";
    std::string status;
    eventually([&] { return !(status = slurp(probe / "status.txt")).empty(); }, limit);
    return status;
  }

  X x;
  fs::path base, app, probe;
};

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
                 ".then((v) => document.querySelector('h1').textContent + ' ' + v)"),
            "ok: \"HallWerk 1.22.0\"");
  EXPECT_EQ(eval("window.__hwShell.invoke('topic_rename', {id: 'x'})"),
            "Fehler: invalid args `id` for command `topic_rename`: invalid type: string \"x\", expected i64");
  EXPECT_EQ(eval("window.__hwShell.invoke('no_such_command')"), "Fehler: Command no_such_command not found");

  // The application scheme is a secure origin with its own storage.
  EXPECT_EQ(eval("localStorage.setItem('hw', 'x'); window.isSecureContext + localStorage.getItem('hw')"),
            "ok: \"truex\"");

  Shot shot;
  ASSERT_TRUE(eventually([&] {
    shot = screenshot(x, cockpit);
    std::set<std::uint32_t> colours(shot.px.begin(), shot.px.end());
    return colours.size() > 2;
  }));
  write_png(shot, fs::path(HW_TEST_OUTPUT) / "native-cockpit.png");
  const auto dark = std::count(shot.px.begin(), shot.px.end(), 0x23272eu);
  EXPECT_GT(dark, static_cast<long>(shot.px.size() / 2)) << "the page's background fills the window";

  // The beamer: shown by its command, its close button only hides it and says so.
  Events events(first, "cockpit");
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
  EXPECT_EQ(first.post("dateien_geoeffnet_abholen", "{}").body, nlohmann::json({file.string()}).dump());

  // Closing the cockpit ends the process with 0 after the store's last checkpoint.
  x.close(cockpit);
  first.wait_end(false);
  EXPECT_TRUE(WIFEXITED(first.exit_status()) && WEXITSTATUS(first.exit_status()) == 0) << first.exit_status();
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

}  // namespace
}  // namespace hw::test
