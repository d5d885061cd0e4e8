// Forwarding the engine's output over one relay connection: each participant
// message becomes one item for the writer's message lane, addressed to the
// device's current peer (or the room) at the right media level; questions are
// counted for the relay once; the session's end releases the room. Never waits:
// a full lane or lost broadcast items resynchronise the whole connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "session/engine/engine.hpp"
#include "session/relay/writer.hpp"

namespace hw::session::relay {

// How one relay connection ended; Lost and Replaced carry the devices that were
// reachable through it.
struct RunEnd {
  enum class Kind { finished, lost, replaced };
  Kind kind = Kind::finished;
  std::vector<std::string> clients;
};

// The session's questions counted for the relay, kept across reconnections.
struct CountedQuestions {
  std::mutex m;
  std::set<std::int64_t> ids;
};

// The tables of one relay connection, owned by its session loop.
struct PeerTable {
  std::unordered_map<std::string, std::string> client_of;  // peer id -> client id
  std::unordered_map<std::string, std::string> peer_of;    // client id -> current peer id
  std::unordered_set<std::string> table_peers;             // last join announced media_table
  std::unordered_set<std::string> files_peers;             // last join announced media_files
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> beendet_sent;
};

// 0 outside table_peers, 2 in both sets, else 1.
MediaLevel media_level(const PeerTable& peers, const std::string& peer);

// Continue (none), or how the loop must end.
std::optional<RunEnd> forward_engine_events(const rt::Broadcast<EngineOut>::Received& item,
                                            OutLanes::Sender& messages, const PeerTable& peers,
                                            CountedQuestions& counted);

// The relay frames the forwarding queues as ready text.
std::string stat_frame();
std::string release_frame();

}  // namespace hw::session::relay
