// One accepted TCP connection: HTTP requests one after another, routed by the
// route table, until the peer leaves, the server stops while it waits for the
// next request, or it upgrades to the participants' WebSocket. Internal to
// src/server.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/state.hpp"

namespace hw::server {

// `lease` is the socket's place, taken by the accept loop as one that waits for its
// first request; this sets `late` to close the socket while it waits.
boost::asio::awaitable<void> serve_http(std::shared_ptr<ServerState> st, boost::asio::ip::tcp::socket socket,
                                        SocketLease lease, std::shared_ptr<LateCloser> late);

}  // namespace hw::server
