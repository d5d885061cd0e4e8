/*
 * Turns a joined device's parsed message into the engine's request by visiting the message's
 * variant, with the branch picked at compile time from the alternative's type. The sender is the
 * caller's `client_id`, never a field of the message. Texts and payloads are moved out, which the
 * by-value `msg` allows.
 */
#include "session/engine/device_request.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace hw::session {

// The request's moves and destructor are built once, here rather than with the engine: the
// parsers' fuzz build links this unit without the engine.
EngineMsg::EngineMsg() = default;
EngineMsg::EngineMsg(EngineMsg&&) noexcept = default;
EngineMsg& EngineMsg::operator=(EngineMsg&&) noexcept = default;
EngineMsg::~EngineMsg() = default;

std::optional<EngineMsg> engine_request(const std::string& client_id, ClientMsg msg) {
  using Out = std::optional<EngineMsg>;
  return std::visit(
      [&](auto& m) -> Out {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ClientMsg::AnswerSubmit>) {
          // Filled by position: the client id stands fourth here but first in the other requests,
          // and swapping it with the submit id could still compile.
          return EngineMsg{EngineMsg::AnswerSubmit{m.sq_id, std::move(m.submit_id), std::move(m.payload), client_id,
                                                   m.client_time_taken_s}};
        } else if constexpr (std::is_same_v<T, ClientMsg::GroupCreate>) {
          // Three group messages share one request kind; only a join carries a letter, the others
          // leave it empty.
          return EngineMsg{EngineMsg::GroupSelf{client_id, EngineMsg::GroupSelf::Action::create, {}}};
        } else if constexpr (std::is_same_v<T, ClientMsg::GroupJoin>) {
          return EngineMsg{EngineMsg::GroupSelf{client_id, EngineMsg::GroupSelf::Action::join, std::move(m.letter)}};
        } else if constexpr (std::is_same_v<T, ClientMsg::GroupLeave>) {
          return EngineMsg{EngineMsg::GroupSelf{client_id, EngineMsg::GroupSelf::Action::leave, {}}};
        } else if constexpr (std::is_same_v<T, ClientMsg::QaAsk>) {
          // A question without a file carries JSON null.
          nlohmann::json file = m.file ? std::move(*m.file) : nlohmann::json();
          return EngineMsg{EngineMsg::QaAsk{client_id, std::move(m.text), std::move(file), m.reach}};
        } else if constexpr (std::is_same_v<T, ClientMsg::QaVote>) {
          return EngineMsg{EngineMsg::QaVote{client_id, m.id, m.up}};
        } else if constexpr (std::is_same_v<T, ClientMsg::QaDown>) {
          return EngineMsg{EngineMsg::QaDown{client_id, m.id, m.down}};
        } else if constexpr (std::is_same_v<T, ClientMsg::Tempo>) {
          return EngineMsg{EngineMsg::TempoVote{client_id, std::move(m.value)}};
        } else {
          // A message kind added without a branch still compiles and ends here as none.
          return std::nullopt;
        }
      },
      msg.body);
}

}  // namespace hw::session
