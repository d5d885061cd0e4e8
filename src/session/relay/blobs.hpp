// Files through the relay's blob storage, outward: the session's images and
// handout files are sealed with the session key and uploaded once per file and
// connection, in the background; messages name them by blob id before the
// upload is done. An image whose upload fails travels inside the messages
// instead. Also the pieces both directions share: ids, the download base, and
// the references in texts.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "session/crypto.hpp"
#include "session/state/state.hpp"

namespace hw::session::relay {

inline constexpr std::chrono::milliseconds kBlobTimeout{120'000};

// The address under which the relay serves the room's blobs: the relay's
// WebSocket address up to its last "/relay", scheme ws→http / wss→https, then
// "/d/<room>/". None when the address has no "/relay" or no host before it.
std::optional<std::string> download_base(std::string_view relay_address, std::string_view room);

// 32 lower-case hex digits: the first 16 bytes of SHA-256 over the key's text
// form, "/" and the file name. The same in every call, connection and resumption.
std::string blob_id(const crypto::Key& key, std::string_view name);

// The distinct handout names ("<64 hex>.<letters and digits>") that follow
// "datei/" in the text, in order of first appearance.
std::vector<std::string> find_datei_refs(std::string_view text);

// Every image the session's questions refer to (body, options, solution,
// variants; question by question), once, in order of first appearance.
std::vector<std::string> collect_media_refs(const std::vector<LiveQuestion>& questions);

// What the upload workers share with the store that made them; each member has
// its own mutex and no code holds two of them at once.
struct BlobShared {
  std::mutex failed_m;
  std::set<std::string, std::less<>> failed;
  std::mutex inline_m;
  std::vector<std::pair<std::string, std::string>> inline_list;  // (image name, data URL)
  std::mutex queue_m;
  std::deque<std::pair<std::string, std::filesystem::path>> queue;
};

// One connection's blob store. `known` is used only by its holder (the
// connection while it queues, then the relay writer), without a lock.
struct RelayBlobStore {
  std::string base;
  std::string token;
  crypto::Key key{};
  std::set<std::string, std::less<>> known;
  std::shared_ptr<BlobShared> shared = std::make_shared<BlobShared>();
  boost::asio::any_io_executor blocking;  // where uploads run
  std::chrono::milliseconds timeout = kBlobTimeout;
};

// A store for a relay that keeps files; none without a host token or a download base.
std::shared_ptr<RelayBlobStore> open_blob_store(std::string_view relay_address, std::string_view room,
                                                const std::optional<std::string>& host_token, const crypto::Key& key,
                                                boost::asio::any_io_executor blocking);

// Queues the files of `names` that exist in the media folder and are not known
// yet, and starts one background worker when anything is queued.
void queue_uploads(RelayBlobStore& store, const std::filesystem::path& media_dir, const std::vector<std::string>& names);

// The blob reference {"id", "t"} under which the participants find the file, or
// none when it cannot be offered (missing, or its upload failed). Starts its
// upload when none ran yet (a queued file jumps the queue); never waits.
std::optional<nlohmann::json> upload_media_for(RelayBlobStore& store, const std::filesystem::path& media_dir,
                                               std::string_view name, bool as_image);

// Empties the list of images whose upload failed and returns what it held.
std::vector<std::pair<std::string, std::string>> take_inline_list(RelayBlobStore& store);

// One upload, run on the blocking pool.
struct BlobUpload {
  std::string url;
  std::string token;
  std::filesystem::path path;
  std::string name;
  std::string mime;
  std::shared_ptr<BlobShared> shared;
  crypto::Key key{};
  bool as_image = true;
  std::chrono::milliseconds timeout = kBlobTimeout;
};
BlobUpload make_upload_job(const RelayBlobStore& store, std::string_view name, std::filesystem::path path, bool as_image);
// HEAD first (200: already there), else PUT of the sealed file. A failure is
// reported on standard error; a failed image goes on the inline list once.
void upload_blob(const BlobUpload& job);

// The MIME type of a file name by the text after its last ".".
std::string mime_of_name(std::string_view name);

}  // namespace hw::session::relay
