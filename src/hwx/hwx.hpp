// The exchange file: an exchange document (store/transfer/bundle.hpp) as a `.hwx` zip
// archive (entry `export.json`, then one stored `media/<name>` entry per referenced media
// file) or as the bare JSON text (a path ending in ".json", a file that is no zip, pasted
// text). This module keeps no state, holds no lock and never touches the database; the
// only shared thing it writes is the media folder, through the media store.
//
// Exchange files come from outside: reading is bounded by Limits (entry count, each
// entry's declared and real size, the total unpacked size, the size of the text form),
// checked before and while reading, and media entries are unpacked one at a time when
// they are stored, so memory stays near the largest media file plus the document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.hpp"
#include "json/json.hpp"
#include "store/transfer/bundle.hpp"
#include "upload/media.hpp"

namespace hw::hwx {

using store::transfer::Bundle;

struct Limits {
  std::uint64_t max_entries = 50'000;                      // entries of an archive
  std::uint64_t max_document_bytes = 128ull << 20;         // export.json unpacked, or the text form
  std::uint64_t max_media_bytes = 10ull << 20;             // one media entry (the media store's limit)
  std::uint64_t max_total_bytes = 4ull << 30;              // all entries unpacked together
  // Records of one document: far above what a lecturer makes by hand over years, and
  // still an import that holds the store for seconds, not minutes.
  std::uint64_t max_topics = 20'000;
  std::uint64_t max_scenarios = 50'000;
  std::uint64_t max_questions = 200'000;
  std::uint64_t max_playlist_nodes = 50'000;
  std::uint64_t max_playlist_items = 500'000;
  std::uint64_t max_courses = 5'000;
  std::uint64_t max_participants = 200'000;
};

// The records of every kind a document holds (topics, scenarios, questions, playlist
// nodes and items, courses, participants), added up.
std::uint64_t record_count(const Bundle& b);
std::uint64_t record_count(const store::transfer::DocumentOutline& d);

struct WriteOutcome {
  std::vector<std::string> missing;  // referenced media absent or unreadable, in reference order
  std::uint64_t written = 0;         // media entries written
};

// Writes the document to `path`: the bare text when the path's extension reads "json" in
// any letter case, else the zip form with the media files taken from `media_dir`. The file
// is written beside the target and renamed over it, so a failure leaves an earlier file at
// `path` as it was. Entries carry the time 1980-01-01 00:00:00 and fixed attributes: the
// same document and media give the same bytes. Failure: `invalid` "Exportdatei-Fehler: ...".
Result<WriteOutcome> write_file(const std::filesystem::path& path, const Bundle& b,
                                const std::filesystem::path& media_dir);

// The same file with the document written by `write` into the writer it is given (which
// passes the text on to a temporary file beside the target, so the document is never held
// whole) and answering the media names it refers to, in the order they are to be packed.
// A refusal of `write` is returned as it is, and no file is left behind.
using DocumentSource = std::function<Result<std::vector<std::string>>(store::transfer::DocumentWriter&)>;
Result<WriteOutcome> write_file(const std::filesystem::path& path, const DocumentSource& write,
                                const std::filesystem::path& media_dir);

// One exchange file opened for reading: its document (read and checked) and the names of
// its media entries. A zip stays open until the object is dropped; nothing of the media is
// held in memory, and its document only as text with an outline. Move-only; one owner at
// a time.
class ExchangeFile {
 public:
  ExchangeFile(ExchangeFile&&) noexcept;
  ExchangeFile& operator=(ExchangeFile&&) noexcept;
  ~ExchangeFile();

  // The zip form's second step after open_file: the document's text unpacked and its
  // outline read, on a reader of the archive of its own, so the images may be staged
  // meanwhile. Done already (or nothing to do for the text form): nothing. The refusals
  // of read_file.
  Result<void> read_outline();
  // Whether this is the zip form.
  bool archive() const { return zip_ != nullptr; }

  // The whole document (of the zip form built from the outline when first asked for).
  const Bundle& bundle() const;
  Bundle& bundle();
  // The zip form's document as its text and outline, which store::transfer_import applies
  // without building the whole document; null for the text form.
  const store::transfer::DocumentOutline* outline() const { return outline_ ? &*outline_ : nullptr; }
  std::string_view text() const { return text_; }
  // The names after "media/" of the entries under media/, in archive order (empty for
  // the text form). A name is given as the archive spells it.
  const std::vector<std::string>& media_names() const { return names_; }

  // The bytes of media entry `i` (of media_names), bounded by the limits.
  Result<std::string> media_bytes(std::size_t i);
  // The media names the document refers to, as store::transfer::media_refs gives them; of
  // the zip form without building the whole document (a topic's question is scanned as
  // the text of its record).
  std::vector<std::string> referenced_media() const;

