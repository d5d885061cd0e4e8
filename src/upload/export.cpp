/*
 * Builds a session's export in two passes. plan_export turns database rows into a list of
 * subfolder, file name and reference, and write_export needs nothing more than that list and the
 * media folder. Names pass through export_file_name and safe_component while planning, but two
 * entries may still get the same name; unique_path settles that at copy time, when the files
 * already copied can be seen. Answer files come first in the plan, wall files after them.
 */
#include "upload/export.hpp"

#include <unordered_map>

#include "i18n.hpp"
#include "json/lenient.hpp"
#include "store/core/sqlite.hpp"
#include "store/questions/loc.hpp"
#include "text/text.hpp"
#include "upload/upload.hpp"
#include "util/decimal.hpp"

namespace hw::upload {

using nlohmann::json;

namespace {

// Pads to two digits so that names sort in numeric order up to 99: 7 gives "07", while 12 and 123
// stay as they are.
std::string two_digits(std::int64_t n) {
  std::string s = util::decimal(n);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

// Changes only A to Z, so the bytes of UTF-8 sequences pass through untouched and the locale has
// no influence.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// 1-based positions of the ids as the query returns them.
Result<std::unordered_map<std::int64_t, std::int64_t>> numbering(store::Connection& conn, std::string_view sql,
                                                                 std::int64_t session_id) {
  HW_TRY(ids, conn.query_column<std::int64_t>(sql, session_id));
  std::unordered_map<std::int64_t, std::int64_t> out;
  // The query's order alone decides the numbers: ids 40, 12 give 40 -> 1 and 12 -> 2.
  for (std::size_t i = 0; i < ids.size(); ++i) out.emplace(ids[i], static_cast<std::int64_t>(i + 1));
  return out;
}

// Gives 0 for an id without a number; it cannot be mistaken for a position, since those start at
// 1.
std::int64_t number_of(const std::unordered_map<std::int64_t, std::int64_t>& numbers, std::int64_t id) {
  auto it = numbers.find(id);
  return it == numbers.end() ? 0 : it->second;
}

// The file object's ref and name when both are strings and it is not marked deleted.
bool usable(const json& f, std::string& ref, std::string& name) {
  if (!f.is_object() || is_deleted(f)) return false;
  auto r = f.find("ref");
  auto n = f.find("name");
  if (r == f.end() || n == f.end() || !r->is_string() || !n->is_string()) return false;
  // Written only after every check has passed, so a false result leaves the caller's strings as
  // they were.
  ref = r->get<std::string>();
  name = n->get<std::string>();
  return true;
}

AppError io_error(const std::filesystem::path& folder, const std::error_code& ec) {
  return AppError::io(folder.string() + ": " + ec.message());
}

}  // namespace

nlohmann::ordered_json to_json(const UploadsSaved& s) {
  nlohmann::ordered_json j;
  j["ordner"] = s.ordner;
  j["dateien"] = s.dateien;
  j["fehlend"] = s.fehlend;
  return j;
}

std::string safe_component(std::string_view text, std::size_t limit) {
  std::u32string s = text::decode(text);
  // The limit counts code points, not bytes, so no multi-byte character is cut in half. Cutting
  // comes before trimming because the cut can expose a new trailing space or point: "abc def" with
  // limit 4 becomes "abc " and then "abc".
  if (s.size() > limit) s.resize(limit);
  for (char32_t& c : s) {
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos) c = U'_';
  }
  auto trimmed = [](char32_t c) { return c == U'.' || text::is_white_space(c); };
  std::size_t b = 0, e = s.size();
  while (b < e && trimmed(s[b])) ++b;
  while (e > b && trimmed(s[e - 1])) --e;
  const std::string out = text::encode(std::u32string_view(s).substr(b, e - b));
  if (out.empty()) return "_";
  // Only the part before the first point decides, since Windows reserves "nul.txt" just like
  // "nul"; that name becomes "_nul.txt".
  const std::string base = ascii_lower(out.substr(0, out.find('.')));
  const bool reserved = base == "con" || base == "prn" || base == "aux" || base == "nul" ||
                        (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' &&
                         base[3] <= '9');
  return reserved ? "_" + out : out;
}

std::string export_file_name(std::string_view label, std::string_view cleaned_name, std::string_view ref) {
  const auto ref_dot = ref.rfind('.');
  const std::string_view ref_ext = ref_dot == std::string_view::npos ? std::string_view() : ref.substr(ref_dot + 1);
  std::string_view stem = cleaned_name, ext = ref_ext;
  // A point in first place starts no extension, so ".png" is a stem as a whole.
  if (const auto dot = cleaned_name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    const std::string own = ascii_lower(cleaned_name.substr(dot + 1));
    // For a reference ending in ".jpg", "Foto.JPG" splits into "Foto" and "JPG", while "notes.txt"
    // stays whole as the stem and ends up as "notes.txt.jpg".
    if (own == ref_ext || (own == "jpeg" && ref_ext == "jpg")) {
      stem = cleaned_name.substr(0, dot);
      ext = cleaned_name.substr(dot + 1);
    }
  }
  std::string head(label);
  head += " \u2013 ";
  head += stem;
  // Stem and extension are cut separately, so a long label or name never costs the file its
  // extension.
  return safe_component(head, 60) + "." + safe_component(ext, 10);
}

std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name) {
  std::error_code ec;
  std::filesystem::path p = folder / name;
  // The error_code form answers false when the state cannot be read. That also ends the loop
  // below; the create or copy that follows is left to report the problem.
  if (!std::filesystem::exists(p, ec)) return p;
  const auto dot = name.rfind('.');
  const bool split = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = split ? name.substr(0, dot) : name;
  // "a.b.pdf" splits at its last point and is tried as "a.b (2).pdf", then "a.b (3).pdf".
  const std::string_view suffix = split ? name.substr(dot) : std::string_view();
  for (std::uint64_t k = 2;; ++k) {
    std::string candidate(stem);
    candidate += " (" + util::decimal(k) + ")";
    candidate += suffix;
    p = folder / candidate;
    if (!std::filesystem::exists(p, ec)) return p;
  }
}

