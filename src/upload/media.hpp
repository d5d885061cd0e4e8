// The media folder: images and uploads stored once under the SHA-256 of their
// content ("<64 hex>.<ext>"), how texts refer to them ("media/<name>"), and
// storing an upload that arrives in pieces. Everything here keeps no state and
// may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace hw::upload::media {

// The largest image store_image accepts (10 MiB).
inline constexpr std::size_t kMaxImageBytes = 10'485'760;

// "png", "jpg", "gif", "webp" or "svg" for the five image types (exact
// comparison); else `invalid` "Nicht unterstützter Bildtyp: <type>".
Result<std::string> extension_for_mime(std::string_view mime);
// The image type of the extension, else the upload table's, else
// "application/octet-stream". Never fails.
std::string mime_for_extension(std::string_view extension);

// Stores image bytes under their content's name and returns the name (without
// "media/"). A name already present is kept as it is. Empty, over 10 MiB, an
// unknown type or a failed write: `invalid` with the message.
Result<std::string> store_image(const std::filesystem::path& media_dir, std::string_view bytes, std::string_view mime);

// Images stored together, with the refusals and names of store_image. Each image is
// written under a temporary name at once and its writeback started; commit() flushes
// them, renames them to their names and flushes the folder once, where store_image
// flushes the folder after every file. An image is under its name only after commit();
// what is dropped uncommitted is removed. Not thread-safe; one owner.
class ImageBatch {
 public:
  explicit ImageBatch(std::filesystem::path media_dir);
  ImageBatch(const ImageBatch&) = delete;
  ImageBatch& operator=(const ImageBatch&) = delete;
  ~ImageBatch();

  // Writes the image unless a file of that name is there or waiting already, and returns
  // the name (without "media/").
  Result<std::string> add(std::string_view bytes, std::string_view mime);
  // An image that arrives in pieces: `fill` hands each piece to the function it is given,
  // and the pieces are hashed and written as they come (nothing holds the whole image).
  // `claimed` is the name its source gives it; the image is kept only when its content
  // gives that name, and the content's name is returned either way, for the caller to
  // compare. When `claimed` is there or waiting already, the pieces are only hashed. The
  // refusals of add(), and those of `fill` as they are; a refused image leaves no file.
  using Pieces = std::function<void(std::string_view)>;
  Result<std::string> add_pieces(std::string_view claimed, std::string_view mime,
                                 const std::function<Result<void>(const Pieces&)>& fill);
  // Takes over the images waiting in `other` (one of equal name is dropped); `other` keeps
  // what it committed.
  void absorb(ImageBatch& other);
  // Images and bytes waiting for commit().
  std::size_t pending() const { return pending_.size(); }
  const std::filesystem::path& dir() const { return dir_; }
  std::uint64_t pending_bytes() const { return pending_bytes_; }
  // Every waiting image flushed (several at a time, so the disk can take their flushes
  // together) and under its name, then the folder flushed. On failure the images not yet
  // renamed are removed.
  Result<void> commit();
  // Starts flushing the images waiting now on threads of their own, which mostly wait for
  // the disk; commit() waits for them (and flushes what was added later itself), so the
  // flushes go on while the caller does other work. No absorb() after it.
  void start_flush();
  // Removes again the files the commits put under their names (all of them new: a name
  // already present is never written), for a caller whose rows referring to them did
  // not commit after all.
  void take_back();

 private:
  struct Pending {
    std::filesystem::path temp;
    std::string name;
    std::uint64_t bytes = 0;
  };
  void discard();
  bool known(std::string_view name) const;

  std::filesystem::path dir_;
  std::vector<Pending> pending_;
  std::uint64_t pending_bytes_ = 0;
  std::vector<std::string> committed_;
  // start_flush(): the thread, how many of the first waiting images it flushes, and the
  // first failure it met (read only after it was joined).
  std::thread flusher_;
  std::size_t flushing_ = 0;
  std::error_code flush_error_;
  void join_flusher();
};

// The path of the regular file `name` in the media folder; none for an empty
// name, one with any character but points, ASCII digits and letters, a folder or
// a missing file.
std::optional<std::filesystem::path> resolve_ref(const std::filesystem::path& media_dir, std::string_view name);

// True only for the stored form: 64 lower-case hex digits, a point and an
// extension of the image or upload tables. Checked before any file operation
// on a name that came from outside.
bool is_stored_name(std::string_view name);

// The image name at the start of the text that follows "media/", or none.
std::optional<std::string> ref_name_at(std::string_view after_prefix);
// The distinct image names the text refers to, in order of first appearance.
std::vector<std::string> find_refs(std::string_view text);

// Image name -> data URL, owned by one caller; each file is read once per cache.
using DataUrlCache = std::map<std::string, std::string, std::less<>>;

// "data:<type>;base64,<bytes>" of the named file; none when it cannot be resolved or read.
std::optional<std::string> data_url(const std::filesystem::path& media_dir, std::string_view name);
// The text with each reference to a readable file replaced by its data URL.
std::string inline_refs(std::string_view text, const std::filesystem::path& media_dir, DataUrlCache& cache);
// {"media/<name>": data URL} for each readable file the text refers to.
nlohmann::json collect_data_urls(std::string_view text, const std::filesystem::path& media_dir, DataUrlCache& cache);

// True when the lower-case hex SHA-256 of the bytes equals the stem exactly.
bool content_matches_name(std::string_view stem, std::string_view bytes);


// Replaces each sample image in the media folder whose size differs from the
// built-in copy and whose content no longer matches its name, by the built-in
// copy (when that matches its own name). Returns the replaced names, sorted;
// failures go to standard error, one line each.
std::vector<std::string> repair_sample_images(const std::filesystem::path& samples_dir,
                                              const std::filesystem::path& media_dir);

// An upload arriving in pieces: written to a temporary file in the media folder
// while it is hashed, never held whole in memory. Not thread-safe; one owner.
// Dropped before finish(), it removes its temporary file.
class IncomingFile {
 public:
  // Creates the media folder when missing and the temporary file; an error of
  // `invalid` "Datei nicht gespeichert: <reason>" when either fails.
  static Result<IncomingFile> open(const std::filesystem::path& media_dir);
  IncomingFile(IncomingFile&& o) noexcept;
  IncomingFile& operator=(IncomingFile&&) = delete;
  ~IncomingFile();

  // Appends a piece. Past the upload size limit only the count grows: the
  // refusal comes at finish().
  Result<void> write(std::string_view piece);
  std::uint64_t size() const { return size_; }

  // The checks and the store of upload::save_file, on what was written: the
  // file is moved to its content's name (fsync, then rename; an equal file
  // already there is kept), registered, and the saved hook is called. Returns
  // the file object {mime, name, ref, size}.
  Result<nlohmann::json> finish(std::string_view declared_type, std::string_view file_name);
  // After a successful finish: whether a file of equal content was stored already,
  // so that this one took no new room.
  bool was_stored_before() const { return stored_before_; }

 private:
  struct Hash;
  IncomingFile(std::filesystem::path dir, std::filesystem::path temp, int fd);
  void discard();
  bool known(std::string_view name) const;

  std::filesystem::path dir_;
  std::filesystem::path temp_;
  int fd_ = -1;
  Hash* hash_ = nullptr;
  std::uint64_t size_ = 0;
  std::string head_;      // the first bytes, for the content check
  bool zero_byte_ = false;
  bool stored_before_ = false;
};

}  // namespace hw::upload::media
