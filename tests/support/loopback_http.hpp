// A small HTTP server on 127.0.0.1 for tests of the process's HTTP client: each
// request is answered by the test's handler on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace hw::test {

// What a handler gives back for one request. Each argument has a default and the constructor is
// implicit, so a handler may return a bare status such as 404.
struct CannedReply {
  CannedReply(unsigned s = 200, std::string b = {}, std::vector<std::pair<std::string, std::string>> h = {},
              std::chrono::milliseconds d = std::chrono::milliseconds(0))
      : status(s), body(std::move(b)), headers(std::move(h)), delay(d) {}
  unsigned status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay;  // before the answer
};

struct SeenRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  // Compares names exactly, case included, as the client sent them. The first match wins, and a
  // missing header reads the same as an empty one.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return {};
  }
};

class LoopbackHttp {
 public:
  using Handler = std::function<CannedReply(const SeenRequest&)>;
  explicit LoopbackHttp(Handler h) : handler_(std::move(h)) {
    namespace asio = boost::asio;
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    // Port 0 lets the system pick a free port, so the number is known only after the bind and is
    // read back below.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { run(); });
  }
  // `stop_` is set before the wake-up connection, so that run() sees it when accept returns. The
  // accept thread is joined first, since it alone adds to `conns_`. A connection thread waits in
  // its read until the client closes, so clients must let go of kept-alive connections before this
  // runs.
  ~LoopbackHttp() {
    stop_ = true;
    boost::system::error_code ec;
    // Wakes the blocking accept.
    boost::asio::ip::tcp::socket s(io_);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    s.close(ec);
    thread_.join();
    for (auto& t : conns_) t.join();
  }
  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  void run() {
    for (;;) {
      boost::asio::ip::tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (stop_) return;
      if (ec) continue;
      conns_.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
    }
  }
  void serve(boost::asio::ip::tcp::socket sock) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    // Lives across the loop, since one read may take in bytes of the next request, which the next
    // round then parses.
    beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(sock, buf, req, ec);
      if (ec) return;
      SeenRequest r{std::string(req.target()), {}};
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      {
        // Recorded before the handler runs, and the lock is released again, so the handler may
        // call seen() and finds its own request there.
        std::lock_guard lock(m_);
        seen_.push_back(r);
      }
      CannedReply c = handler_(r);
      if (c.delay.count() > 0) std::this_thread::sleep_for(c.delay);
      http::response<http::string_body> res{static_cast<http::status>(c.status), req.version()};
      for (const auto& [k, v] : c.headers) res.set(k, v);
      res.body() = c.body;
      res.keep_alive(req.keep_alive());
      // Comes after the body is set, because it derives Content-Length from it.
      res.prepare_payload();
      http::write(sock, res, ec);
      if (ec || !res.keep_alive()) return;
    }
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::mutex m_;
  std::vector<SeenRequest> seen_;
};

}  // namespace hw::test