  // Stores every media entry in `media_dir` through the media store, one at a time, and
  // returns their number. An entry whose content does not give its name (upper-case hex
  // digits are read as their lower-case form) is refused with "Bilddatei passt nicht zu
  // ihrem Namen (beschädigter Export): media/<name>"; the media store's refusals are
  // passed on. Stops at the first failure; what was stored before stays.
  Result<std::uint64_t> store_media(const std::filesystem::path& media_dir);
  // The same checks and refusals, but every entry only written under a temporary name
  // with its writeback started: the batch's commit() flushes them and puts them under
  // their names (an import runs it just before its rows commit, so the disk writes while
  // the rows are built); dropped uncommitted, the batch removes its files, and take_back()
  // removes the committed ones again. On a refusal nothing stays. The entries are read by
  // several threads (one per processor, at most four), each on its own reader of the
  // file opened at read_file; the refusal is that of the first refused entry in archive
  // order.
  Result<std::unique_ptr<upload::media::ImageBatch>> stage_media(const std::filesystem::path& media_dir);

  struct Zip;  // the open archive, defined in the unit
  // A range of bytes of the file.
  struct Span {
    std::uint64_t offset = 0, size = 0;
  };

 private:
  friend Result<ExchangeFile> open_file(const std::filesystem::path&, const Limits&);
  ExchangeFile() = default;
  Result<void> add_media(upload::media::ImageBatch& batch, bool in_batches);
  Result<void> add_media_in_parallel(upload::media::ImageBatch& batch);
  mutable std::optional<Bundle> bundle_;
  std::string text_;
  std::optional<store::transfer::DocumentOutline> outline_;
  std::vector<std::string> names_;
  std::vector<std::uint64_t> indexes_;  // archive index of each media entry
  // Where each media entry's bytes lie in the file when it is stored as it is (none:
  // read through libzip).
  std::vector<std::optional<Span>> spans_;
  std::unique_ptr<Zip> zip_;
  Limits limits_;
};

// An archive's images staged (ExchangeFile::stage_media) on a thread of their own while
// the caller builds the rows that refer to them, as the file import does: the disk and
// the hashing work beside the rows. Its commit() is the step just before the rows commit.
// Whatever does not commit leaves no image: dropped uncommitted, the staged files go.
class MediaStaging {
 public:
  // Starts staging `file`'s images into `media_dir`; `file` must outlive this object and
  // is read only by the staging until commit() or refusal_or() returns, except that its
  // outline may be read meanwhile (ExchangeFile::read_outline).
  MediaStaging(ExchangeFile& file, std::filesystem::path media_dir);
  MediaStaging(const MediaStaging&) = delete;
  MediaStaging& operator=(const MediaStaging&) = delete;
  ~MediaStaging();

  // Waits for the staging: its refusal, if it refused.
  Result<void> finished();
  // Waits for the staging, then flushes every image and puts it under its name: the
  // staging's refusal, else the commit's.
  Result<void> commit();
  // Removes the images commit() named again (the rows did not commit after all).
  void take_back();
  // What an import whose rows failed with `rows` reports: the staging's refusal when it
  // refused (the images count first, as when they were staged before the rows), else
  // `rows`. Waits for the staging.
  AppError refusal_or(AppError rows);

 private:
  void wait();
  ExchangeFile& file_;
  std::filesystem::path media_dir_;
  std::thread thread_;
  bool waited_ = false;
  std::optional<Result<std::unique_ptr<upload::media::ImageBatch>>> staged_;
};

// How many of the media `names` the folder `media_dir` does not hold.
std::uint64_t absent_media(const std::vector<std::string>& names, const std::filesystem::path& media_dir);

// Opens an exchange file of either form; the zip form is taken for a file that begins
// with "PK". `io` "Die Datei lässt sich nicht lesen: ..." when the file cannot be read,
// else `invalid` with the texts of the archive, JSON and header faults.
Result<ExchangeFile> read_file(const std::filesystem::path& path, const Limits& limits = {});
// read_file's first step: the text form read whole; of the zip form the archive opened,
// its entries checked against the limits and its media entries listed, the document's
// text and outline left to ExchangeFile::read_outline (which must come before text(),
// outline() or bundle() are used), so that the images can be staged meanwhile.
Result<ExchangeFile> open_file(const std::filesystem::path& path, const Limits& limits = {});
// Only the document of an exchange file (media entries are not touched).
Result<Bundle> read_document(const std::filesystem::path& path, const Limits& limits = {});

// The tolerant reader of the text form (files and pasted text): the document starts at the
// first "{" that begins a line (else the first "{"); prose before and after it is ignored;
// TeX commands written with single backslashes are repaired after an escape fault. The
// document has passed check_bundle and the limits' record counts.
Result<Bundle> parse_json(std::string_view bytes, const Limits& limits = {});
// The first JSON value of `text` as a document; what follows is not read.
json::Parsed<Bundle> deserialize_bundle(std::string_view text);
// The header rules: format tag, version 0 to 3, some content.
Result<void> check_bundle(const Bundle& b);

// The error values of this module.
AppError read_error(std::string_view system_text);
AppError zip_error(std::string_view cause);
AppError json_error(const json::Error& e);

// The repair of single TeX backslashes inside JSON strings (exposed for tests).
std::string repair_backslashes(std::string_view text);

}  // namespace hw::hwx
