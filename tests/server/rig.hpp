// A running session for server tests: the real engine, its store writer on a
// file database, and the participant server on 127.0.0.1; plus phones (real
// Beast WebSocket clients) and one-shot HTTP requests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "../../bench/phones.hpp"
#include "../support/eventually.hpp"
#include "../support/ws_rig.hpp"
#include "server/server.hpp"
#include "session/engine/engine.hpp"

namespace hw::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr const char* kCode = "482915";

// A client id of the length devices use.
inline std::string device(int n) { return "device-" + std::to_string(n) + "-abcdefghijklmnopqrstuvwx"; }

inline std::string join_frame(const std::string& client, const std::string& code = kCode, int v = 2,
                              const std::string& extra = "") {
  return R"({"v":)" + std::to_string(v) + R"(,"t":"join","d":{"client_id":")" + client + R"(","session_code":")" +
         code + R"(","caps":["app_1_17"])" + extra + "}}";
}
inline std::string answer_frame(std::int64_t sq, const std::string& submit, const std::string& payload) {
  return R"({"v":2,"t":"answer_submit","d":{"sq_id":)" + std::to_string(sq) + R"(,"submit_id":")" + submit +
         R"(","payload":)" + payload + "}}";
}

// One participant's browser tab.
class Phone {
 public:
  // Connects (from the loopback address `from`) and upgrades; false when either fails.
  bool open(std::uint16_t port, const std::string& from = "127.0.0.1") {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.open(tcp::v4(), ec);
    // Before the connect: the window is agreed in the handshake.
    if (!ec && receive_buffer_ > 0) sock.set_option(asio::socket_base::receive_buffer_size(receive_buffer_), ec);
    if (!ec) sock.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    if (!ec) sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return false;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    ws_.handshake("127.0.0.1", "/ws", ec);
    return !ec;
  }
  void send(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
  }
  void send_binary(const std::string& bytes) {
    beast::error_code ec;
    ws_.binary(true);
    ws_.write(asio::buffer(bytes), ec);
    ws_.text(true);
  }
  // The next message, pings skipped unless asked for; none when the socket
  // closed (error() tells how) or nothing came within `wait`.
  std::optional<json> next(std::chrono::milliseconds wait = 5s, bool pings = false) {
    for (;;) {
      buffer_.clear();
      beast::get_lowest_layer(ws_).expires_after(wait);
      bool done = false;
      ws_.async_read(buffer_, [&](beast::error_code e, std::size_t) {
        error_ = e;
        done = true;
      });
      io_.restart();
      io_.run();
      if (!done || error_) return std::nullopt;
      json j = json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
      if (!pings && j.is_object() && j.value("t", "") == "ping") continue;
      return j;
    }
  }
  // The next message's tag, "" when there is none.
  std::string next_tag(std::chrono::milliseconds wait = 5s) {
    auto j = next(wait);
    return j && j->is_object() ? j->value("t", "") : "";
  }
  // Joins as `client` and returns the state message, or none.
  std::optional<json> join(std::uint16_t port, const std::string& client) {
    if (!open(port)) return std::nullopt;
    send(join_frame(client));
    auto j = next();
    if (!j || j->value("t", "") != "state") return std::nullopt;
    return j;
  }
  // A fixed receive buffer for the next open (the kernel's own tuning otherwise).
  void receive_buffer(int bytes) { receive_buffer_ = bytes; }
  beast::error_code error() const { return error_; }
  // Whether the last read ended with a close frame.
  bool closed_cleanly() const { return error_ == websocket::error::closed; }
  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
  beast::error_code error_;
  int receive_buffer_ = 0;
};

