// What a phone sends first comes straight from the network: the HTTP request
// (parsed by the server's parser with its limits, then routed) and, on the
// WebSocket, the first frame and the messages after it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "server/frames.hpp"
#include "server/routes.hpp"
#include "server/server.hpp"
#include "session/engine/device_request.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(hw::server::kUploadBodyLimit);
  parser.eager(false);
  boost::beast::error_code ec;
  // Fed in two pieces, as a network read splits it.
  const std::size_t half = size / 2;
  std::size_t used = parser.put(boost::asio::buffer(data, half), ec);
  if ((!ec || ec == http::error::need_more) && !parser.is_done()) {
    ec = {};
    used += parser.put(boost::asio::buffer(data + used, size - used), ec);
  }
  if (parser.is_header_done()) {
    const auto& req = parser.get();
    const auto r = hw::server::route(req.method_string(), req.target());
    (void)hw::server::query_value(r.query, "code");
  }
  (void)hw::server::percent_decode(text);

  auto first = hw::server::read_first_frame(text);
  if (auto* join = std::get_if<hw::session::ClientMsg::Join>(&first)) (void)hw::server::valid_client_id(join->client_id);
  if (auto env = hw::session::Envelope::from_ws_json(text)) (void)hw::session::engine_request("device", std::move(env->msg));
  return 0;
}
