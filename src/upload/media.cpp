/*
 * Stores images and uploads under names made of their content's SHA-256 and an extension, and
 * reads images back as data URLs. ImageBatch collects images in temporary files, and its commit
 * flushes them, renames them and flushes the folder; take_back removes them again. IncomingFile
 * takes one upload piece by piece, hashing as it writes, and learns its final name only in finish.
 * The text functions find "media/" references and resolve them through a cache the caller passes
 * in. Because names follow from content, a name already present counts as the same image.
 */
#include "upload/media.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "i18n.hpp"
#include "log.hpp"
#include "question/media_files.hpp"
#include "question/upload_types.hpp"
#include "util/hex.hpp"
#include "util/sha256.hpp"
#include "upload/upload.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"

namespace hw::upload::media {
namespace {

constexpr std::string_view kPrefix = "media/";

struct ImageType {
  std::string_view mime;
  std::string_view ext;
};
// extension_for_mime and mime_for_extension read this table in opposite directions and take the
// first match, so both columns must stay free of duplicates.
constexpr std::array<ImageType, 5> kImages = {{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/svg+xml", "svg"},
}};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// None means the file could not be opened or read; an empty file gives an empty string.
std::optional<std::string> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The data URL of the name at `name`, from the cache or made and cached.
const std::string* cached_url(std::string_view name, const std::filesystem::path& dir, DataUrlCache& cache) {
  if (auto it = cache.find(name); it != cache.end()) return &it->second;
  auto url = data_url(dir, name);
  // A miss is not cached, so an image that arrives later is found by the next lookup.
  if (!url) return nullptr;
  return &cache.emplace(std::string(name), std::move(*url)).first->second;
}

AppError not_saved(const std::string& reason) {
  return invalid_tr("Datei nicht gespeichert", "File not saved", reason);
}

}  // namespace

Result<std::string> extension_for_mime(std::string_view mime) {
  for (const auto& t : kImages)
    if (t.mime == mime) return std::string(t.ext);
  return fail(invalid_tr("Nicht unterstützter Bildtyp", "Unsupported image type", mime));
}

std::string mime_for_extension(std::string_view extension) {
  for (const auto& t : kImages)
    if (t.ext == extension) return std::string(t.mime);
  // Extensions outside the image table fall back to the upload kinds, then to the generic binary
  // type.
  if (auto m = question::mime_for_extension(extension)) return std::string(*m);
  return "application/octet-stream";
}

// A batch of one. If add or commit fails, the early return destroys the batch, and its destructor
// removes the temporary file.
Result<std::string> store_image(const std::filesystem::path& media_dir, std::string_view bytes, std::string_view mime) {
  ImageBatch batch(media_dir);
  HW_TRY(name, batch.add(bytes, mime));
  HW_CHECK(batch.commit());
  return name;
}

namespace {

AppError not_its_kind(std::string_view what) {
  return invalid_tr("Bildinhalt passt nicht zu seinem Typ", "Image content does not match its type", what);
}

AppError image_not_saved(std::string_view cause) {
  return invalid_tr("Bild konnte nicht gespeichert werden", "Could not save image", cause);
}

// Must be called directly after the failing call, since any later one may overwrite errno.
std::error_code errno_code() { return {errno, std::generic_category()}; }

// Creates and fills a new file. Success does not mean durable, which is flush_all's part, and
// after a failure the partial file is left for the caller to unlink.
std::error_code write_whole(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes an existing file an error, so nobody else's temporary file is overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno_code();
  std::error_code ec;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = errno_code();
      break;
    }
    // write may take less than it was given: if 4 of 10 bytes went out, the next round offers the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The disk starts on this file while the next ones are written.
  if (!ec) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  // close can report a write error of its own; an earlier error takes precedence.
  if (::close(fd) != 0 && !ec) ec = errno_code();
  return ec;
}

// The callers pass O_DIRECTORY to flush a folder, which makes renames and removals in it durable.
std::error_code fsync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno_code();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = errno_code();
  ::close(fd);
  return ec;
}

// A new file's data and what is needed to read it back (its size and blocks); its name is
// made durable by the folder's flush after the rename.
std::error_code fdatasync_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_code();
  std::error_code ec;
  if (::fdatasync(fd) != 0) ec = errno_code();
  ::close(fd);
  return ec;
}

