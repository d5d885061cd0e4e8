/*
 * Turns file names into sealed blobs on the relay. A store from open_blob_store holds what one
 * connection needs; make_upload_job copies that into a self-contained job, and upload_blob runs it
 * on the blocking executor. Files reach it by two paths, the queue drained by a posted worker and
 * the direct start in upload_media_for, and `known` together with the queue mutex keeps a file
 * from going out by both. Failures come back through BlobShared: the name in `failed` stops
 * further references, and the data URL waits for take_inline_list.
 */
#include "session/relay/blobs.hpp"

#include <cstdio>

#include <boost/asio/post.hpp>
#include <fmt/core.h>

#include "json/json.hpp"
#include "log.hpp"
#include "session/relay/http.hpp"
#include "upload/media.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"

namespace hw::session::relay {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
  // read from a broken one, and it must be asked before fclose. An empty file yields an empty
  // string, not none.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

void start_upload(const RelayBlobStore& store, BlobUpload job) {
  boost::asio::post(store.blocking, [job = std::move(job)] { upload_blob(job); });
}

}  // namespace

std::optional<std::string> download_base(std::string_view relay_address, std::string_view room) {
  const std::size_t at = relay_address.rfind("/relay");
  if (at == std::string_view::npos) return std::nullopt;
  std::string base(relay_address.substr(0, at));
  const std::size_t scheme = base.find("://");
  if (scheme == std::string::npos || base.ends_with("/") || base.size() == scheme + 3) return std::nullopt;
  if (const std::size_t ws = base.find("ws"); ws != std::string::npos) base.replace(ws, 2, "http");
  return base + "/d/" + std::string(room) + "/";
}

std::string blob_id(const crypto::Key& key, std::string_view name) {
  const std::string material = crypto::key_to_b64(key) + "/" + std::string(name);
  const auto digest = crypto::sha256(material);
  std::string out;
  util::hex_encode(std::span<const std::uint8_t>(digest.data(), 16), out);
  return out;
}

std::vector<std::string> find_datei_refs(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find("datei/", from);
    if (at == std::string_view::npos) break;
    const std::size_t start = at + 6;
    std::size_t i = start;
    while (i < text.size() && is_hex(text[i])) ++i;
    std::size_t end = i;
    // Exactly 64 digits must stand before the dot; a run of 65 is refused as a whole, not
    // shortened.
    if (i - start == 64 && i < text.size() && text[i] == '.') {
      end = i + 1;
      while (end < text.size() && is_alnum(text[end])) ++end;
    }
    // True only when at least one letter or digit follows the dot. Without a dot `end` equals `i`,
    // and with a bare dot it equals `i + 1`, so both fail.
    if (end > i + 1) {
      std::string name(text.substr(start, end - start));
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
      from = end;
    } else {
      // After a failed match the search resumes right behind this "datei/", so a second "datei/"
      // within the skipped text is still found.
      from = start;
    }
  }
  return out;
}

