/*
 * Two queries fetch the stored JSON of the answers and of the question wall, and rows_of turns
 * each document into FileRow entries through file_rows. Both overview and count_for_session read
 * these two lists in full and group them in memory, so even the count for one session parses the
 * matching documents of the others. Nothing is kept between calls.
 */
#include "upload/overview.hpp"

#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include <sqlite3.h>

#include "json/lenient.hpp"
#include "store/core/sqlite.hpp"
#include "util/decimal.hpp"

namespace hw::upload {

using nlohmann::json;

namespace {

// A document that does not parse is skipped, while a failed query ends the listing.
// `whole_is_file` tells file_rows whether the document is itself the file object or a payload that
// holds file objects.
Result<std::vector<FileRow>> rows_of(store::Connection& conn, std::string_view sql, bool whole_is_file) {
  HW_TRY(rows, conn.query<std::int64_t, std::int64_t, std::string>(sql));
  std::vector<FileRow> out;
  for (const auto& [id, session, text] : rows) {
    const auto stored = ::hw::json::parse_lenient(text);
    if (!stored) continue;
    for (auto& r : file_rows(id, session, *stored, whole_is_file)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// The LIKE only narrows the rows: it also matches a payload where "file" stands as a value, and
// payload_files then looks at the real keys.
Result<std::vector<FileRow>> answer_file_rows(store::Connection& conn) {
  return rows_of(conn,
                 "SELECT a.id, sq.session_id, a.payload_json FROM answers a\n"
                 "JOIN session_questions sq ON sq.id = a.session_question_id\n"
                 "WHERE a.payload_json LIKE '%\"file\"%'",
                 false);
}

Result<std::vector<FileRow>> qa_file_rows(store::Connection& conn) {
  return rows_of(conn, "SELECT id, session_id, file_json FROM session_qa WHERE file_json IS NOT NULL", true);
}

nlohmann::ordered_json to_json(const SessionDateien& s) {
  nlohmann::ordered_json j;
  j["session_id"] = s.session_id;
  j["started_at"] = s.started_at;
  j["titel"] = s.titel;
  j["kurs"] = s.kurs;
  j["laufend"] = s.laufend;
  j["dateien"] = s.dateien;
  j["bytes"] = s.bytes;
  return j;
}

Result<std::vector<SessionDateien>> overview(store::Connection& conn, const std::filesystem::path& media_dir) {
  HW_TRY(answers, answer_file_rows(conn));
  HW_TRY(wall, qa_file_rows(conn));
  // session -> reference -> the size of the first object that carried it
  std::map<std::int64_t, std::map<std::string, std::uint64_t>> sessions;
  // try_emplace keeps the size already there, so the order counts: a reference recorded with 100
  // bytes in an answer and 200 on the wall keeps 100.
  for (const auto* rows : {&answers, &wall})
    for (const auto& r : *rows) sessions[r.session_id].try_emplace(r.file_ref, r.size);

  std::vector<SessionDateien> out;
  for (const auto& [id, refs] : sessions) {
    HW_TRY(row, conn.query<std::string, std::string, std::string, bool>(
                    "SELECT s.started_at, COALESCE(p.name, s.playlist_name, ''), COALESCE(k.name, ''),\n"
                    "s.ended_at IS NULL OR s.suspended_at IS NOT NULL\n"
                    "FROM sessions s LEFT JOIN playlists p ON p.id = s.playlist_id\n"
                    "LEFT JOIN courses k ON k.id = s.course_id\n"
                    "WHERE s.id = ?1",
                    id));
    // The LEFT JOINs keep a session without playlist or course, so an empty result means that the
    // session row itself is missing.
    if (row.empty()) return fail(AppError::db(SQLITE_NOTFOUND, "no session " + util::decimal(id)));
    SessionDateien s;
    s.session_id = id;
    std::tie(s.started_at, s.titel, s.kurs, s.laufend) = std::move(row.front());
    s.dateien = refs.size();
    for (const auto& [ref, recorded] : refs) {
      // The recorded size stands when the file is missing or its length cannot be read.
      std::uint64_t bytes = recorded;
      if (auto path = stored_path(media_dir, ref)) {
        std::error_code ec;
        const auto n = std::filesystem::file_size(*path, ec);
        if (!ec) bytes = n;
      }
      s.bytes += bytes;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::uint64_t> count_for_session(store::Connection& conn, std::int64_t session_id) {
  HW_TRY(answers, answer_file_rows(conn));
  HW_TRY(wall, qa_file_rows(conn));
  // The views point into the strings of `answers` and `wall`, so both lists must outlive the set.
  std::set<std::string_view> refs;
  for (const auto* rows : {&answers, &wall})
    for (const auto& r : *rows)
      if (r.session_id == session_id) refs.insert(r.file_ref);
  return refs.size();
}

}  // namespace hw::upload
