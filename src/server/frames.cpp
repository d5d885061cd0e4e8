#include "server/frames.hpp"

#include <algorithm>

namespace hw::server {

Refusal refusal_no_join() { return {"join_expected", "Beitritt erwartet"}; }
Refusal refusal_join_first() { return {"join_expected", "Zuerst beitreten"}; }
Refusal refusal_version() { return {"version", "Bitte Seite neu laden"}; }
Refusal refusal_wrong_code() { return {"wrong_code", "Unbekannter Session-Code"}; }
Refusal refusal_full() { return {"full", "Session ist voll"}; }
Refusal refusal_client_id() { return {"client_id_invalid", "Diese Gerätekennung ist nicht zulässig"}; }

session::ServerMsg refusal_msg(const Refusal& r) { return session::ServerErrorMsg{r.code, r.message, {}, {}}; }

bool valid_client_id(std::string_view id) {
  // Shorter ids could be guessed, and the id is all a device shows to take over
  // its participant record.
  if (id.size() < 22 || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::variant<session::ClientMsg::Join, Refusal> read_first_frame(std::string_view text) {
  auto env = session::Envelope::from_ws_json(text);
  if (!env) return Refusal{};
  if (env->v != 1 && env->v != 2) return refusal_version();
  const auto* join = env->msg.get<session::ClientMsg::Join>();
  if (join == nullptr) return refusal_join_first();
  if (!valid_client_id(join->client_id)) return refusal_client_id();
  return *join;
}

const session::ServerMsg* outbound(const session::EngineOut& item, std::string_view client_id) {
  if (const auto* to = std::get_if<session::EngineOut::ToClient>(&item.item))
    return to->client_id == client_id ? &to->msg : nullptr;
  if (const auto* all = std::get_if<session::EngineOut::ToAll>(&item.item)) return &all->msg;
  return nullptr;
}

}  // namespace hw::server
