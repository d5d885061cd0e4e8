// The participant server's HTTP side: ports, routes, body limits, media and uploads.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/adapters.hpp"
#include "rig.hpp"
#include "session/crypto.hpp"
#include "upload/upload.hpp"

namespace hw::test {
namespace {

// Runs a real server on local ports and talks to it from outside: with whole HTTP requests, with
// raw sockets where single bytes or the timing matter, and with Phone for a device that has
// joined. The rig supplies the engine, the directories and port_, so a test calls start() before
// it sends anything. Upload tests then call join_uploader() and post under kUploader. Several of
// them check a refusal twice, by the reply and by what the media directory holds afterwards.
class HttpTest : public ServerRig {
 protected:
  // A device that joined: only such a device may upload, under its client id.
  void join_uploader() {
    ASSERT_TRUE(uploader_.join(port_, kUploader));
  }
  static constexpr const char* kUploader = "uploader-0123456789abcdefghij";
  Phone uploader_;
};

// The eight signature bytes of a PNG, filled up with 'p' to n bytes in all. Each n gives other
// content and so another stored name; an n below 8 would cut the signature itself.
std::string png_bytes(std::size_t n = 64) {
  std::string b = "\x89PNG\r\n\x1a\n";
  b.resize(n, 'p');
  return b;
}

// A listener on 127.0.0.1:port that is another program's, or none when taken.
std::unique_ptr<tcp::acceptor> occupy(asio::io_context& io, std::uint16_t port) {
  // Built step by step because the acceptor's endpoint constructor throws on a taken port and sets
  // address reuse by default. Each step runs only if the one before it succeeded, and the port is
  // freed when the pointer goes.
  auto a = std::make_unique<tcp::acceptor>(io);
  beast::error_code ec;
  a->open(tcp::v4(), ec);
  if (!ec) a->bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) a->listen(8, ec);
  if (ec) return nullptr;
  return a;
}

// Sends `head` and then `body_bytes` bytes of `fill`, half-closes nothing, and reads the reply.
HttpReply raw_exchange(std::uint16_t port, const std::string& head, std::uint64_t body_bytes, bool close_early = false) {
  asio::io_context io;
  tcp::socket s(io);
  HttpReply out;
  beast::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return out;
  asio::write(s, asio::buffer(head), ec);
  // One block of 1 MiB is sent again and again, so a body of many megabytes needs no memory of its
  // own size.
  std::string chunk(1 << 20, 'x');
  std::uint64_t left = body_bytes;
  // A write error ends the loop but not the exchange: a server that refuses early may have sent
  // its reply already, and the read below still tries to fetch it.
  while (left > 0 && !ec) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    asio::write(s, asio::buffer(chunk.data(), n), ec);
    left -= n;
  }
  // Returning destroys the socket, which closes the connection in the middle of the announced
  // body.
  if (close_early) return out;
  beast::flat_buffer buf;
  http::response_parser<http::string_body> res;
  http::read(s, buf, res, ec);
  if (ec) return out;
  out.status = res.get().result_int();
  out.body = res.get().body();
  return out;
}