std::vector<std::string> collect_media_refs(const std::vector<LiveQuestion>& questions) {
  std::vector<std::string> out;
  for (const auto& q : questions) {
    // One array per question lets a single scan cover all four fields in the order in which they
    // stand here.
    const nlohmann::json four = nlohmann::json::array({q.body_md, q.options, q.solution_md, q.i18n});
    for (auto& name : upload::media::find_refs(json::dump(four)))
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

std::string mime_of_name(std::string_view name) {
  // A name without a dot is passed on whole, as if it were the extension.
  const std::size_t dot = name.rfind('.');
  return upload::media::mime_for_extension(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

std::shared_ptr<RelayBlobStore> open_blob_store(std::string_view relay_address, std::string_view room,
                                                const std::optional<std::string>& host_token, const crypto::Key& key,
                                                boost::asio::any_io_executor blocking) {
  // The PUT in upload_blob authorizes itself with this token, so there is no store without it.
  if (!host_token) return nullptr;
  auto base = download_base(relay_address, room);
  if (!base) return nullptr;
  auto store = std::make_shared<RelayBlobStore>();
  store->base = std::move(*base);
  store->token = *host_token;
  store->key = key;
  store->blocking = std::move(blocking);
  return store;
}

// The job owns copies of all it needs, so it can outlive the store; only `shared` points to common
// state, through which the job reports a failure.
BlobUpload make_upload_job(const RelayBlobStore& store, std::string_view name, std::filesystem::path path, bool as_image) {
  BlobUpload job;
  job.url = store.base + blob_id(store.key, name);
  job.token = store.token;
  job.path = std::move(path);
  job.name = std::string(name);
  job.mime = mime_of_name(name);
  job.shared = store.shared;
  job.key = store.key;
  job.as_image = as_image;
  job.timeout = store.timeout;
  return job;
}

void queue_uploads(RelayBlobStore& store, const std::filesystem::path& media_dir, const std::vector<std::string>& names) {
  bool any = false;
  {
    std::lock_guard lock(store.shared->queue_m);
    for (const auto& name : names) {
      auto path = upload::media::resolve_ref(media_dir, name);
      // Resolving comes before the insert into `known`, so a file that is missing now is not
      // marked and can still be offered by a later call.
      if (!path) continue;
      if (!store.known.insert(name).second) continue;
      store.shared->queue.emplace_back(name, std::move(*path));
    }
    any = !store.shared->queue.empty();
  }
  if (!any) return;
  // The worker takes one file at a time, so that a file a message needs can
  // still jump the queue.
  boost::asio::post(store.blocking, [worker = store] {
    for (;;) {
      std::pair<std::string, std::filesystem::path> next;
      {
        std::lock_guard lock(worker.shared->queue_m);
        if (worker.shared->queue.empty()) return;
        // The entry leaves the queue under the lock, but the upload runs after the lock is
        // released; otherwise upload_media_for would have to wait for a whole transfer.
        next = std::move(worker.shared->queue.front());
        worker.shared->queue.pop_front();
      }
      upload_blob(make_upload_job(worker, next.first, std::move(next.second), true));
    }
  });
}

std::optional<nlohmann::json> upload_media_for(RelayBlobStore& store, const std::filesystem::path& media_dir,
                                               std::string_view name, bool as_image) {
  {
    std::lock_guard lock(store.shared->failed_m);
    if (store.shared->failed.contains(name)) return std::nullopt;
  }
  const std::string id = blob_id(store.key, name);
  auto path = upload::media::resolve_ref(media_dir, name);
  if (!path) return std::nullopt;
  // A first insert means that neither the queue nor an earlier call has this file, so its upload
  // starts here.
  if (store.known.emplace(name).second) {
    start_upload(store, make_upload_job(store, name, std::move(*path), as_image));
  } else {
    // The name is known: either it still waits in the queue and is pulled out to start at once, or
    // its upload was already started and nothing is left to do. Removing it under queue_m keeps
    // the worker from taking it too.
    std::optional<std::filesystem::path> queued;
    {
      std::lock_guard lock(store.shared->queue_m);
      auto& q = store.shared->queue;
      for (auto it = q.begin(); it != q.end(); ++it) {
        if (it->first == name) {
          queued = std::move(it->second);
          q.erase(it);
          break;
        }
      }
    }
    if (queued) start_upload(store, make_upload_job(store, name, std::move(*queued), as_image));
  }
  return nlohmann::json{{"id", id}, {"t", mime_of_name(name)}};
}

std::vector<std::pair<std::string, std::string>> take_inline_list(RelayBlobStore& store) {
  std::lock_guard lock(store.shared->inline_m);
  return std::exchange(store.shared->inline_list, {});
}

void upload_blob(const BlobUpload& job) {
  auto content = read_whole(job.path);
  if (!content) return;
  const auto sealed = crypto::seal_bytes(
      job.key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
  HttpRequest head;
  head.method = "HEAD";
  head.url = job.url;
  head.timeout = job.timeout;
  head.read_body = false;
  // Only a 200 ends the job here. A HEAD that fails or gets another status falls through to the
  // PUT, whose outcome decides.
  if (auto r = http_request(head); r && r->status == 200) return;

  HttpRequest put;
  put.method = "PUT";
  put.url = job.url;
  put.timeout = job.timeout;
  put.headers = {"Authorization: Bearer " + job.token, "Content-Type: application/octet-stream"};
  put.body.assign(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  std::string failure;
  if (auto r = http_request(put); !r) {
    failure = r.error().text;
  } else if (r->status != 200 && r->status != 201) {
    failure = fmt::format("HTTP {}", r->status);
  } else {
    return;
  }
  if (!job.as_image) {
    log_line("Relay: Datei nicht abgelegt ({})", failure);
    return;
  }
  log_line("Relay: Bild nicht abgelegt ({}) — reist in der Nachricht mit", failure);
  // The data URL carries the plain file content, not the sealed bytes that were meant for the
  // relay.
  std::string url = "data:" + job.mime + ";base64," + util::base64_encode(*content);
  {
    std::lock_guard lock(job.shared->failed_m);
    // Entering the name first makes upload_media_for return none from here on. A second failure of
    // the same name stops here, so the image is listed once. The block ends before inline_m is
    // taken, so the two locks are never held together.
    if (!job.shared->failed.insert(job.name).second) return;
  }
  std::lock_guard lock(job.shared->inline_m);
  job.shared->inline_list.emplace_back(job.name, std::move(url));
}

}  // namespace hw::session::relay
