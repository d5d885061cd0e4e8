// What the database holds of uploaded files: the file objects in answers and on the
// question wall, and per session how many distinct files and how many bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "upload/upload.hpp"

namespace hw::store {
class Connection;
}

namespace hw::upload {

// Every file object in the answers whose payload mentions "file", in row order and
// payload order (deleted ones and ones without a string `ref` skipped). A payload that
// is not JSON adds nothing; a row that cannot be read fails the whole listing.
Result<std::vector<FileRow>> answer_file_rows(store::Connection& conn);
// The same for the question wall's `file_json`: one row per entry with a live file.
Result<std::vector<FileRow>> qa_file_rows(store::Connection& conn);

// One session that holds uploaded files.
struct SessionDateien {
  std::int64_t session_id = 0;
  std::string started_at;
  std::string titel;  // the playlist's name, else the name kept with the session, else ""
  std::string kurs;   // the course's name or ""
  bool laufend = false;  // not ended, or paused
  std::uint64_t dateien = 0;  // distinct references
  std::uint64_t bytes = 0;
};

// The record as the page reads it, keys in this order.
nlohmann::ordered_json to_json(const SessionDateien& s);

// One entry per session with live file objects, by ascending session id. A reference
// counts once per session; its bytes are the stored file's length in `media_dir`, or
// the size recorded with its first object when there is no such file. A database
// error (also a session row that is gone) ends it. Run inside the store's lock.
Result<std::vector<SessionDateien>> overview(store::Connection& conn, const std::filesystem::path& media_dir);

// The number of distinct references among the session's live file objects; 0 for a
// session without files or an id that names none. Run inside the store's lock.
Result<std::uint64_t> count_for_session(store::Connection& conn, std::int64_t session_id);

}  // namespace hw::upload
