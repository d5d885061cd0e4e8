// Participants' frames and sealed relay payloads come straight from the network.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "session/crypto.hpp"
#include "session/protocol.hpp"

// Tries the same bytes as a WebSocket frame, a relay payload and sealed text; results are dropped,
// so only a crash or sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ws = hw::session::Envelope::from_ws_json(text);
  if (ws) (void)ws->msg.tag();
  (void)hw::session::Envelope::from_relay_json(std::span<const std::uint8_t>(data, size));

  // Static: drawn once per process and reused for later inputs.
  static const hw::session::crypto::Key key = hw::session::crypto::random_key();
  (void)hw::session::crypto::open_text(key, text, "client-1");
  return 0;
}
