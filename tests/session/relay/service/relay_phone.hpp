// A participant's page on the test relay: a real WebSocket client over TLS that
// greets the relay as a participant and seals and opens its messages with the
// session key, as the participants' app does.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "session/crypto.hpp"

namespace hw::test {

class RelayPhone {
 public:
  RelayPhone(const std::string& ca_file, const session::crypto::Key& key) : key_(key) {
    tls_.set_verify_mode(boost::asio::ssl::verify_peer);
    tls_.load_verify_file(ca_file);
  }

  // Connects to the relay, greets it for `room` and returns its hello_ok data.
  std::optional<nlohmann::json> open(std::uint16_t port, const std::string& room) {
    namespace asio = boost::asio;
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(ws_).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return std::nullopt;
    SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), "localhost");
    ws_.next_layer().handshake(asio::ssl::stream_base::client, ec);
    if (ec) return std::nullopt;
    ws_.handshake("localhost", "/relay", ec);
    if (ec) return std::nullopt;
    send_frame({{"v", 2}, {"t", "hello"}, {"d", {{"role", "participant"}, {"room", room}, {"c", "abc123"}}}});
    auto ok = next_frame();
    if (!ok || ok->value("t", "") != "hello_ok") return std::nullopt;
    up_ = (*ok)["d"].value("up", "");
    return (*ok)["d"];
  }

  // Seals the participant message and sends it in a msg frame.
  void send(const nlohmann::json& message) {
    send_frame({{"v", 2}, {"t", "msg"}, {"d", {{"payload", session::crypto::seal_text(key_, message.dump(), "")}}}});
  }
  void send_frame(const nlohmann::json& f) {
    boost::beast::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(f.dump()), ec);
  }

  // The next relay frame as it came; none on timeout or close.
  std::optional<nlohmann::json> next_frame(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    buffer_.clear();
    boost::beast::get_lowest_layer(ws_).expires_after(wait);
    boost::beast::error_code ec;
    bool done = false;
    // Asynchronous, so that the stream's time limit applies.
    ws_.async_read(buffer_, [&](boost::beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run();
    if (!done || ec) return std::nullopt;
    return nlohmann::json::parse(boost::beast::buffers_to_string(buffer_.data()), nullptr, false);
  }

  // The next opened message from the host, pings skipped unless asked for.
  std::optional<nlohmann::json> next(std::chrono::milliseconds wait = std::chrono::seconds(5), bool pings = false) {
    for (;;) {
      auto f = next_frame(wait);
      if (!f || !f->is_object()) return std::nullopt;
      if (f->value("t", "") != "msg") {
        last_other_ = *f;
        return std::nullopt;
      }
      auto plain = session::crypto::open_text(key_, (*f)["d"].value("payload", ""), "");
      if (!plain) return std::nullopt;
      auto msg = nlohmann::json::parse(std::string(plain->begin(), plain->end()), nullptr, false);
      if (!pings && msg.value("t", "") == "ping") continue;
      return msg;
    }
  }
  std::string next_tag(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto m = next(wait);
    return m ? m->value("t", "") : "";
  }
  // A frame other than msg that next() met.
  const nlohmann::json& last_other() const { return last_other_; }
  const std::string& up_token() const { return up_; }
  void close() {
    boost::beast::error_code ec;
    ws_.close(boost::beast::websocket::close_code::normal, ec);
  }

 private:
  session::crypto::Key key_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
  boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_{io_, tls_};
  boost::beast::flat_buffer buffer_;
  std::string up_;
  nlohmann::json last_other_;
};

}  // namespace hw::test