TEST_F(HttpTest, PortsAreTriedInOrderAndAllTakenIsTheError) {
  asio::io_context io;
  std::mt19937 rng(std::random_device{}());
  std::vector<std::unique_ptr<tcp::acceptor>> blockers;
  std::uint16_t base = 0;
  for (int attempt = 0; attempt < 50 && base == 0; ++attempt) {
    // At most 59999, so the three ports after it still fit into 16 bits.
    const auto p = static_cast<std::uint16_t>(20000 + rng() % 40000);
    auto b = occupy(io, p);
    if (!b) continue;
    // The three after it must be free for the test to mean anything.
    bool free = true;
    // Each probe is a temporary that closes at once, so the three ports are free again when the
    // server tries them.
    for (int i = 1; i < 4 && free; ++i) free = occupy(io, static_cast<std::uint16_t>(p + i)) != nullptr;
    if (!free) continue;
    // Kept until the test ends; if the listener went, the server would get the first port and the
    // test would show nothing.
    blockers.push_back(std::move(b));
    base = p;
  }
  ASSERT_NE(base, 0);
  start([&](server::Config& c) { c.first_port = base; });
  EXPECT_EQ(port_, base + 1);
  EXPECT_TRUE(join_address_.ends_with(":" + std::to_string(base + 1) + "/j/" + kCode)) << join_address_;
  EXPECT_TRUE(join_address_.starts_with("http://")) << join_address_;

  // With the whole range taken the start fails and leaves nothing running.
  for (int i = 2; i < 4; ++i) blockers.push_back(occupy(io, static_cast<std::uint16_t>(base + i)));
  // Now all four ports are taken: the first by the blocker from the search, the second by the
  // server already running, the last two by the loop above. The configuration is filled in by hand
  // because the failed result itself is what gets checked.
  server::Config c;
  c.code = kCode;
  c.first_port = base;
  c.engine = engine_;
  c.events = events_;
  auto again = server::start(pool_.get_executor(), std::move(c));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), ErrorCode::io);
  EXPECT_EQ(again.error().message(),
            "Kein Port aus " + std::to_string(base) + "–" + std::to_string(base + 3) + " frei");
  EXPECT_EQ(server::no_port_text(server::kFirstPort), "Kein Port aus 8712–8715 frei");
}

TEST_F(HttpTest, RoutesAnswerAsTheTableSays) {
  start();
  struct Case {
    http::verb method;
    std::string target;
    unsigned status;
  };
  const std::string code(kCode);
  // A known path with the wrong method gives 405. A missing or wrong session code gives the same
  // 404 as an unknown path.
  const std::vector<Case> cases = {
      {http::verb::get, "/nowhere", 404},
      {http::verb::get, "/meta/", 404},
      {http::verb::get, "/j/", 404},
      {http::verb::get, "/j/" + code + "/x", 404},
      {http::verb::post, "/ws", 405},
      {http::verb::post, "/meta", 405},
      {http::verb::get, "/upload/" + code, 405},
      {http::verb::get, "/fernbedienung/taste", 405},
      {http::verb::get, "/ws", 400},  // no upgrade
      {http::verb::get, "/j/" + code, 200},
      {http::verb::get, "/j/000000", 404},
      {http::verb::get, "/a/assets/index.js", 404},
      {http::verb::get, "/meta", 404},  // without the code
      {http::verb::get, "/meta?code=000001", 404},
      {http::verb::get, "/meta?code=" + code, 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http_request(port_, c.method, c.target).status, c.status) << c.target;

  // Without the network option only this computer reaches the server, and the bare address may
  // lead straight to the code. The next test shows the other case.
  auto root = http_request(port_, http::verb::get, "/");
  EXPECT_EQ(root.status, 307u);
  EXPECT_EQ(root.headers["Location"], "/j/" + code);
  // The start page itself is tests/spa's.
  auto unknown = http_request(port_, http::verb::get, "/j/000000");
  EXPECT_NE(unknown.body.find("Unbekannter Code"), std::string::npos);
  EXPECT_NE(unknown.body.find("Unknown code"), std::string::npos);
  auto meta = http_request(port_, http::verb::get, "/meta?code=" + code);
  // Compared as text, so the order of the fields counts too.
  EXPECT_EQ(meta.body, R"({"mode":"anonymous","participants":[],"allow_guests":true,"codes":true})");
  EXPECT_EQ(http_request(port_, http::verb::post, "/ws").headers["Allow"], "GET");
}

TEST_F(HttpTest, OnTheNetworkTheStartAddressNamesNoCode) {
  start([](server::Config& c) {
    c.network = true;
    c.join_mode = "named";
    c.participants = {{7, "Ada"}, {9, "Bo"}};
    c.allow_guests = false;
  });
  auto root = http_request(port_, http::verb::get, "/");
  EXPECT_EQ(root.status, 200u);
  // Anyone on the network can open this page, so it must not give the code away.
  EXPECT_EQ(root.body.find(kCode), std::string::npos);
  auto meta = http_request(port_, http::verb::get, std::string("/meta?code=") + kCode);
  EXPECT_EQ(meta.body,
            R"({"mode":"named","participants":[{"id":7,"name":"Ada"},{"id":9,"name":"Bo"}],"allow_guests":false,"codes":true})");
}

// Whether a TCP connection to address:port succeeds.
bool reachable(const std::string& address, std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  beast::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address(address), port), ec);
  return !ec;
}

