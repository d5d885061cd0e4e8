// The simulated phones of the WebSocket benchmarks: their frames, connecting one over
// loopback, running one step on every phone at once, and the percentiles of their
// figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>

namespace hw::bench::phones {

inline constexpr auto tuple_awaitable = boost::asio::as_tuple(boost::asio::use_awaitable);
inline constexpr const char* kCode = "482915";

[[noreturn]] inline void die(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

inline std::string join_frame(const std::string& client_id) {
  return R"({"v":2,"t":"join","d":{"client_id":")" + client_id + R"(","session_code":")" + kCode +
         R"(","caps":["app_1_17"]}})";
}

// Phone `i`'s answer; a later `round` is a new submission with another value.
inline std::string answer_frame(int i, int round = 0) {
  const std::string id = round == 0 ? "s" + std::to_string(i) : "r" + std::to_string(round) + "s" + std::to_string(i);
  return R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":")" + id + R"(","payload":{"value":")" +
         std::to_string((i + round) % 100) + R"("}}})";
}

// The value below which the share `p` of `v` lies (1.0: the largest).
inline double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A plain WebSocket to the participant server on loopback, at /ws, in text mode.
inline boost::asio::awaitable<void> connect_local(boost::beast::websocket::stream<boost::beast::tcp_stream>& ws, std::uint16_t port) {
  auto [ec] = co_await boost::beast::get_lowest_layer(ws).async_connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), tuple_awaitable);
  if (ec) die("connect", ec.message());
  boost::beast::get_lowest_layer(ws).expires_never();
  auto [hec] = co_await ws.async_handshake("127.0.0.1", "/ws", tuple_awaitable);
  if (hec) die("handshake", hec.message());
  ws.text(true);
}

// Runs `step(phone, index)` on every phone at once (each on its socket's executor)
// and waits for all; the seconds it took.
template <class Phone, class Step>
double phase(std::vector<std::unique_ptr<Phone>>& phones, Step step) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::future<void>> done;
  done.reserve(phones.size());
  for (std::size_t i = 0; i < phones.size(); ++i)
    done.push_back(boost::asio::co_spawn(phones[i]->ws.get_executor(), step(*phones[i], static_cast<int>(i)), boost::asio::use_future));
  for (auto& f : done) f.get();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Phone>
void close_all(std::vector<std::unique_ptr<Phone>>& phones) {
  for (auto& p : phones) {
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(p->ws).socket().close(ec);
  }
}

}  // namespace hw::bench::phones
