// One participant's WebSocket: admission and join, then the message loop.
// Internal to src/server.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/empty_body.hpp>

#include "server/state.hpp"

namespace hw::server {

// Takes over the socket of an upgrade request to /ws: accepts the upgrade and
// runs the connection until it ends. The caller has taken a waiting place
// (ServerState::take_waiting); this gives it back once the first frame is handled,
// and sets `late` to close the socket should it have to make room before then.
// The socket's place (`lease`) is held until the connection ends.
boost::asio::awaitable<void> run_websocket(std::shared_ptr<ServerState> st, boost::asio::ip::tcp::socket socket,
                                           boost::beast::http::request<boost::beast::http::empty_body> req,
                                           std::string peer, SocketLease lease, std::shared_ptr<LateCloser> late);

// An upgrade that found no waiting place, on the request's own stream: answered as a
// full session (what the phone shows and retries on), with the handshake's answer, the
// refusal and the close in one write, and closed within the close timing. Its first
// frame is never waited for. A request whose key or version no WebSocket client sends
// hears 400.
boost::asio::awaitable<void> refuse_websocket(const ServerState& st, boost::beast::tcp_stream& stream,
                                              const boost::beast::http::request<boost::beast::http::empty_body>& req);

}  // namespace hw::server