TEST_F(HttpTest, TheNetworkFlagPicksTheBindAddressNotTheJoinAddress) {
  const auto lan = platform::pick_lan_ip();
  start();  // the hall option off: this computer only
  EXPECT_TRUE(reachable("127.0.0.1", port_));
  // The join address names the LAN address even though the server listens on loopback only;
  // without a LAN address it falls back to 127.0.0.1.
  EXPECT_TRUE(join_address_.starts_with("http://" + lan.value_or("127.0.0.1") + ":")) << join_address_;
  if (lan) {
    EXPECT_FALSE(reachable(*lan, port_)) << *lan;
  }
  // Dropping the switch without throwing it stops the server too.
  server::StopSwitch dropped = std::move(*stop_);
  // Removes the switch that was moved from, so that the one destroyed in the next block is the
  // last.
  stop_.reset();
  { server::StopSwitch gone = std::move(dropped); }
  // Polled, because the listener may close a little after the destructor has returned.
  EXPECT_TRUE(eventually([&] { return !reachable("127.0.0.1", port_); }));
}

// The stop closes the connections that wait for a request, the first or the next
// one after a reply, instead of leaving them to their timeouts (10 s and a minute).
TEST_F(HttpTest, TheStopClosesConnectionsThatWaitForARequest) {
  start();
  asio::io_context io;
  tcp::socket fresh(io), kept(io);
  beast::error_code ec;
  fresh.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  ASSERT_FALSE(ec) << ec.message();
  kept.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  ASSERT_FALSE(ec) << ec.message();
  // HTTP/1.1 without a Connection header asks for the connection to stay open, which puts this
  // socket into the wait for a next request.
  const std::string get = std::string("GET /j/") + kCode + " HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(kept, asio::buffer(get), ec);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> res;
  res.body_limit(boost::none);
  http::read(kept, buf, res, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Without this the end of file below would prove nothing, since the server would have closed the
  // connection after its reply anyway.
  ASSERT_TRUE(res.get().keep_alive());
  const auto t0 = std::chrono::steady_clock::now();
  stop_->stop();
  end_session();
  ASSERT_TRUE(eventually([&] { return stop_->ended(); }, 8s));
  // Well under the 10 s a fresh connection may wait, so a pass cannot come from that timeout
  // running out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  for (tcp::socket* s : {&fresh, &kept}) {
    char byte = 0;
    s->read_some(asio::buffer(&byte, 1), ec);
    // An orderly close, not a reset and no stray bytes.
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
  }
}

TEST_F(HttpTest, OnTheNetworkEveryAddressReachesTheServer) {
  const auto lan = platform::pick_lan_ip();
  start([](server::Config& c) { c.network = true; });
  EXPECT_TRUE(reachable("127.0.0.1", port_));
  if (lan) {
    EXPECT_TRUE(reachable(*lan, port_)) << *lan;
  }
}