// `n` phones at once from the loopback address `from`, each trying the join frames
// `tries(i)` gives in turn, a fresh connection each, until one gets its state: for
// each phone that joined, the seconds from its first try.
inline std::vector<double> join_hall(std::uint16_t port, const char* from, int n,
                                     std::function<std::vector<std::string>(int)> tries) {
  namespace bp = bench::phones;
  asio::thread_pool clients(2);
  std::mutex m;
  std::vector<double> took;
  auto phone = [&](int i) -> asio::awaitable<void> {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& frame : tries(i)) {
      websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
      auto& sock = beast::get_lowest_layer(ws).socket();
      beast::error_code ec;
      sock.open(tcp::v4(), ec);
      if (!ec) sock.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
      if (ec) co_return;
      std::tie(ec) = co_await sock.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), bp::tuple_awaitable);
      if (!ec) std::tie(ec) = co_await ws.async_handshake("127.0.0.1", "/ws", bp::tuple_awaitable);
      // A phone the server turned away counts as not joined.
      if (ec) co_return;
      ws.text(true);
      std::size_t bytes = 0;
      std::tie(ec, bytes) = co_await ws.async_write(asio::buffer(frame), bp::tuple_awaitable);
      beast::flat_buffer buf;
      if (!ec) std::tie(ec, bytes) = co_await ws.async_read(buf, bp::tuple_awaitable);
      const bool joined = !ec && json::parse(beast::buffers_to_string(buf.data()), nullptr, false).value("t", "") == "state";
      beast::get_lowest_layer(ws).socket().close(ec);
      if (!joined) continue;
      std::lock_guard lock(m);
      took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      co_return;
    }
  };
  std::vector<std::future<void>> done;
  for (int i = 0; i < n; ++i) done.push_back(asio::co_spawn(clients, phone(i), asio::use_future));
  for (auto& f : done) f.get();
  clients.join();
  return took;
}

struct HttpReply {
  unsigned status = 0;
  std::string body;
  http::fields headers;
};

// One request on a fresh connection; status 0 when the exchange failed.
inline HttpReply http_request(std::uint16_t port, http::verb method, const std::string& target, std::string body = {},
                              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  HttpReply out;
  beast::error_code ec;
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return out;
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(stream, req, ec);
  if (ec) return out;
  beast::flat_buffer buf;
  http::response_parser<http::string_body> res;
  res.body_limit(64 * 1024 * 1024);
  http::read(stream, buf, res, ec);
  if (ec) return out;
  out.status = res.get().result_int();
  out.body = res.get().body();
  for (const auto& f : res.get()) out.headers.set(f.name_string(), f.value());
  return out;
}

// A session of one open numeric question (sq 1) with its engine, store writer
// and server.
class ServerRig : public LiveSessionRig {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-server-");
    add_session(kCode, "numeric");
    media_ = dir_ / "media";
  }
  void TearDown() override {
    stop_all();
    StoreFixture::TearDown();
  }

  // Starts engine, writer and server; `tune` adjusts the server's config,
  // `prepare` the session's state.
  void start(std::function<void(server::Config&)> tune = {},
             std::function<void(session::SessionState&)> prepare = {}) {
    session::SessionState state = session::SessionState::create(kCode, {});
    session::LiveQuestion q;
    q.sq_id = 1;
    q.question_id = 1;
    q.qtype = question::QuestionType::numeric;
    q.title = "Wie viele?";
    q.status = session::QuestionStatus::open;
    state.questions.push_back(std::move(q));
    if (prepare) prepare(state);
    run_engine(std::move(state));
    server::Config c;
    c.code = kCode;
    c.media_dir = media_;
    c.join_mode = "anonymous";
    c.engine = engine_;
    c.events = events_;
    c.first_port = 0;  // any free port
    c.timings.ping = 60s;  // no pings unless a test asks
    if (tune) tune(c);
    auto started = server::start(pool_.get_executor(), std::move(c));
    ASSERT_TRUE(started) << started.error().message();
    port_ = started->port;
    join_address_ = started->join_address;
    stop_.emplace(std::move(started->stop));
  }

  // Ends the engine and waits until the writer has written everything.
  void finish_writer() {
    engine_ = {};
    events_ = {};
    if (written_.valid()) {
      if (stop_) stop_->stop();
      ASSERT_TRUE(eventually([&] { return !stop_ || stop_->ended(); }, 10s));
      stop_.reset();
      written_.get();
    }
  }
  void stop_all() {
    bool ended = true;
    // The engine ends first, so that the connections need not wait for it.
    end_session_if_running();
    if (stop_) {
      stop_->stop();
      ended = eventually([&] { return stop_->ended(); }, 10s);
      EXPECT_TRUE(ended) << "the server did not end";
      stop_.reset();
    }
    end_session_if_running();
    engine_ = {};
    events_ = {};
    if (written_.valid()) written_.wait_for(10s);
    // A server that did not end must not hang the test binary.
    if (!ended) pool_.stop();
    pool_.join();
    writer_pool_.join();
  }

  std::optional<server::StopSwitch> stop_;
  std::uint16_t port_ = 0;
  std::string join_address_;
  std::filesystem::path media_;
};

}  // namespace hw::test
