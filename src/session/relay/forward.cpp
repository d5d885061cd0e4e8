/*
 * Turns one broadcast item from the engine into items queued for the writer and tells the caller
 * whether the connection goes on. The peer table is only read here, to find the address and the
 * media level. The set of counted questions outlives the connection and has its own mutex.
 */
#include "session/relay/forward.hpp"

#include <fmt/core.h>

#include "log.hpp"
#include "session/relay/frames.hpp"

namespace hw::session::relay {

MediaLevel media_level(const PeerTable& peers, const std::string& peer) {
  if (!peers.table_peers.contains(peer)) return 0;
  return peers.files_peers.contains(peer) ? 2 : 1;
}

std::string stat_frame() { return frame_text("stat", {{"fragen", 1}}); }
std::string release_frame() { return frame_text("release", nlohmann::json::object()); }

namespace {

void count_question(const ServerMsg& msg, OutLanes::Sender& messages, CountedQuestions& counted) {
  const auto* open = std::get_if<QuestionOpen>(&msg.body);
  if (open == nullptr || open->closed) return;
  {
    std::lock_guard lock(counted.m);
    // The same question may arrive for several clients, or again after a reconnection; only the
    // insertion that is new goes on to queue a stat frame.
    if (!counted.ids.insert(open->sq_id).second) return;
  }
  messages.try_send(RelayOut{RelayOut::Raw{RelayOut::Raw::Kind::text, stat_frame()}});
}

RunEnd resync() {
  log_line("Relay: Schreibkanal voll — Geräte werden neu synchronisiert");
  return RunEnd{RunEnd::Kind::lost, {}};
}

}  // namespace

std::optional<RunEnd> forward_engine_events(const rt::Broadcast<EngineOut>::Received& r, OutLanes::Sender& messages,
                                            const PeerTable& peers, CountedQuestions& counted) {
  if (r.missed > 0) {
    log_line("Relay: {} Ereignisse verpasst — Geräte werden neu synchronisiert", r.missed);
    return RunEnd{RunEnd::Kind::lost, {}};
  }
  if (!r.item) return RunEnd{RunEnd::Kind::finished, {}};
  if (const auto* one = std::get_if<EngineOut::ToClient>(&r.item->item)) {
    count_question(one->msg, messages, counted);
    auto it = peers.peer_of.find(one->client_id);
    if (it == peers.peer_of.end()) return std::nullopt;
    RelayOut out{RelayOut::Msg{one->msg, it->second, media_level(peers, it->second)}};
    if (messages.try_send(std::move(out)) != rt::TrySend::sent) return resync();
    return std::nullopt;
  }
  if (const auto* all = std::get_if<EngineOut::ToAll>(&r.item->item)) {
    count_question(all->msg, messages, counted);
    // The room gets a single copy, so the weakest device sets its level: peers at 2, 1 and 2 give
    // 1. Without peers it stays 2.
    MediaLevel level = 2;
    for (const auto& [client, peer] : peers.peer_of) level = std::min(level, media_level(peers, peer));
    RelayOut out{RelayOut::Msg{all->msg, std::nullopt, level}};
    if (messages.try_send(std::move(out)) != rt::TrySend::sent) return resync();
    const bool end = std::holds_alternative<ServerMsg::SessionEnd>(all->msg.body);
    // Queued in the same lane after the end message, so the room is released behind it.
    if (end) messages.try_send(RelayOut{RelayOut::Raw{RelayOut::Raw::Kind::text, release_frame()}});
    if (end || std::holds_alternative<ServerMsg::SessionSuspended>(all->msg.body))
      return RunEnd{RunEnd::Kind::finished, {}};
  }
  return std::nullopt;
}

}  // namespace hw::session::relay
