// Uploaded files: the table of accepted file types, the per-question upload
// settings, the checks of a file object {ref, name, mime, size} carried by
// answers and question-wall entries, and the process-wide set of references
// this installation holds. Everything here is pure except the reference set,
// which has its own mutex and may be used from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "question/upload_types.hpp"

namespace hw::store {
class Connection;
}

namespace hw::upload {

// The largest file accepted (50 MiB).
inline constexpr std::uint64_t kMaxBytes = 52'428'800;
// The longest `name` of a file object, in Unicode characters.
inline constexpr std::size_t kMaxNameChars = 120;

// The table of accepted kinds is the question model's (question/upload_types.hpp).

// True when `bytes` look like a file of the kind `extension` (magic bytes; for the
// text kinds: no zero byte). False for an extension not in the table of kinds.
bool content_matches(std::string_view extension, std::string_view bytes);

// The string elements of the options' `upload_types` when that is a non-empty
// array (so an array without strings allows nothing); otherwise the default kinds.
std::vector<std::string> allowed_types(const nlohmann::json& options);

// The options' `upload_max_files` when it is a JSON integer from 1 to 5, else 1.
std::uint64_t max_files(const nlohmann::json& options);

// The file objects of an answer payload: `file` when it is an object, then the
// objects in the array `more_files`. The pointers point into `payload` and live
// as long as it does. Never fails.
std::vector<const nlohmann::json*> payload_files(const nlohmann::json& payload);

// True only for an object with exactly `ref` (<64 hex digits of either case>.<an
// extension of the table of kinds>), `name` (1 to 120 characters), `mime` (a string) and `size`
// (an integer from 0 to kMaxBytes). A deleted file's object (a fifth key) fails.
bool is_valid_file_ref(const nlohmann::json& file);

// Adds `ref` to the process-wide set of known references. Thread-safe.
void register_ref(std::string ref);

// True when the file's `ref` is a string in the process-wide set; false when it is
// missing, not a string or unknown. Takes the set's lock briefly.
bool is_known_ref(const nlohmann::json& file);

// One file of a stored answer, for the uploads bookkeeping.
struct FileEntry {
  std::string ref;
  std::int64_t answer_id = 0;
  std::int64_t session_id = 0;
  std::uint64_t size = 0;  // 0 when the object's size is no unsigned integer
  nlohmann::json payload;  // the whole answer payload
};

// The entries of one stored answer's files, in payload order: deleted files and
// objects without a string `ref` are skipped. Never fails.
std::vector<FileEntry> file_entries(std::int64_t answer_id, std::int64_t session_id, const nlohmann::json& payload);

// Appends two lower-case hex digits per byte to `out`.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out);
void hex_encode(std::string_view bytes, std::string& out);

// The kind (a canonical extension of the table of kinds) of an incoming file: by the file
// name's ending (any case; "jpeg" and "heif" count as jpg and heic), else by the
// declared MIME type up to its first ";" (exact case). None when neither fits.
std::optional<std::string_view> sniff_kind(std::string_view declared_type, std::string_view file_name);

// The file name as shown: the part after the last "/" or "\", control
// characters dropped, at most 120 characters, trimmed; "datei" when nothing is left.
std::string clean_name(std::string_view name_as_sent);

// Stores one file in `media_dir` under its content's SHA-256 (an equal file is
// not written again), registers the reference and calls the saved hook; returns
// the file object {mime, name, ref, size}. Too large, empty, unknown or
// mismatching content, or a failed write: `invalid` with the message. The caller
// must not hold the store's lock (the hook takes it).
Result<nlohmann::json> save_file(const std::filesystem::path& media_dir, std::string_view bytes,
                                 std::string_view declared_type, std::string_view file_name);

// Replaces the callback that save_file calls with each stored reference.
void set_saved_hook(std::function<void(const std::string&)> hook);

// Calls the saved hook, if one is installed, with a stored reference, under the
// hook's lock. save_file and the streamed upload store (media.hpp) both do.
void call_saved_hook(const std::string& ref);

// Adds every reference of the table `uploads` to the known set; a row that
// cannot be read fails the whole read. Run inside the store's lock.
Result<void> load_known_refs(store::Connection& conn);

// Records one reference in `uploads` (again: no change). Run inside the store's lock.
Result<void> record_ref(store::Connection& conn, std::string_view ref);

// Records in `uploads` each string `ref` of the payload's file objects, in
// order; a payload that is not JSON records nothing. The first database error
// ends it. Run inside the store's lock.
Result<void> record_payload_refs(store::Connection& conn, std::string_view payload_text);

}  // namespace hw::upload
