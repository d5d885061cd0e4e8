// A free range of ports for a participant server under test.
#pragma once

#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace hw::test {

// A free range of four ports on every interface, found by binding.
inline std::uint16_t free_port_range() {
  namespace asio = boost::asio;
  for (int attempt = 0; attempt < 50; ++attempt) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
    const std::uint16_t first = probe.local_endpoint().port();
    probe.close();
    if (first > 65'000) continue;
    bool all = true;
    for (std::uint16_t p = first; p < first + 4 && all; ++p) {
      boost::system::error_code ec;
      asio::ip::tcp::acceptor a(io);
      a.open(asio::ip::tcp::v4(), ec);
      if (!ec) a.bind(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), p), ec);
      all = !ec;
    }
    if (all) return first;
  }
  return 0;
}

}  // namespace hw::test
