// The shell's network services as commands: the phone remote control, Wi-Fi and
// adapter information, the reachability self-test, the openers of links, mail and
// files, the link and relay checks and the update check. The bodies are declared
// here so tests can call them without the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/table.hpp"
#include "error.hpp"

namespace hw::commands {

void add_service_commands(Table& t);

// ---- the remote-control code ---------------------------------------------------

// What the remote-control code needs of the running session.
struct FernSessionInfo {
  bool relay = false;     // participants come through the relay
  std::string join_url;   // the participants' join address
  std::uint16_t port = 0; // the participant server's port
};

// The shared state through which `fern_code_neu` sees the running session: `visit`
// calls its argument once, with the session (null when none runs), while it holds
// the session manager's lock, so that the code is drawn for the session it describes.
struct FernSessions {
  std::function<void(const std::function<void(const FernSessionInfo*)>&)> visit;
};

// {"code","gueltig_ms","qr_svg","url","verfuegbar","weg"}; without a running session
// `invalid` "Keine laufende Session", and no code is drawn. `lan_ip` is the join
// address of this machine (none: 127.0.0.1).
Result<nlohmann::json> fern_code_neu(FernSessions& sessions, const std::function<std::optional<std::string>()>& lan_ip);

// ---- openers ------------------------------------------------------------------

// The product web site and the pages open_homepage may open on it.
inline constexpr std::string_view kHomepage = "https://hallwerk.example";
const std::vector<std::string_view>& homepage_pages();

Result<void> open_homepage(const std::optional<std::string>& seite);
Result<void> mail_compose(const std::string& mailto);
Result<void> link_open(const std::string& url);
Result<void> upload_open(const std::string& file_ref);
Result<void> update_open(const std::string& url);

// ---- checks (blocking) -----------------------------------------------------------

// The trimmed address when it may be checked, else `invalid` "keine Webadresse".
Result<std::string> link_check_target(std::string_view url);
// The final status (below 400) of one GET, else the network error's text.
Result<long> link_check_blocking(const std::string& url);
// The relay's base address, trimmed and without trailing "/", when it is a web
// address; else `invalid` with the relay-address text.
Result<std::string> relay_check_target(std::string_view url);

}  // namespace hw::commands
