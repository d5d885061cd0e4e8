/*
 * Brings participants' uploads from the relay into the media folder. The two tasks at the end take
 * a message whose file is named by an "up" id, have fetch_participant_file download, open and
 * store it on the blocking executor, and pass the message to the engine with the stored file's
 * description in place of the reference. A fetch yields either that JSON or a short reason
 * ("failed", "big", "type"), which the tasks turn into a message to the participant. Results are
 * cached by URL for the whole process, because a fetched blob may be deleted from the relay.
 */
#include "session/relay/fetch.hpp"

#include <mutex>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session/relay/blobs.hpp"
#include "session/relay/http.hpp"
#include "upload/upload.hpp"

namespace hw::session::relay {
namespace {

// Maps a blob's full URL to the JSON that save_file returned for it. `m` guards the map, since
// fetches may run on several threads of the blocking pool.
struct FetchCache {
  std::mutex m;
  std::unordered_map<std::string, nlohmann::json> stored;
};
FetchCache& cache() {
  static FetchCache c;
  return c;
}

std::string text_or_empty(const nlohmann::json& file, const char* key) {
  auto it = file.find(key);
  return it != file.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both tasks read "up" as a string without a further check, so a value must pass this test before
// it counts as something to fetch.
bool has_up(const nlohmann::json& v) {
  if (!v.is_object()) return false;
  auto it = v.find("up");
  return it != v.end() && it->is_string();
}

// The fetch on the blocking pool; a job that throws counts as "failed".
boost::asio::awaitable<std::variant<nlohmann::json, std::string>> fetch_off_loop(boost::asio::any_io_executor blocking,
                                                                                 RelayFetchContext context,
                                                                                 std::string up, nlohmann::json file) {
  using Out = std::variant<nlohmann::json, std::string>;
  try {
    // The lambda itself goes to co_spawn, not the awaitable it returns: the coroutine reads its
    // captures from the lambda object, which must therefore live as long as the coroutine runs.
    auto job = [context = std::move(context), up = std::move(up), file = std::move(file)]() -> boost::asio::awaitable<Out> {
      co_return fetch_participant_file(context, up, file);
    };
    co_return co_await boost::asio::co_spawn(blocking, std::move(job), boost::asio::use_awaitable);
  } catch (...) {
    co_return Out(std::string("failed"));
  }
}

}  // namespace

void clear_fetch_cache() {
  std::lock_guard lock(cache().m);
  cache().stored.clear();
}

std::optional<RelayFetchContext> fetch_context(std::string_view relay_address, std::string_view room,
                                               const std::filesystem::path& media_dir,
                                               const std::optional<std::string>& host_token, const crypto::Key& key) {
  auto base = download_base(relay_address, room);
  if (!base) return std::nullopt;
  return RelayFetchContext{std::move(*base), media_dir, host_token, key, kBlobTimeout};
}

// The id goes into the URL unescaped. Letters and digits alone cannot add a path segment or a
// query to it.
bool valid_up(std::string_view up) {
  if (up.size() < 16 || up.size() > 64) return false;
  for (char c : up)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Blocks on the network and the disk, so it belongs on the blocking pool. The order matters:
// cache, download, open, save, and only then delete, so that a failure on the way leaves the blob
// on the relay for another try.
std::variant<nlohmann::json, std::string> fetch_participant_file(const RelayFetchContext& ctx, std::string_view up,
                                                                 const nlohmann::json& file) {
  if (!valid_up(up)) return std::string("failed");
  const std::string url = ctx.base + std::string(up);
  {
    std::lock_guard lock(cache().m);
    // A message sent again gets the same stored file, even though its blob may have been deleted
    // after the first fetch.
    if (auto it = cache().stored.find(url); it != cache().stored.end()) return it->second;
  }
  HttpRequest get;
  get.url = url;
  get.timeout = ctx.timeout;
  get.max_body = kMaxBlobBytes;
  auto r = http_request(get);
  if (!r) return std::string("failed");
  if (r->status != 200) {
    // Without the blob, a file entry that upload already recognizes is still accepted. "up" is
    // removed, so that the result no longer points to the relay.
    if (upload::is_known_ref(file)) {
      nlohmann::json known = file;
      known.erase("up");
      return known;
    }
    return std::string("failed");
  }
  if (r->too_large) return std::string("big");
  auto content = crypto::open_bytes(
      ctx.key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(r->body.data()), r->body.size()));
  if (!content) return std::string("failed");
  r->body.clear();
  const std::string_view bytes(reinterpret_cast<const char*>(content->data()), content->size());
  auto stored = upload::save_file(ctx.media_dir, bytes, text_or_empty(file, "mime"), text_or_empty(file, "name"));
  // save_file gives no reason, so it is derived from the size: content above kMaxBytes is "big",
  // anything else that was refused is "type".
  if (!stored) return std::string(content->size() > upload::kMaxBytes ? "big" : "type");
  if (ctx.token) {
    HttpRequest del;
    del.method = "DELETE";
    del.url = url;
    del.timeout = ctx.timeout;
    del.headers = {"Authorization: Bearer " + *ctx.token};
    // Best effort: the file is stored already; a failed deletion is not reported and the
    // blob stays on the relay.
    (void)http_request(del);
  }
  // The lock is taken anew instead of being held since the lookup, so that a slow download does
  // not hold up other fetches.
  std::lock_guard lock(cache().m);
  // The size is checked before the insert. With a limit of 100 the map grows to 101 entries; the
  // next new one empties it and stands there alone.
  if (cache().stored.size() > kFetchCacheEntries) cache().stored.clear();
  cache().stored[url] = *stored;
  return *stored;
}

boost::asio::awaitable<void> answer_file_task(EngineSender engine, std::optional<RelayFetchContext> context,
                                              OutLanes::Sender messages, boost::asio::any_io_executor blocking,
                                              std::string peer, std::string client, std::int64_t sq_id,
                                              std::string submit_id, nlohmann::json payload,
                                              std::optional<double> time_taken_s) {
  // These pointers lead into `payload`, so until the loop ends its elements may be overwritten in
  // place, but none added or removed.
  std::vector<nlohmann::json*> targets;
  if (payload.is_object()) {
    if (auto it = payload.find("file"); it != payload.end() && has_up(*it)) targets.push_back(&*it);
    if (auto it = payload.find("more_files"); it != payload.end() && it->is_array())
      for (auto& el : *it)
        if (has_up(el)) targets.push_back(&el);
  }
  std::optional<std::string> refused;
  for (nlohmann::json* target : targets) {
    if (!context) {
      refused = "failed";
      break;
    }
    std::string up = (*target)["up"].get<std::string>();
    // The fetch gets its own copies, because it runs on another executor while the original stays
    // here to be overwritten with the result.
    nlohmann::json copy = *target;
    auto got = co_await fetch_off_loop(blocking, *context, std::move(up), std::move(copy));
    if (auto* reason = std::get_if<std::string>(&got)) {
      // The first refusal ends the loop. Files fetched before it are already replaced in the
      // payload; this one and those after it keep their "up" reference.
      refused = *reason;
      break;
    }
    *target = std::move(std::get<nlohmann::json>(got));
  }
  if (refused) {
    RelayOut out{RelayOut::Msg{ServerMsg{ServerMsg::UploadRejected{sq_id, *refused}}, peer, 0}};
    messages.try_send(std::move(out));
  }
  // A refusal does not hold back the answer: the participant is told, and the engine still
  // receives the submission with the payload as it now stands.
  EngineMsg m{EngineMsg::AnswerSubmit{sq_id, std::move(submit_id), std::move(payload), std::move(client), time_taken_s}};
  co_await engine.send(std::move(m));
}

boost::asio::awaitable<void> qa_file_task(EngineSender engine, std::optional<RelayFetchContext> context,
                                          OutLanes::Sender messages, boost::asio::any_io_executor blocking,
                                          std::string peer, std::string client, std::string text,
                                          std::optional<QaReach> reach, nlohmann::json file) {
  // Stays in place when there is no context, so a question with a file is then answered with
  // "qa_file_failed".
  std::variant<nlohmann::json, std::string> got = std::string("failed");
  if (context) {
    std::string up = file["up"].get<std::string>();
    got = co_await fetch_off_loop(blocking, *context, std::move(up), file);
  }
  if (auto* reason = std::get_if<std::string>(&got)) {
    // Unlike an answer, a question whose file was refused does not reach the engine. The reason
    // becomes part of the code, so "big" is sent as "qa_file_big".
    QaReplyMsg reply{false, std::nullopt, false, "qa_file_" + *reason};
    RelayOut out{RelayOut::Msg{ServerMsg{std::move(reply)}, peer, 0}};
    messages.try_send(std::move(out));
    co_return;
  }
  EngineMsg m{EngineMsg::QaAsk{std::move(client), std::move(text), std::move(std::get<nlohmann::json>(got)), reach}};
  co_await engine.send(std::move(m));
}

}  // namespace hw::session::relay
