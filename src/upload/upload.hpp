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
#include "question/media_files.hpp"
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

// The one check of a file's bytes against its kind (question/media_files.hpp).
using question::content_matches;
using question::KindCheck;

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

// True for a reference in the form save_file gives it: 64 lower-case hex digits, ".",
// and an extension of the table of kinds. Only such a name is ever looked up on disk.
bool is_stored_ref(std::string_view ref);

// The file of `ref` in `media_dir` when `ref` is in the stored form and names an
// existing regular file there; none otherwise. Never fails.
std::optional<std::filesystem::path> stored_path(const std::filesystem::path& media_dir, std::string_view ref);

// Adds `ref` with the real length of its stored file to the process-wide set of known
// references (again: the size is replaced). Thread-safe.
void register_ref(std::string ref, std::uint64_t size);

// Takes `ref` out of the set once its file is gone, so that no device can attach it
// any more. Thread-safe.
void forget_ref(std::string_view ref);

// True when the file object names a known reference exactly as it was stored: its
// `size` is the stored file's real length, its `mime` the table's type of the
// reference's kind, and its `name` is already cleaned (clean_name changes nothing).
// What a device claims about size, type or name is never taken on trust. False when
// `ref` is missing, not a string or unknown. Takes the set's lock briefly.
bool is_known_ref(const nlohmann::json& file);

// One file object found in the database.
struct FileRow {
  std::string file_ref;
  std::int64_t row_id = 0;      // the answer's or the question-wall entry's id
  std::int64_t session_id = 0;
  std::uint64_t size = 0;       // the object's `size`; 0 when that is no unsigned integer
  nlohmann::json stored_json;   // the whole answer payload, or the wall entry's file object
};

// True when the object carries `deleted` as the boolean true: such a file is gone.
bool is_deleted(const nlohmann::json& file);

// The rows of one stored value's file objects, in payload order (`payload_files`), or
// of the value itself when `whole_is_file` (a question-wall entry): objects marked
// deleted and objects without a string `ref` are skipped. Never fails.
std::vector<FileRow> file_rows(std::int64_t row_id, std::int64_t session_id, const nlohmann::json& stored,
                               bool whole_is_file = false);

// The kind (a canonical extension of the table of kinds) of an incoming file: by the file
// name's ending (any case; "jpeg" and "heif" count as jpg and heic), else by the
// declared MIME type up to its first ";" (exact case). None when neither fits.
std::optional<std::string_view> sniff_kind(std::string_view declared_type, std::string_view file_name);

// The file name as shown: the part after the last "/" or "\", control
// characters dropped, at most 120 characters, trimmed; "datei" when nothing is left.
std::string clean_name(std::string_view name_as_sent);

// Stores one file in `media_dir` under its content's SHA-256 (an equal file is not
// written again; a new one goes through a flushed temporary file and a rename),
// registers the reference with its size and calls the saved hook; returns
// the file object {mime, name, ref, size}. Too large, empty, unknown or
// mismatching content, or a failed write: `invalid` with the message. The caller
// must not hold the store's lock (the hook takes it).
Result<nlohmann::json> save_file(const std::filesystem::path& media_dir, std::string_view bytes,
                                 std::string_view declared_type, std::string_view file_name);

// The saved hook: called with the reference of every file stored (also one that was
// there already), after the reference is in the known set. Every writer of uploads
// (save_file, and the server's streaming intake) calls it while holding the hook's
// lock, so the hook may take the store's lock but its callers must not hold it.
// Replaces the installed hook; the earlier one is released outside the lock.
using SavedHook = std::function<void(const std::string& ref)>;
void set_saved_hook(SavedHook hook);
// Calls the installed hook (if any) with `ref`, holding the hook's lock.
void call_saved_hook(const std::string& ref);

// Adds every reference of the table `uploads` whose file is in `media_dir` to the
// known set, with the file's length; rows without a file there (or not in the stored
// form) are not known. A row that cannot be read fails the whole read. Run inside the
// store's lock.
Result<void> load_known_refs(store::Connection& conn, const std::filesystem::path& media_dir);

// Records one reference in `uploads` (again: no change). Run inside the store's lock.
Result<void> record_ref(store::Connection& conn, std::string_view ref);

// Records in `uploads` each string `ref` of the payload's file objects, in
// order; a payload that is not JSON records nothing. The first database error
// ends it. Run inside the store's lock.
Result<void> record_payload_refs(store::Connection& conn, std::string_view payload_text);

}  // namespace hw::upload