// Flushes waiting on the disk, not the processor: several in flight let the file system
// commit its journal and flush the device's cache once for many files.
constexpr std::size_t kFlushThreads = 8;

// The first failure of flushing the files, or none; all of them are tried.
std::error_code flush_all(const std::vector<std::filesystem::path>& files) {
  const std::size_t threads = std::min(kFlushThreads, files.size());
  // This branch sees at most one file, so returning at its error leaves no other untried.
  if (threads <= 1) {
    for (const auto& f : files)
      if (auto ec = fdatasync_path(f)) return ec;
    return {};
  }
  std::atomic<std::size_t> next{0};
  // One slot per file: fetch_add hands each index to a single thread, so the slots need no lock.
  std::vector<std::error_code> errors(files.size());
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) errors[i] = fdatasync_path(files[i]);
  };
  std::vector<std::thread> pool;
  // One fewer than `threads`, because the calling thread works too: 20 files use 7 new threads and
  // this one, 3 files use 2 and this one.
  pool.reserve(threads - 1);
  try {
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads: the ones there and this one flush them all.
  }
  work();
  // The threads use `next`, `errors` and `files` by reference, so they must end before the results
  // are read and before this function returns.
  for (auto& t : pool) t.join();
  for (const auto& ec : errors)
    if (ec) return ec;
  return {};
}

// Unlike write_whole it works on an open descriptor, which stays the caller's to close.
std::error_code write_piece(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

ImageBatch::ImageBatch(std::filesystem::path media_dir) : dir_(std::move(media_dir)) {}

// Images not yet committed disappear with the batch; committed files stay.
ImageBatch::~ImageBatch() { discard(); }

// The check allows repeated calls. A std::thread that is still joinable must not be assigned to or
// destroyed, as that ends the program.
void ImageBatch::join_flusher() {
  if (flusher_.joinable()) flusher_.join();
}

// Starts flushing the images gathered so far in the background, so that commit has only the later
// ones left to flush.
void ImageBatch::start_flush() {
  join_flusher();
  // The thread gets its own copy of the paths, because `pending_` may grow and move its elements
  // while the flush runs.
  std::vector<std::filesystem::path> temps;
  for (const auto& p : pending_) temps.push_back(p.temp);
  // Counts entries from the front of `pending_`, which works because new images are only appended
  // behind them.
  flushing_ = temps.size();
  flush_error_.clear();
  if (temps.empty()) return;
  try {
    // The thread writes `flush_error_` without a lock, so it may be read only after join_flusher.
    flusher_ = std::thread([this, temps = std::move(temps)] { flush_error_ = flush_all(temps); });
  } catch (const std::system_error&) {
    flushing_ = 0;  // no thread to be had: commit() flushes them all
  }
}

void ImageBatch::discard() {
  // The flusher opens the temporary files by name, so it has to end before they are unlinked.
  join_flusher();
  flushing_ = 0;
  for (const auto& p : pending_) ::unlink(p.temp.c_str());
  pending_.clear();
  pending_bytes_ = 0;
}

// True when the name is in the folder or waiting in this batch. symlink_status does not follow
// links, so a dangling link also counts as taken; if the folder cannot be checked, only the
// pending images are searched.
bool ImageBatch::known(std::string_view name) const {
  std::error_code ec;
  if (std::filesystem::symlink_status(dir_ / std::string(name), ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return true;
  return std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.name == name; });
}

// Takes an image in pieces under the name the caller claims for it, and checks that name once the
// hash is complete. The file is therefore written before it is known to be right, and a returned
// name other than `claimed` means that nothing was kept.
Result<std::string> ImageBatch::add_pieces(std::string_view claimed, std::string_view mime,
                                           const std::function<Result<void>(const Pieces&)>& fill) {
  // An unsupported type is not refused yet: `fill` still runs, and the errors about its reading
  // and the size come first.
  auto ext = extension_for_mime(mime);
  // Only a name of the stored form is ever written; any other cannot match its content.
  const bool write = ext && is_stored_name(claimed) && !known(claimed);
  std::filesystem::path temp;
  int fd = -1;
  std::error_code ec;
  if (write) {
    std::filesystem::create_directories(dir_, ec);
    temp = util::temp_path_for(dir_ / std::string(claimed));
    if (!ec) {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) ec = errno_code();
    }
  }
  // Whatever refuses the image below removes its file.
  struct Drop {
    // References, not copies: once `fd` is set to -1 below, the destructor does not close it a
    // second time.
    int& fd;
    const std::filesystem::path& temp;
    bool keep = false;
    ~Drop() {
      if (fd >= 0) ::close(fd);
      if (!keep && !temp.empty()) ::unlink(temp.c_str());
    }
  } drop{fd, temp};
  if (ec) return fail(image_not_saved(ec.message()));
  util::Sha256Stream hash;
  std::optional<KindCheck> kind;
  if (ext) kind.emplace(*ext);
  std::uint64_t size = 0;
  auto filled = fill([&](std::string_view piece) {
    size += piece.size();
    // Past the limit the bytes are still counted but no longer hashed or written; the count is
    // what refuses the image afterwards.
    if (size > kMaxImageBytes) return;
    hash.update(piece);
    if (kind) kind->add(piece);
    // After a failed write the rest is only hashed. The error waits in `ec`, so a wrong name or
    // content is reported before it.
    if (fd >= 0 && !ec) ec = write_piece(fd, piece);
  });
  if (!filled) return fail(filled.error());
  if (size == 0) return fail(invalid_tr("Leere Bilddaten", "Empty image data"));
  if (size > kMaxImageBytes) return fail(invalid_tr("Bild größer als 10 MB", "Image larger than 10 MB"));
  // Must stay ahead of the uses of `*ext` and `kind` below, which have a value only for a
  // supported type.
  if (!ext) return fail(ext.error());
  std::string name = hash.hex() + "." + *ext;
  if (name != claimed) return name;  // the caller names the mismatch
  if (!kind->fits()) return fail(not_its_kind(claimed));
  // The name matches but no file was opened, because the image is already stored or pending; there
  // is nothing to add.
  if (fd < 0) return name;
  // The disk starts on this file while the next ones are written.
  if (!ec) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const int closing = std::exchange(fd, -1);
  if (::close(closing) != 0 && !ec) ec = errno_code();
  if (ec) return fail(image_not_saved(ec.message()));
  // From here on `pending_` is responsible for the temporary file.
  drop.keep = true;
  pending_.push_back({temp, name, size});
  pending_bytes_ += size;
  return name;
}