TEST_F(HttpTest, TheUploadBodyLimitHoldsBeforeTheHandler) {
  start();
  join_uploader();
  // Ends in an open Content-Length, so each request below adds its own number and the blank line.
  const std::string head = std::string("POST /upload/") + kCode + " HTTP/1.1\r\nHost: x\r\nContent-Type: image/png\r\nX-Client-Id: " +
                           kUploader + "\r\nX-File-Name: a.png\r\nContent-Length: ";
  // One byte over: refused by the server at the header, the handler never runs.
  auto over = raw_exchange(port_, head + std::to_string(server::kUploadBodyLimit + 1) + "\r\n\r\n", 0);
  // No byte of the body was sent, so the announced length alone was enough for the refusal.
  EXPECT_EQ(over.status, 413u);
  // Exactly at the limit: the handler reads it and refuses the file by its size.
  auto at = raw_exchange(port_, head + std::to_string(server::kUploadBodyLimit) + "\r\n\r\n", server::kUploadBodyLimit);
  // The status tells who refused: 413 comes from the server's body limit, 400 with a text from the
  // upload handler. The body limit must therefore lie above the 50 MB allowed for a file, or this
  // text would never be reached.
  EXPECT_EQ(at.status, 400u);
  EXPECT_EQ(at.body, "Datei größer als 50 MB");
  // Every other route refuses a body before reading it.
  auto meta = raw_exchange(port_, "GET /meta HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n", 0);
  EXPECT_EQ(meta.status, 413u);
  // The directory need not exist yet, since no upload has succeeded.
  EXPECT_TRUE(!std::filesystem::exists(media_) || std::filesystem::is_empty(media_));
}

