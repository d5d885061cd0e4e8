// The participants' app as a phone receives it: the bytes on the wire (status line,
// headers and body, as read from the real participant server) of the first load, the
// start page with the app's script and its style sheet (formula typesetter and fonts
// come only when a text needs them), for a client that takes brotli, one that takes
// gzip only and one that names no coding, with the ratio of each to the uncompressed
// load measured in the same run; beside it the tree the program carries.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fmt/core.h>

#include "live_session.hpp"
#include "server/server.hpp"
#include "server/spa.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::size_t kGoal = 140'000;
constexpr char kCode[] = "482915";

struct Sizes {
  std::size_t files = 0;
  std::size_t plain = 0;
  std::size_t br = 0;
  std::size_t gzip = 0;
};

void walk(std::span<const hw::server::spa::Entry> entries, Sizes& s) {
  for (const auto& e : entries) {
    if (e.directory) {
      walk(e.entries, s);
      continue;
    }
    ++s.files;
    s.plain += e.bytes.size();
    s.br += e.br.empty() ? e.bytes.size() : e.br.size();
    s.gzip += e.gzip.empty() ? e.bytes.size() : e.gzip.size();
  }
}

struct Fetched {
  unsigned status = 0;
  std::size_t wire = 0;  // bytes read off the socket for this response
  std::string body;
  std::string encoding;
};

Fetched get(std::uint16_t port, const std::string& target, const char* accept) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (accept != nullptr) req.set(http::field::accept_encoding, accept);
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> res;
  res.body_limit(64 * 1024 * 1024);
  Fetched f;
  f.wire = http::read(stream, buf, res);
  f.status = res.get().result_int();
  f.encoding = std::string(res.get()[http::field::content_encoding]);
  f.body = std::move(res.get().body());
  return f;
}

// The start page and the files it names under /a/.
std::size_t first_load(std::uint16_t port, const char* accept, std::string_view label) {
  std::vector<std::pair<std::string, Fetched>> got;
  got.emplace_back(std::string("/j/") + kCode, get(port, std::string("/j/") + kCode, accept));
  const auto plain_page = get(port, std::string("/j/") + kCode, nullptr).body;
  for (auto at = plain_page.find("\"/a/"); at != std::string::npos; at = plain_page.find("\"/a/", at + 1)) {
    const std::string path = plain_page.substr(at + 1, plain_page.find('"', at + 1) - at - 1);
    got.emplace_back(path, get(port, path, accept));
  }
  std::size_t sum = 0;
  fmt::print("  {}:\n", label);
  for (const auto& [path, f] : got) {
    if (f.status != 200) {
      fmt::print(stderr, "app_size: {} answered {}\n", path, f.status);
      std::exit(1);
    }
    fmt::print("    {:<36} {:>8} bytes on the wire ({})\n", path, f.wire, f.encoding.empty() ? "as built" : f.encoding);
    sum += f.wire;
  }
  return sum;
}

}  // namespace

int main() {
  const auto tree = hw::server::spa::tree();
  if (tree.empty()) {
    std::printf("app_size: this build has no participants' app (HW_STUDENT_APP=OFF)\n");
    return 1;
  }
  Sizes s;
  walk(tree, s);

  asio::thread_pool pool(2);
  auto [engine, events] =
      hw::session::start_engine(pool.get_executor(), hw::bench::open_question_state(kCode, "numeric"), std::nullopt);
  hw::server::Config c;
  c.code = kCode;
  c.media_dir = std::filesystem::temp_directory_path();
  c.join_mode = "anonymous";
  c.engine = engine;
  c.events = events;
  c.first_port = 0;
  auto started = hw::server::start(pool.get_executor(), std::move(c));
  if (!started) {
    fmt::print(stderr, "app_size: server: {}\n", started.error().message());
    return 1;
  }

  fmt::print("first load of the participants' app, read from the participant server:\n");
  // What Chromium and Firefox send, what a client without brotli sends, and none.
  const std::size_t br = first_load(started->port, "gzip, deflate, br, zstd", "brotli (a current browser)");
  const std::size_t gzip = first_load(started->port, "gzip, deflate", "gzip (a client without brotli)");
  const std::size_t identity = first_load(started->port, nullptr, "identity (no Accept-Encoding)");
  const auto row = [&](const char* name, std::size_t n) {
    fmt::print("  {:<9} {:>9} bytes on the wire   ratio to identity {:.3f}   goal < {}: {}\n", name, n,
               static_cast<double>(n) / static_cast<double>(identity), kGoal, n < kGoal ? "met" : "NOT met");
  };
  row("br", br);
  row("gzip", gzip);
  fmt::print("  {:<9} {:>9} bytes on the wire   (the same-run reference)\n", "identity", identity);
  fmt::print("whole tree   {:>9} bytes as built in {} files; stored forms br {} ({:.3f}), gzip {} ({:.3f})\n", s.plain,
             s.files, s.br, static_cast<double>(s.br) / static_cast<double>(s.plain), s.gzip,
             static_cast<double>(s.gzip) / static_cast<double>(s.plain));

  hw::session::EngineMsg end{hw::session::EngineMsg::End{}};
  engine.try_send(std::move(end));
  hw::server::StopSwitch stop = std::move(started->stop);
  stop.stop();
  while (!stop.ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  engine = {};
  events = {};
  pool.join();
  return 0;
}
