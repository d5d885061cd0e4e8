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

std::span<char> MessageText::room() {
  if (!spilled_ && inline_size_ < inline_.size()) return std::span(inline_).subspan(inline_size_);
  if (!spilled_) {
    grown_.assign(inline_.data(), inline_.data() + inline_size_);
    grown_size_ = inline_size_;
    spilled_ = true;
  }
  // A piece at least the small room's size, and doubling, so a long message is not
  // copied once per piece.
  grown_.resize(grown_size_ + std::max(kInline, grown_size_));
  return std::span(grown_).subspan(grown_size_);
}

void MessageText::took(std::size_t n) {
  if (spilled_) {
    grown_size_ += n;
    grown_.resize(grown_size_);
  } else {
    inline_size_ += n;
  }
}

std::string_view MessageText::text() const {
  return spilled_ ? std::string_view(grown_.data(), grown_.size()) : std::string_view(inline_.data(), inline_size_);
}

void MessageText::clear() {
  inline_size_ = 0;
  grown_size_ = 0;
  spilled_ = false;
  // A large message must not keep its room for the rest of the connection.
  if (grown_.capacity() > kept_) grown_ = std::vector<char>();
  grown_.clear();
}

void give_back(std::string& text, std::size_t kept) {
  if (text.capacity() > kept) std::string().swap(text);
}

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