TEST_F(HttpTest, UploadsAreStoredByContentAndCountedAgainstTheTotal) {
  std::vector<std::string> hooked;
  // The hook may run on a server thread while the test reads the list on its own.
  std::mutex hooked_mutex;
  // The hook holds references to the two locals above, so it has to be removed before they go out
  // of scope.
  upload::set_saved_hook([&](const std::string& ref) {
    std::lock_guard lock(hooked_mutex);
    hooked.push_back(ref);
  });
  start([](server::Config& c) { c.upload_total_limit = 200; });
  join_uploader();
  const std::string path = std::string("/upload/") + kCode;
  const std::pair<std::string, std::string> id{"X-Client-Id", kUploader};
  const std::string png = png_bytes();
  // The stored name is the hash of the content with the extension; the name the phone sent plays
  // no part in it, as the second upload under "b.png" shows.
  const std::string ref = session::crypto::sha256_hex(png) + ".png";
  auto first = http_request(port_, http::verb::post, path, png, {{"Content-Type", "image/png"}, {"X-File-Name", "Mein%20Bild.png"}, id});
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(json::parse(first.body), (json{{"ref", ref}, {"name", "Mein Bild.png"}, {"mime", "image/png"}, {"size", 64}}));
  EXPECT_EQ(first.headers["Content-Type"], "application/json");
  // The same content again, however often: the same file, counted once.
  auto second = http_request(port_, http::verb::post, path, png, {{"X-File-Name", "b.png"}, id});
  ASSERT_EQ(second.status, 200u);
  EXPECT_EQ(json::parse(second.body)["ref"], ref);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(http_request(port_, http::verb::post, path, png, {{"X-File-Name", "b.png"}, id}).status, 200u) << i;
  {
    std::lock_guard lock(hooked_mutex);
    // One call for each accepted upload, repeats included: the first, the second and the five of
    // the loop.
    EXPECT_EQ(hooked, std::vector<std::string>(7, ref));
  }
  upload::set_saved_hook({});
  // 64 of 200 bytes are taken: 60 more pass, then 80 would pass the total.
  struct Case {
    std::string what;
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    std::string reply;
  };
  // The rows run in order against one running total. The last is refused only because the row
  // before it was stored: 64 + 60 + 80 = 204 passes 200, while 64 + 80 = 144 would fit.
  const std::vector<Case> cases = {
      {"wrong code", "/upload/000000", png, {{"X-File-Name", "a.png"}, id}, 404, ""},
      {"no device", path, png, {{"X-File-Name", "a.png"}}, 403, "not_joined"},
      {"a device that never joined", path, png, {{"X-File-Name", "a.png"}, {"X-Client-Id", "stranger-0123456789abcdef"}},
       403, "not_joined"},
      {"empty", path, "", {{"X-File-Name", "a.png"}, id}, 400, "Die Datei ist leer"},
      {"content not matching", path, std::string(64, 'j'), {{"X-File-Name", "a.png"}, id}, 400,
       "Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung"},
      {"name with foreign bytes is empty, type decides", path, png_bytes(60),
       {{"X-File-Name", "b\xc3\xa4.txt"}, {"Content-Type", "image/png"}, id}, 200, ""},
      {"past the total", path, png_bytes(80), {{"X-File-Name", "c.png"}, id}, 507, "upload_full"},
  };
  for (const auto& c : cases) {
    auto r = http_request(port_, http::verb::post, c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // An empty expected reply means the body is not compared.
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.what;
    }
    // The only accepted row sent a name with raw non-ASCII bytes, which counts as no name; the
    // server then puts "datei" in its place and takes the extension from the content type.
    if (c.status == 200) {
      EXPECT_EQ(json::parse(r.body)["name"], "datei") << c.what;
    }
  }
  // Refusals left no file behind: the two stored ones only, no temporary file.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(media_)) {
    ++files;
    // 64 hex digits and ".png" make 68 characters; a leftover temporary file would stand out by
    // its length or by the count.
    EXPECT_EQ(e.path().filename().string().size(), 68u) << e.path();
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(HttpTest, ATruncatedUploadLeavesNothingAndCountsNothing) {
  // The total equals the size of one whole upload, so a single byte still counted for the broken
  // one would make the next fail.
  start([](server::Config& c) { c.upload_total_limit = 100; });
  join_uploader();
  const std::string head = std::string("POST /upload/") + kCode + " HTTP/1.1\r\nHost: x\r\nX-Client-Id: " + kUploader +
                           "\r\nX-File-Name: a.txt\r\nContent-Length: 100\r\n\r\n";
  // Announces 100 bytes, sends 40 and closes.
  raw_exchange(port_, head, 40, true);
  // The whole total is still free.
  EXPECT_TRUE(eventually([&] {
    // Tried again until it passes, because the server notices the closed connection in its own
    // time and may refuse the device until then.
    auto r = http_request(port_, http::verb::post, std::string("/upload/") + kCode, std::string(100, 't'),
                          {{"X-File-Name", "b.txt"}, {"X-Client-Id", kUploader}});
    return r.status == 200;
  }));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(media_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

// Slow uploads cannot keep the others out: a body that stalls is closed, and a
// device runs one upload at a time.
TEST_F(HttpTest, StalledUploadsAreClosedAndADeviceRunsOneAtATime) {
  // Short enough for the test to wait for, yet longer than the pause before the second request of
  // the same device.
  start([](server::Config& c) { c.timings.upload_stall = 2000ms; });
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < 5; ++i) {
    phones.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(phones.back()->join(port_, "slow-" + std::to_string(i) + "-0123456789abcdefghij"));
  }
  // Four devices of four addresses each begin an upload and then send nothing: every
  // slot is taken.
  asio::io_context io;
  std::vector<tcp::socket> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.emplace_back(io);
    stalled.back().open(tcp::v4());
    stalled.back().bind(tcp::endpoint(asio::ip::make_address("127.0.0." + std::to_string(11 + i)), 0));
    stalled.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    // Announces 1000 bytes and brings 10, so the server has begun to read a body that never goes
    // on.
    const std::string head = std::string("POST /upload/") + kCode + " HTTP/1.1\r\nHost: x\r\nX-Client-Id: slow-" +
                             std::to_string(i) + "-0123456789abcdefghij\r\nX-File-Name: a.txt\r\nContent-Length: 1000\r\n\r\n" +
                             std::string(10, 't');
    asio::write(stalled.back(), asio::buffer(head));
  }
  // The same device again while its upload runs: refused at once.
  std::this_thread::sleep_for(500ms);
  auto again = http_request(port_, http::verb::post, std::string("/upload/") + kCode, "x",
                            {{"X-File-Name", "b.txt"}, {"X-Client-Id", "slow-0-0123456789abcdefghij"}});
  EXPECT_EQ(again.status, 429u);
  // A fifth device gets through once the stalled bodies are closed.
  const auto t0 = std::chrono::steady_clock::now();
  auto fifth = http_request(port_, http::verb::post, std::string("/upload/") + kCode, "fifth",
                            {{"X-File-Name", "c.txt"}, {"X-Client-Id", "slow-4-0123456789abcdefghij"}});
  // This request was not refused for lack of a slot but held until one came free, which the bound
  // below limits to 8 s.
  EXPECT_EQ(fifth.status, 200u) << fifth.body;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  for (auto& sock : stalled) {
    char byte = 0;
    beast::error_code ec;
    sock.read_some(asio::buffer(&byte, 1), ec);
    // The read must fail outright: a connection still open would block here, and a reply sent
    // before closing would arrive as data without an error.
    EXPECT_TRUE(ec) << "a stalled upload stays open";
  }
}

TEST_F(HttpTest, MediaServesOnlyStoredNamesWithSafeHeaders) {
  start();
  std::filesystem::create_directories(media_);
  const std::string png = png_bytes();
  const std::string name = session::crypto::sha256_hex(png) + ".png";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // requested.
  std::ofstream(media_ / name, std::ios::binary) << png;
  // The right length and a file that exists, but with a capital among the hex digits: the 404
  // below comes from the name, not from a missing file.
  const std::string upper = session::crypto::sha256_hex(png).substr(0, 63) + "A.png";
  std::ofstream(media_ / upper, std::ios::binary) << png;
  // A directory under a perfectly valid name, so the name check alone is not enough to refuse it.
  const std::string dir_name = std::string(64, 'd') + ".png";
  std::filesystem::create_directories(media_ / dir_name);
  std::ofstream(dir_ / "secret.txt") << "geheim";

  auto ok = http_request(port_, http::verb::get, "/media/" + name);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, png);
  EXPECT_EQ(ok.headers["Content-Type"], "image/png");
  EXPECT_EQ(ok.headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(ok.headers["Content-Security-Policy"], "sandbox");
  // The name is the hash of the content, so what stands under it does not change and a browser may
  // keep it for a year.
  EXPECT_EQ(ok.headers["Cache-Control"], "public, max-age=31536000, immutable");
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>";
  const std::string svg_name = session::crypto::sha256_hex(svg) + ".svg";
  std::ofstream(media_ / svg_name, std::ios::binary) << svg;
  auto drawing = http_request(port_, http::verb::get, "/media/" + svg_name);
  EXPECT_EQ(drawing.status, 200u);
  EXPECT_EQ(drawing.headers["Content-Type"], "image/svg+xml");
  // A drawing can carry script, as this one does. Its policy forbids every source, leaves only
  // inline styles for the look of the drawing, and adds the sandbox.
  EXPECT_EQ(drawing.headers["Content-Security-Policy"], "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  EXPECT_EQ(drawing.headers["X-Content-Type-Options"], "nosniff");

  // Besides the paths that try to climb out, each name here breaks one rule: a digit short, a
  // character too many, a foreign extension at the right length, a trailing NUL. Escaped slashes
  // count as well, because the route decodes them before the name is checked.
  for (const std::string& hostile : std::vector<std::string>{
           "/media/..%2Fsecret.txt", "/media/%2E%2E%2Fsecret.txt", "/media/..", "/media/" + upper,
           "/media/" + dir_name, "/media/" + std::string(64, 'a') + ".png",  // missing
           "/media/" + name.substr(1), "/media/" + name + "x", "/media/" + name.substr(0, 65) + "exe",
           "/media/" + name + "%00", "/media/%2Fetc%2Fpasswd"})
    EXPECT_EQ(http_request(port_, http::verb::get, hostile).status, 404u) << hostile;
}

}  // namespace
}  // namespace hw::test
