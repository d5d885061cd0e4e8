// Participants' files through the relay, inward: an answer or audience question
// that names blobs the participant's app uploaded is held back until each blob
// is downloaded, opened with the session key and stored like a local upload;
// the stored file object then replaces the relay's. Downloads run on the pool
// for blocking work; the session loop never waits for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "session/crypto.hpp"
#include "session/engine/engine.hpp"
#include "session/relay/writer.hpp"

namespace hw::session::relay {

// The body limit of a download: a 50 MiB file with room for its sealing.
inline constexpr std::uint64_t kMaxBlobBytes = 52'432'896;
// The fetch cache is emptied by the insertion that finds more entries.
inline constexpr std::size_t kFetchCacheEntries = 5000;

struct RelayFetchContext {
  std::string base;  // the download base, ".../d/<room>/"
  std::filesystem::path media_dir;
  std::optional<std::string> token;  // bearer of the deletion after a fetch
  crypto::Key key{};
  std::chrono::milliseconds timeout = kBlobTimeout;
};

std::optional<RelayFetchContext> fetch_context(std::string_view relay_address, std::string_view room,
                                               const std::filesystem::path& media_dir,
                                               const std::optional<std::string>& host_token, const crypto::Key& key);

// True for a blob id a participant may name: 16 to 64 ASCII letters or digits.
// Checked before any request, so the id never shapes another path.
bool valid_up(std::string_view up);

// The stored file object {mime, name, ref, size}, or the refusal reason
// ("failed", "big", "type"). Blocking.
std::variant<nlohmann::json, std::string> fetch_participant_file(const RelayFetchContext& context, std::string_view up,
                                                                 const nlohmann::json& file);

// Fetches an answer's relay files in order and hands the answer to the engine;
// the first refusal goes to the peer as upload_rejected and stops the fetching,
// the answer still goes on with the rest of its file objects as they came.
boost::asio::awaitable<void> answer_file_task(EngineSender engine, std::optional<RelayFetchContext> context,
                                              OutLanes::Sender messages, boost::asio::any_io_executor blocking,
                                              std::string peer, std::string client, std::int64_t sq_id,
                                              std::string submit_id, nlohmann::json payload,
                                              std::optional<double> time_taken_s);

// Fetches an audience question's file; a refusal goes to the peer as qa_reply
// and the question goes no further.
boost::asio::awaitable<void> qa_file_task(EngineSender engine, std::optional<RelayFetchContext> context,
                                          OutLanes::Sender messages, boost::asio::any_io_executor blocking,
                                          std::string peer, std::string client, std::string text,
                                          std::optional<QaReach> reach, nlohmann::json file);

// Empties the process-wide fetch cache (tests).
void clear_fetch_cache();

}  // namespace hw::session::relay
