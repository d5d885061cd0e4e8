// A synchronous engine for handler tests: requests go straight to
// Engine::handle, and what the engine published and recorded is read back.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "i18n.hpp"
#include "session/engine/engine.hpp"

namespace hw::session {

namespace asio = boost::asio;

using Strings = std::vector<std::string>;

// Per-participant broadcasts follow the participant map, which has no order.
inline Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct Rig {
  asio::io_context io;
  EngineOutSender out = rt::Broadcast<EngineOut>::make(io.get_executor(), kEngineOutCapacity);
  EngineOutReceiver seen = out.subscribe();
  std::pair<StoreWriteSender, StoreWriteReceiver> writes = rt::Queue<StoreWrite>::make(io.get_executor(), 16);
  Engine engine{SessionState::create("123456", {}), out, writes.first};

  Rig() {
    engine.state().names_required = true;
    // Handlers are checked one request at a time: every change shows at once.
    engine.set_snapshot_interval(std::chrono::milliseconds(0));
    i18n::set_language("de");
  }

  // Everything published since the last call.
  std::vector<EngineOut> drain() {
    std::vector<EngineOut> items;
    for (;;) {
      auto r = seen.try_recv();
      if (!r.item) return items;
      items.push_back(std::move(*r.item));
    }
  }
  // Every record handed to the writer, those the engine held for want of room
  // included (read as the writer would, making room as it goes).
  std::vector<StoreWrite> stored() {
    std::vector<StoreWrite> items;
    for (;;) {
      while (auto w = writes.second.try_recv()) items.push_back(std::move(*w));
      if (engine.store_backlog() == 0) return items;
      engine.pump_store();
    }
  }
  // As stored(), and the writer's commit (or, `ok` false, its failure) settles each
  // answer's ticket, as the writer does after the transaction.
  std::vector<StoreWrite> commit(bool ok = true) {
    auto items = stored();
    for (auto& w : items)
      if (auto* a = std::get_if<StoreWrite::Answer>(&w.item); a && a->done) a->done->settle(ok);
    return items;
  }
  // Hands over a request built around a fresh reply channel; the reply, or none
  // when the handler dropped the channel unanswered.
  template <class T, class Make>
  std::optional<T> call(Make make) {
    auto [reply, wait] = rt::Oneshot<T>::make(io.get_executor());
    engine.handle(EngineMsg{make(std::move(reply))});
    return wait.take();
  }
  std::expected<void, SessionError> ok(auto make) { return *call<std::expected<void, SessionError>>(make); }

  std::variant<StateMsg, ServerErrorMsg, JoinHeld> join(std::string client, std::optional<std::string> name) {
    auto [reply, wait] = JoinReply::make(io.get_executor());
    JoinRequest r;
    r.client_id = std::move(client);
    r.name = std::move(name);
    engine.handle(EngineMsg{EngineMsg::Join{std::move(r), std::move(reply)}});
    return *wait.take();
  }
};

// The kinds of the published items, as short names, in order.
inline std::vector<std::string> kinds(const std::vector<EngineOut>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, EngineOut::ToClient>) return "to " + x.client_id + " " + std::string(x.msg.tag());
          if constexpr (std::is_same_v<T, EngineOut::ToAll>) return "all " + std::string(x.msg.tag());
          if constexpr (std::is_same_v<T, EngineOut::State>) return "state";
          if constexpr (std::is_same_v<T, PresenceEvent>) return x.connected ? "joined " + x.client_id : "left " + x.client_id;
          if constexpr (std::is_same_v<T, AnswerRefusedEvent>) return "refused " + x.client_id;
          return "answer_in";
        },
        i.item));
  return out;
}


}  // namespace hw::session