// Moves the waiting images of `other` into this batch; for a name both hold, the other's temporary
// file is removed. commit renames into this batch's `dir_`, so both should serve the same folder.
// Names `other` has already committed stay with it.
void ImageBatch::absorb(ImageBatch& other) {
  for (auto& p : other.pending_) {
    if (std::any_of(pending_.begin(), pending_.end(), [&](const Pending& q) { return q.name == p.name; })) {
      ::unlink(p.temp.c_str());
      continue;
    }
    pending_bytes_ += p.bytes;
    pending_.push_back(std::move(p));
  }
  other.pending_.clear();
  other.pending_bytes_ = 0;
}

Result<std::string> ImageBatch::add(std::string_view bytes, std::string_view mime) {
  if (bytes.empty()) return fail(invalid_tr("Leere Bilddaten", "Empty image data"));
  if (bytes.size() > kMaxImageBytes) return fail(invalid_tr("Bild größer als 10 MB", "Image larger than 10 MB"));
  HW_TRY(ext, extension_for_mime(mime));
  if (!content_matches(ext, bytes)) return fail(not_its_kind(ext));
  std::string name = util::sha256_hex(bytes) + "." + ext;
  const auto target = dir_ / name;
  std::error_code ec;
  // An image already stored or pending counts as success, without a second write.
  if (known(name)) return name;
  std::filesystem::create_directories(dir_, ec);
  // Written under a temporary name and renamed only once flushed: a write that fails
  // halfway never leaves a partial file under the content's name, which later stores
  // would trust.
  const auto temp = util::temp_path_for(target);
  if (!ec) ec = write_whole(temp, bytes);
  if (ec) {
    ::unlink(temp.c_str());
    return fail(image_not_saved(ec.message()));
  }
  pending_.push_back({temp, name, bytes.size()});
  pending_bytes_ += bytes.size();
  return name;
}