Result<ExportPlan> plan_export(store::Connection& conn, std::int64_t session_id,
                               std::optional<std::int64_t> session_question_id, bool anonym,
                               std::optional<std::string_view> lang) {
  auto head = conn.query<std::optional<std::string>, std::string>(
      "SELECT strftime('%Y-%m-%d %H-%M', s.started_at, 'localtime'), COALESCE(p.name, s.playlist_name, '') "
      "FROM sessions s LEFT JOIN playlists p ON p.id = s.playlist_id WHERE s.id = ?1",
      session_id);
  // strftime gives NULL for a start time that is missing or unreadable, hence the optional. A
  // failure of this first query also ends as not_found.
  if (!head || head->empty() || !std::get<0>(head->front())) return fail(AppError::not_found());
  const auto& [started, playlist] = head->front();
  std::string folder = "HallWerk " + *started;
  if (!playlist.empty()) folder += " " + playlist;

  // Numbers count all participants and questions of the session, not just those with files, so
  // they stay the same whether one question or the whole session is exported.
  HW_TRY(participants, numbering(conn, "SELECT id FROM session_participants WHERE session_id = ?1 ORDER BY joined_at, id",
                                 session_id));
  HW_TRY(questions,
         numbering(conn, "SELECT id FROM session_questions WHERE session_id = ?1 ORDER BY sort_order, id", session_id));
  store::loc::Loc loc(conn, lang);

  ExportPlan plan;
  plan.folder_name = safe_component(folder, 60);
  // A NULL ?2 switches the question filter off. The LIKE only narrows down the rows cheaply;
  // payload_files and usable decide what really is a file.
  HW_TRY(answers, (conn.query<std::int64_t, std::int64_t, std::string, std::int64_t, std::string, std::string>(
                      "SELECT sq.id, sq.question_id, q.title, sp.id, sp.display_label, a.payload_json "
                      "FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
                      "JOIN questions q ON q.id = sq.question_id "
                      "JOIN session_participants sp ON sp.id = a.session_participant_id "
                      "WHERE sq.session_id = ?1 AND (?2 IS NULL OR sq.id = ?2) AND sp.client_id <> 'plenum' "
                      "AND a.payload_json LIKE '%\"file\"%' "
                      "ORDER BY sq.sort_order, sq.id, sp.display_label COLLATE HW_NAME, a.id",
                      session_id, session_question_id)));
  const std::string participant = std::string(i18n::tr("Teilnehmer", "Participant")) + " ";
  std::string ref, name;
  for (auto& [sq_id, question_id, title, sp_id, display_label, payload_text] : answers) {
    const auto parsed = ::hw::json::parse_lenient(payload_text);
    // One unreadable payload is skipped and does not stop the export.
    if (!parsed) continue;
    const json& payload = *parsed;
    loc.question_title(question_id, title);
    // The position comes first so that folders sort in question order, equal titles stay apart and
    // the cut at 40 cannot remove it: the third question "Energie" gives "03 Energie".
    const std::string sub = safe_component(two_digits(number_of(questions, sq_id)) + " " + title, 40);
    const std::string label = anonym ? participant + util::decimal(number_of(participants, sp_id)) : display_label;
    for (const json* f : payload_files(payload))
      if (usable(*f, ref, name)) plan.entries.push_back({sub, export_file_name(label, clean_name(name), ref), ref});
  }

  if (!session_question_id) {
    HW_TRY(wall, (conn.query<std::int64_t, std::string, std::string>(
                     "SELECT qa_no, author_label, file_json FROM session_qa "
                     "WHERE session_id = ?1 AND file_json IS NOT NULL ORDER BY qa_no",
                     session_id)));
    const std::string sub(i18n::tr("Rückfragen", "Questions"));
    for (const auto& [qa_no, author, file_text] : wall) {
      const auto file = ::hw::json::parse_lenient(file_text);
      if (!file || !usable(*file, ref, name)) continue;
      std::string prefix = two_digits(qa_no);
      // With `anonym` or a blank author the number stands alone, such as "04".
      if (!anonym && !text::is_blank(author)) prefix += " " + author;
      plan.entries.push_back({sub, export_file_name(prefix, clean_name(name), ref), ref});
    }
  }
  return plan;
}

