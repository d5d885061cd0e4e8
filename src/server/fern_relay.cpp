/*
 * Lets the relay's session loop use the process-wide remote control through its own interface. The
 * methods forward to the free functions of the same name, and the class holds no data, so
 * instances share one code, one token and one set of locks with the local routes.
 */
#include "server/fern_relay.hpp"

#include "server/fernbedienung.hpp"

namespace hw::server::fernbedienung {
namespace {

class OverRelay final : public session::relay::RemoteControl {
 public:
  // Calls here are qualified because the bare name would find the member itself and recurse.
  Login login(const std::string& client_key, const std::string& code) override {
    auto r = fernbedienung::login(client_key, code);
    Login out;
    if (r.outcome == fernbedienung::Login::Outcome::accepted) out.token = std::move(r.token);
    else if (r.outcome == fernbedienung::Login::Outcome::refused) out.reason = std::move(r.reason);
    // Throttled: no reason; the loop answers as for a locked phone.
    return out;
  }
  std::optional<nlohmann::json> state_for_token(const std::string& token) override {
    return fernbedienung::state_for_token(token);
  }
  bool press_key(const std::string& token, const std::string& key) override {
    return fernbedienung::press_key(token, key);
  }
};

}  // namespace

std::shared_ptr<session::relay::RemoteControl> relay_remote() { return std::make_shared<OverRelay>(); }

}  // namespace hw::server::fernbedienung