Result<void> ImageBatch::commit() {
  join_flusher();
  if (pending_.empty()) return {};
  // The first `flushing_` were flushed by start_flush's thread already.
  std::vector<std::filesystem::path> temps;
  temps.reserve(pending_.size());
  // With 5 images pending and `flushing_` at 3, only those at index 3 and 4 are flushed here.
  for (std::size_t i = flushing_; i < pending_.size(); ++i) temps.push_back(pending_[i].temp);
  std::error_code flushed = flush_error_;
  flushing_ = 0;
  flush_error_.clear();
  // No rename happens until every flush has succeeded, so a failure up to here leaves no image of
  // this round under its final name.
  if (!flushed) flushed = flush_all(temps);
  if (auto ec = flushed) {
    discard();
    return fail(image_not_saved(ec.message()));
  }
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (::rename(pending_[i].temp.c_str(), (dir_ / pending_[i].name).c_str()) != 0) {
      const auto ec = errno_code();
      // The first i images already have their final names and are listed in `committed_`. Dropping
      // them from `pending_` limits discard to the rest; take_back can still remove them.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
      discard();
      return fail(image_not_saved(ec.message()));
    }
    committed_.push_back(std::move(pending_[i].name));
  }
  pending_.clear();
  pending_bytes_ = 0;
  // The renames are durable once the folder itself is flushed.
  if (auto ec = fsync_path(dir_.empty() ? std::filesystem::path(".") : dir_, O_RDONLY | O_DIRECTORY))
    return fail(image_not_saved(ec.message()));
  return {};
}

// Undoes the batch, including earlier commits. `committed_` holds only names this batch renamed
// itself, so images found already stored are not touched.
void ImageBatch::take_back() {
  discard();
  for (const auto& name : committed_) ::unlink((dir_ / name).c_str());
  // An empty `dir_` stands for the current folder, but open would fail on an empty path.
  if (!committed_.empty()) (void)fsync_path(dir_.empty() ? std::filesystem::path(".") : dir_, O_RDONLY | O_DIRECTORY);
  committed_.clear();
}