Result<UploadsSaved> write_export(const std::filesystem::path& media_dir, const std::filesystem::path& ziel,
                                  const ExportPlan& plan) {
  UploadsSaved out;
  if (plan.entries.empty()) return out;
  const std::filesystem::path folder = unique_path(ziel, plan.folder_name);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(io_error(folder, ec));
  for (const auto& e : plan.entries) {
    const auto source = stored_path(media_dir, e.ref);
    if (!source) {
      // A missing file is counted and the export goes on, unlike a failing folder or copy.
      ++out.fehlend;
      continue;
    }
    const auto sub = folder / e.folder;
    // Entries of one question share a subfolder; creating it again is no error.
    std::filesystem::create_directories(sub, ec);
    if (ec) return fail(io_error(folder, ec));
    // copy_options::none refuses to overwrite: a name taken meanwhile is an error, not a loss.
    const auto dest = unique_path(sub, e.file);
    std::filesystem::copy_file(*source, dest, std::filesystem::copy_options::none, ec);
    if (ec) {
      // A copy cut short (a full drive) would pass for the participant's whole file.
      std::error_code ignored;
      // With file_exists the file at `dest` is not this copy's, so it must stay.
      if (ec != std::errc::file_exists) std::filesystem::remove(dest, ignored);
      return fail(io_error(folder, ec));
    }
    ++out.dateien;
  }
  out.ordner = folder.string();
  return out;
}

}  // namespace hw::upload
