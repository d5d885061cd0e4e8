#include "upload/deletion.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "question/upload_types.hpp"
#include "store/core/rows.hpp"
#include "upload/overview.hpp"
#include "upload/upload.hpp"
#include "util/decimal.hpp"

namespace hw::upload {

using nlohmann::json;

namespace {

// The texts that keep a file alive. Answers and wall entries come first: the
// retention run leaves them out, since the objects it has just marked still name
// their references; it counts live objects of other sessions instead.
struct Source {
  std::string_view select;
  bool answers_or_wall;
};
constexpr Source kSources[] = {
    {"SELECT payload_json FROM answers", true},
    {"SELECT file_json FROM session_qa WHERE file_json IS NOT NULL", true},
    {"SELECT inhalt FROM papierkorb", false},
    {"SELECT suspend_json FROM sessions WHERE suspend_json IS NOT NULL", false},
    {"SELECT body_md, options_json, solution_md, i18n_json FROM questions", false},
    {"SELECT body_md, i18n_json FROM scenarios", false},
    {"SELECT preamble_md, i18n_json FROM playlists", false},
};

// The same test per reference, for the odd row of `uploads` that is not in the stored
// form. instr() compares the text as it is; a LIKE pattern would read "%" and "_" in
// it as wildcards.
constexpr std::string_view kMentionedAnywhere =
    "SELECT EXISTS(SELECT 1 FROM answers WHERE instr(payload_json, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM session_qa WHERE instr(file_json, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM papierkorb WHERE instr(inhalt, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM sessions WHERE instr(suspend_json, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM questions WHERE instr(body_md, ?1) > 0 OR instr(options_json, ?1) > 0"
    " OR instr(solution_md, ?1) > 0 OR instr(i18n_json, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM scenarios WHERE instr(body_md, ?1) > 0 OR instr(i18n_json, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM playlists WHERE instr(preamble_md, ?1) > 0 OR instr(i18n_json, ?1) > 0)";
constexpr std::string_view kMentionedOutsideSessions =
    "SELECT EXISTS(SELECT 1 FROM papierkorb WHERE instr(inhalt, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM sessions WHERE instr(suspend_json, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM questions WHERE instr(body_md, ?1) > 0 OR instr(options_json, ?1) > 0"
    " OR instr(solution_md, ?1) > 0 OR instr(i18n_json, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM scenarios WHERE instr(body_md, ?1) > 0 OR instr(i18n_json, ?1) > 0)"
    " OR EXISTS(SELECT 1 FROM playlists WHERE instr(preamble_md, ?1) > 0 OR instr(i18n_json, ?1) > 0)";

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

using RefSet = std::unordered_set<std::string>;

// Adds to `found` every reference of `wanted` that occurs in `text` as a substring:
// each "." with 64 hex digits right before it and an extension of the table of kinds
// right after. Equal to testing instr(text, ref) for each stored-form ref, in one pass.
void scan(std::string_view text, const RefSet& wanted, RefSet& found) {
  std::string key;
  for (auto dot = text.find('.', 64); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
    const std::string_view digits = text.substr(dot - 64, 64);
    if (!std::all_of(digits.begin(), digits.end(), lower_hex)) continue;
    for (const auto& t : question::UPLOAD_TYPES) {
      if (text.compare(dot + 1, t.extension.size(), t.extension) != 0) continue;
      key.assign(digits);
      key += '.';
      key += t.extension;
      if (wanted.contains(key) && !found.contains(key)) found.insert(key);
    }
  }
}

// The references of `refs` that the mention sources name (all of them, or only those
// outside answers and wall entries).
Result<RefSet> mentioned(store::Connection& conn, const std::vector<std::string>& refs, bool with_sessions) {
  RefSet wanted, found;
  std::vector<const std::string*> odd;
  for (const auto& r : refs) {
    if (is_stored_ref(r)) wanted.insert(r);
    else odd.push_back(&r);
  }
  if (!wanted.empty()) {
    for (const auto& source : kSources) {
      if (source.answers_or_wall && !with_sessions) continue;
      HW_TRY(st, conn.prepare(source.select));
      HW_CHECK(store::each_row(st, [&](store::Row& r) {
        for (int col = 0; col < r.column_count(); ++col) scan(r.raw_text(col), wanted, found);
      }));
      if (found.size() == wanted.size()) break;
    }
  }
  for (const std::string* r : odd) {
    HW_TRY(hit, conn.query_value<bool>(with_sessions ? kMentionedAnywhere : kMentionedOutsideSessions, *r));
    if (hit.value_or(false)) found.insert(*r);
  }
  return found;
}

// Deletes the row of each reference and returns what is needed to put it back.
Result<std::vector<Doomed>> drop_rows(store::Connection& conn, const std::map<std::string, std::uint64_t>& refs) {
  std::vector<Doomed> out;
  for (const auto& [ref, size] : refs) {
    HW_TRY(created, conn.query_value<std::string>("SELECT created_at FROM uploads WHERE file_ref = ?1", ref));
    HW_CHECK(conn.execute("DELETE FROM uploads WHERE file_ref = ?1", ref));
    out.push_back({ref, size, std::move(created)});
  }
  return out;
}

void mark(json& file) {
  if (file.is_object()) file["deleted"] = true;
}


Result<std::set<std::int64_t>> chosen_sessions(store::Connection& conn, std::optional<std::int64_t> session_id,
                                               std::optional<std::int64_t> days) {
  std::vector<std::int64_t> ids;
  if (session_id) {
    HW_TRY(r, conn.query_column<std::int64_t>(
                  "SELECT id FROM sessions WHERE id = ?1 AND ended_at IS NOT NULL AND suspended_at IS NULL", *session_id));
    ids = std::move(r);
  } else if (days && *days >= 0) {
    HW_TRY(r, conn.query_column<std::int64_t>("SELECT id FROM sessions WHERE ended_at IS NOT NULL AND suspended_at IS NULL "
                                              "AND started_at < datetime('now', ?1)",
                                              "-" + util::decimal(*days) + " days"));
    ids = std::move(r);
  }
  return std::set<std::int64_t>(ids.begin(), ids.end());
}

}  // namespace

Result<std::vector<Doomed>> mark_deleted(store::Connection& conn, std::optional<std::int64_t> session_id,
                                         std::optional<std::int64_t> older_than_days) {
  return store::in_savepoint(conn, "uploads_delete", [&]() -> Result<std::vector<Doomed>> {
    HW_TRY(sessions, chosen_sessions(conn, session_id, older_than_days));
    if (sessions.empty()) return std::vector<Doomed>{};
    HW_TRY(answers, answer_file_rows(conn));
    HW_TRY(wall, qa_file_rows(conn));

    std::map<std::string, std::uint64_t> candidates;  // ascending, the first size wins
    std::set<std::string> elsewhere;  // live in a session that stays
    std::set<std::int64_t> rewritten;
    for (auto& r : answers) {
      if (!sessions.contains(r.session_id)) {
        elsewhere.insert(r.file_ref);
        continue;
      }
      candidates.try_emplace(r.file_ref, r.size);
      if (!rewritten.insert(r.row_id).second) continue;  // one answer, several files
      json& payload = r.stored_json;
      if (auto f = payload.find("file"); f != payload.end()) mark(*f);
      if (auto more = payload.find("more_files"); more != payload.end() && more->is_array())
        for (auto& f : *more) mark(f);
      HW_CHECK(conn.execute("UPDATE answers SET payload_json = ?1 WHERE id = ?2", hw::json::dump(payload), r.row_id));
    }
    for (auto& r : wall) {
      if (!sessions.contains(r.session_id)) {
        elsewhere.insert(r.file_ref);
        continue;
      }
      candidates.try_emplace(r.file_ref, r.size);
      mark(r.stored_json);
      HW_CHECK(conn.execute("UPDATE session_qa SET file_json = ?1 WHERE id = ?2", hw::json::dump(r.stored_json), r.row_id));
    }

    std::vector<std::string> free;
    for (const auto& [ref, size] : candidates)
      if (!elsewhere.contains(ref)) free.push_back(ref);
    HW_TRY(named, mentioned(conn, free, false));
    std::map<std::string, std::uint64_t> going;
    for (const auto& ref : free)
      if (!named.contains(ref)) going.emplace(ref, candidates.at(ref));
    return drop_rows(conn, going);
  });
}

Result<std::vector<Doomed>> take_orphans(store::Connection& conn) {
  return store::in_savepoint(conn, "uploads_orphaned", [&]() -> Result<std::vector<Doomed>> {
    HW_TRY(refs, conn.query_column<std::string>("SELECT file_ref FROM uploads"));
    HW_TRY(named, mentioned(conn, refs, true));
    std::map<std::string, std::uint64_t> going;
    for (auto& ref : refs)
      if (!named.contains(ref)) going.emplace(std::move(ref), 0);
    return drop_rows(conn, going);
  });
}

std::error_code remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return ec;
}

Removed remove_files(const std::filesystem::path& media_dir, std::span<const Doomed> doomed, const RemoveFile& remove) {
  Removed out;
  // No device may attach a reference from here on; one whose file stays comes back.
  for (const Doomed& d : doomed) forget_ref(d.ref);
  for (const Doomed& d : doomed) {
    std::uint64_t size = d.size;
    if (auto path = stored_path(media_dir, d.ref)) {
      std::error_code ec;
      if (const auto n = std::filesystem::file_size(*path, ec); !ec) size = n;
      if (auto failed = remove(*path); failed && failed != std::errc::no_such_file_or_directory) {
        register_ref(d.ref, size);
        out.kept.push_back(d);
        continue;
      }
    }
    ++out.files;
    out.bytes += size;
  }
  return out;
}

Result<void> keep_rows(store::Connection& conn, std::span<const Doomed> kept) {
  return store::in_savepoint(conn, "uploads_keep", [&]() -> Result<void> {
    for (const Doomed& d : kept) {
      if (!d.created_at) continue;
      HW_CHECK(conn.execute("INSERT OR IGNORE INTO uploads (file_ref, created_at) VALUES (?1, ?2)", d.ref, *d.created_at));
    }
    return {};
  });
}

}  // namespace hw::upload