std::optional<std::filesystem::path> resolve_ref(const std::filesystem::path& media_dir, std::string_view name) {
  // Without a slash the name cannot lead into another folder. ".." passes this test but names a
  // folder, which is_regular_file refuses.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c == '.' || is_alnum(c); }))
    return std::nullopt;
  auto path = media_dir / std::string(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

bool is_stored_name(std::string_view name) { return question::is_stored_media_name(name); }

std::optional<std::string> ref_name_at(std::string_view s) {
  // 66 is the shortest possible length: 64 hex digits, the point and one character of extension.
  if (s.size() < 66 || s[64] != '.' || !std::all_of(s.begin(), s.begin() + 64, is_hex)) return std::nullopt;
  std::size_t end = 65;
  while (end < s.size() && is_alnum(s[end])) ++end;
  // The extension runs to the first character that is not a letter or digit: "png)" ends after
  // "png", while "pngx" is read whole and refused.
  const std::string_view ext = s.substr(65, end - 65);
  if (ext != "png" && ext != "jpg" && ext != "gif" && ext != "svg" && ext != "webp") return std::nullopt;
  return std::string(s.substr(0, end));
}

std::vector<std::string> find_refs(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = text.find(kPrefix, pos)) != std::string_view::npos) {
    // Stepping past the prefix first guarantees progress even when no valid name follows.
    pos += kPrefix.size();
    if (auto name = ref_name_at(text.substr(pos))) {
      pos += name->size();
      // Keeps each name once, in the order of first appearance.
      if (std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(std::move(*name));
    }
  }
  return out;
}

std::optional<std::string> data_url(const std::filesystem::path& media_dir, std::string_view name) {
  auto path = resolve_ref(media_dir, name);
  if (!path) return std::nullopt;
  auto bytes = read_all(*path);
  if (!bytes) return std::nullopt;
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return "data:" + mime_for_extension(ext) + ";base64," + util::base64_encode(*bytes);
}

// `from` marks the start of the text not yet copied. A reference that cannot be resolved gets its
// prefix copied and the search goes on behind it, so it comes out unchanged. Inserted data URLs
// are not searched again.
std::string inline_refs(std::string_view text, const std::filesystem::path& media_dir, DataUrlCache& cache) {
  if (text.find(kPrefix) == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t from = 0;
  std::size_t pos = 0;
  while ((pos = text.find(kPrefix, from)) != std::string_view::npos) {
    out.append(text.substr(from, pos - from));
    const std::size_t after = pos + kPrefix.size();
    if (auto name = ref_name_at(text.substr(after))) {
      if (const std::string* url = cached_url(*name, media_dir, cache)) {
        out += *url;
        from = after + name->size();
        continue;
      }
    }
    out.append(kPrefix);
    from = after;
  }
  out.append(text.substr(from));
  return out;
}

nlohmann::json collect_data_urls(std::string_view text, const std::filesystem::path& media_dir, DataUrlCache& cache) {
  nlohmann::json out = nlohmann::json::object();
  std::size_t pos = 0;
  while ((pos = text.find(kPrefix, pos)) != std::string_view::npos) {
    pos += kPrefix.size();
    auto name = ref_name_at(text.substr(pos));
    if (!name) continue;
    pos += name->size();
    const std::string key = std::string(kPrefix) + *name;
    if (out.contains(key)) continue;
    // A reference without a readable file gets no key, so the result may hold fewer entries than
    // the text has references.
    if (const std::string* url = cached_url(*name, media_dir, cache)) out[key] = *url;
  }
  return out;
}

bool content_matches_name(std::string_view stem, std::string_view bytes) {
  return util::sha256_hex(bytes) == stem;
}

std::vector<std::string> repair_sample_images(const std::filesystem::path& samples_dir,
                                              const std::filesystem::path& media_dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> replaced;
  std::error_code ec;
  fs::directory_iterator it(samples_dir, ec);
  // Without a readable samples folder there is nothing to repair, which is no error.
  if (ec) return replaced;
  for (const auto& entry : it) {
    const std::string file = entry.path().filename().string();
    const fs::path target = media_dir / file;
    std::error_code e1, e2;
    const auto s1 = fs::symlink_status(entry.path(), e1);
    const auto s2 = fs::symlink_status(target, e2);
    // Both must be regular files, so an image missing from the media folder is not added and links
    // are left alone.
    if (e1 || e2 || !fs::is_regular_file(s1) || !fs::is_regular_file(s2)) continue;
    // Equal lengths count as unchanged, which spares reading and hashing both files.
    if (fs::file_size(entry.path(), e1) == fs::file_size(target, e2) || e1 || e2) continue;
    const std::string stem = file.substr(0, file.find('.'));
    auto sample = read_all(entry.path());
    auto current = read_all(target);
    if (!sample || !current) {
      log_line("Beispiel-Bild {} nicht lesbar, bleibt vorerst unverändert", file);
      continue;
    }
    // Replaces only when the sample matches the hash in its name and the current file does not.
    if (!content_matches_name(stem, *sample) || content_matches_name(stem, *current)) continue;
    fs::path fresh = target;
    fresh += ".neu";
    // Written beside the target and then renamed over it, so the old image stays whole until the
    // new one is complete.
    std::error_code we = util::write_file_atomic(fresh, *sample);
    if (!we) fs::rename(fresh, target, we);
    if (we) {
      std::error_code ignored;
      fs::remove(fresh, ignored);
      log_line("Beispiel-Bild {} nicht ersetzt: {}", file, we.message());
      continue;
    }
    replaced.push_back(file);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(replaced.begin(), replaced.end());
  return replaced;
}

// ---- Uploads arriving in pieces ---------------------------------------------

struct IncomingFile::Hash : util::Sha256Stream {};

Result<IncomingFile> IncomingFile::open(const std::filesystem::path& media_dir) {
  std::error_code ec;
  std::filesystem::create_directories(media_dir, ec);
  if (ec) return fail(not_saved(ec.message()));
  // The final name depends on the whole content, so the temporary name is derived from a fixed
  // word.
  auto temp = util::temp_path_for(media_dir / "upload");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(not_saved(std::error_code(errno, std::generic_category()).message()));
  return IncomingFile(media_dir, std::move(temp), fd);
}

// Takes over the open descriptor and the temporary file; discard closes and removes them. `hash_`
// is a plain owning pointer that the destructor deletes.
IncomingFile::IncomingFile(std::filesystem::path dir, std::filesystem::path temp, int fd)
    : dir_(std::move(dir)), temp_(std::move(temp)), fd_(fd), hash_(new Hash) {
}

IncomingFile::IncomingFile(IncomingFile&& o) noexcept
    : dir_(std::move(o.dir_)),
      temp_(std::move(o.temp_)),
      fd_(std::exchange(o.fd_, -1)),
      hash_(std::exchange(o.hash_, nullptr)),
      size_(o.size_),
      head_(std::move(o.head_)),
      zero_byte_(o.zero_byte_),
      stored_before_(o.stored_before_) {
  // A moved-from path has an unspecified value. Were it still set, the old object's destructor
  // would remove the file that now belongs to the new one.
  o.temp_.clear();
}

IncomingFile::~IncomingFile() {
  discard();
  delete hash_;
}

// Can be called repeatedly: the descriptor and the path are reset once dealt with.
void IncomingFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
    temp_.clear();
  }
}

Result<void> IncomingFile::write(std::string_view piece) {
  const std::uint64_t before = size_;
  // Counts every byte received, even those not written, so that finish can tell that the limit was
  // passed.
  size_ += piece.size();
  if (before >= kMaxBytes || fd_ < 0) return {};
  // What lies past the limit is refused at finish(); nothing of it is written.
  if (size_ > kMaxBytes) piece = piece.substr(0, static_cast<std::size_t>(kMaxBytes - before));
  // Fills the head across pieces: after a first piece of 10 bytes, the next one adds at most 6.
  if (head_.size() < 16) head_.append(piece.substr(0, 16 - head_.size()));
  if (!zero_byte_ && piece.find('\0') != std::string_view::npos) zero_byte_ = true;
  hash_->update(piece);
  while (!piece.empty()) {
    const ssize_t n = ::write(fd_, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before discard, whose close and remove may change errno.
      const std::string reason = std::error_code(errno, std::generic_category()).message();
      discard();
      return fail(not_saved(reason));
    }
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<nlohmann::json> IncomingFile::finish(std::string_view declared_type, std::string_view file_name) {
  // A refused file leaves nothing behind, whoever still holds this object.
  struct DiscardUnlessStored {
    IncomingFile& f;
    ~DiscardUnlessStored() { f.discard(); }
  } cleanup{*this};
  if (size_ > kMaxBytes) return fail(invalid_tr("Datei größer als 50 MB", "File larger than 50 MB"));
  if (size_ == 0) return fail(invalid_tr("Die Datei ist leer", "The file is empty"));
  // Reached when an earlier write failed and discard closed the descriptor; later pieces were only
  // counted.
  if (fd_ < 0) return fail(not_saved("write failed"));
  // The text kinds pass any bytes without a zero and no other kind passes a
  // single blank. The other kinds look at most at the first 12 bytes and whether
  // there are more, which the 16-byte head tells.
  const auto kind = sniff_kind(declared_type, file_name);
  const bool text_kind = kind && content_matches(*kind, " ");
  if (!kind || !(text_kind ? !zero_byte_ : content_matches(*kind, head_)))
    return fail(invalid_tr("Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung",
                           "This file type is not possible, or the content does not match the extension"));

  std::string ref = hash_->hex();
  ref += '.';
  ref += *kind;

  ::close(fd_);
  fd_ = -1;
  const auto target = dir_ / ref;
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) {
    discard();  // equal content, equal name: the file is there already
    stored_before_ = true;
  } else {
    ec = util::commit_temp_file(temp_, target);
    // Cleared before the error is looked at, so the cleanup no longer touches a path that
    // commit_temp_file has dealt with.
    temp_.clear();
    if (ec) return fail(not_saved(ec.message()));
  }
  // Only now is the file under its final name, so neither the known set nor the hook hears of a
  // reference without one.
  register_ref(ref, size_);
  call_saved_hook(ref);
  return nlohmann::json{{"ref", ref},
                        {"name", clean_name(file_name)},
                        {"mime", *question::mime_for_extension(*kind)},
                        {"size", size_}};
}

}  // namespace hw::upload::media
