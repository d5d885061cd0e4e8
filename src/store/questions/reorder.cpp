// Reordering the answer choices of choice questions, with a database backup first.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <tuple>

#include <nlohmann/json.hpp>

#include "question/types.hpp"
#include "json/json.hpp"
#include "json/lenient.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/questions/detail.hpp"
#include "store/questions/muster.hpp"
#include "store/questions/questions.hpp"
#include "util/decimal.hpp"
#include "util/files.hpp"

namespace hw::store::questions {

using namespace detail;

namespace {

// Puts the answer choices of stored questions into a given order and manages the database copies
// that can be taken beforehand. reorder_choices rewrites the base options and the language
// variants of the listed questions inside one savepoint; it takes no backup itself, so a caller
// that wants one must run write_reorder_backup first. list_reorder_backups drains
// find_next_reorder_backup over a folder and returns the hits unsorted, and sort_reorder_backups
// then orders them by the key that backup_key reads from the file name. Writer, finder and key
// depend on the same prefix and suffix.
constexpr std::string_view kBackupPrefix = "hallwerk.vor-umreihen-";
constexpr std::string_view kBackupSuffix = ".db";

AppError choice_error(std::int64_t id, std::string_view what) {
  return AppError::invalid("Frage " + util::decimal(id) + ": " + std::string(what));
}

// "<time stamp>" and the number of a further copy within the same second ("-2", ...).
std::pair<std::string, std::int64_t> backup_key(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  // The name must already carry prefix and suffix, as find_next_reorder_backup ensures; with a
  // name shorter than the prefix, substr throws.
  std::string stem = name.substr(kBackupPrefix.size(), name.size() - kBackupPrefix.size() - kBackupSuffix.size());
  std::int64_t n = 0;
  // The time stamp has a dash of its own at index 8, so only a later dash can start a copy number.
  // A stem of the form "YYYYMMDD-HHMMSS-12" splits at index 15 into the stamp and 12.
  if (auto dash = stem.rfind('-'); dash != std::string::npos && dash > 8) {
    std::string_view tail(stem);
    tail.remove_prefix(dash + 1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), v);
    // Only a tail of one to four digits counts as a number; anything else stays part of the stem
    // and leaves n at 0.
    if (ec == std::errc() && end == tail.data() + tail.size() && tail.size() <= 4) {
      n = v;
      stem.resize(dash);
    }
  }
  return {stem, n};
}

}  // namespace

Result<std::int64_t> reorder_choices(Connection& conn, const std::vector<Umreihung>& changes) {
  return in_savepoint(conn, "hw_reorder_choices", [&]() -> Result<std::int64_t> {
    std::int64_t count = 0;
    for (const auto& ch : changes) {
      HW_TRY(st, conn.prepare_cached(
                        "SELECT qtype, options_json, coalesce(i18n_json, '{}') FROM questions WHERE id = ?1"));
      st.bind(1, ch.id);
      HW_TRY(row, first_row(st, [](Row& r) { return std::tuple{r.t(0), r.t(1), r.t(2)}; }));
      if (!row) return fail(AppError::db(SQLITE_NOTFOUND, "Query returned no rows"));
      auto [qtype, options_text, i18n_text] = std::move(*row);
      st.reset();
      if (!question::is_keyed_choice(qtype)) return fail(choice_error(ch.id, "keine Auswahlfrage"));
      nlohmann::json options;
      try {
        options = nlohmann::json::parse(options_text);
      } catch (const nlohmann::json::exception& e) {
        return fail(AppError::invalid(e.what()));
      }
      if (!options.is_object() || !options.contains("choices"))
        return fail(choice_error(ch.id, "Kennungen passen nicht"));
      // reorder_by_ids works in place, so a copy is needed to tell whether anything moved. A
      // question already in the wanted order is neither written nor counted and keeps its
      // updated_at.
      nlohmann::json before = options["choices"];
      if (!muster::reorder_by_ids(options["choices"], ch.reihenfolge)) return fail(choice_error(ch.id, "Kennungen passen nicht"));
      if (options["choices"] == before) continue;

      auto variants = ::hw::json::parse_lenient_or(i18n_text, nlohmann::json::object());
      if (variants.is_object()) {
        for (auto& [lang, variant] : variants.items()) {  // keys in ascending order
          if (!variant.is_object()) continue;
          auto opts = variant.find("options_json");
          if (opts == variant.end() || !opts->is_object()) continue;
          auto choices = opts->find("choices");
          if (choices == opts->end()) continue;
          (void)muster::reorder_by_ids(*choices, ch.reihenfolge);  // a variant that does not fit keeps its order
        }
      }
      HW_CHECK(conn.execute("UPDATE questions SET options_json = ?2, i18n_json = ?3, "
                                 "updated_at = datetime('now') WHERE id = ?1",
                                 ch.id, json::dump(options), json::dump(variants)));
      ++count;
    }
    return count;
  });
}

std::optional<std::filesystem::path> find_next_reorder_backup(std::filesystem::directory_iterator& it) {
  std::error_code ec;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      it = end;  // an entry that cannot be read ends the listing quietly
      break;
    }
    std::string name = it->path().filename().string();
    // The prefix ends in "-" and the suffix starts with ".", so they cannot overlap: a name
    // passing both tests has at least 25 bytes, and the lengths subtracted in backup_key do not
    // wrap around.
    if (!text::valid_utf8(name) || name.size() <= 21 || !name.starts_with(kBackupPrefix) ||
        !name.ends_with(kBackupSuffix))
      continue;
    std::filesystem::path found = it->path();
    // Stepping on before returning lets the next call resume behind this hit; the path is copied
    // first because the step replaces the entry. If the step fails, this hit still counts and the
    // next call finds the end.
    it.increment(ec);
    if (ec) it = end;
    return found;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> list_reorder_backups(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be opened yields an empty list, not an error.
  if (ec) return out;
  while (auto p = find_next_reorder_backup(it)) out.push_back(std::move(*p));
  return out;
}

void sort_reorder_backups(std::vector<std::filesystem::path>& paths) {
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    auto ka = backup_key(a), kb = backup_key(b);
    // The copy number is compared as a number, so "-2" comes before "-10", and the unnumbered
    // file, with n = 0, before both; plain text order would give neither. The full path breaks
    // ties.
    if (ka != kb) return ka < kb;
    return a < b;
  });
}

Result<std::filesystem::path> write_reorder_backup(Connection& conn,
                                                   const std::optional<std::filesystem::path>& folder) {
  std::filesystem::path dir;
  if (folder) {
    dir = *folder;
  } else {
    const char* file = sqlite3_db_filename(conn.get(), "main");
    if (file == nullptr || *file == '\0')
      return fail(invalid_tr("Die Datenbank hat keine Datei, neben die eine Sicherung käme",
                          "The database has no file to put a backup beside"));
    dir = std::filesystem::path(file).parent_path();
  }
  HW_TRY(ts, conn.query_value<std::string>("SELECT strftime('%Y%m%d-%H%M%S', 'now', 'localtime')"));
  const std::string base = std::string(kBackupPrefix) + ts.value_or("");
  // A second run within the same second gets "-2", "-3", ... instead of failing on the name.
  std::filesystem::path path;
  for (int n = 1; n < 1000; ++n) {
    path = dir / (base + (n == 1 ? std::string() : "-" + util::decimal(n)) + std::string(kBackupSuffix));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) break;
  }
  if (auto r = copy_database(conn, path); !r) return fail(AppError::invalid(r.error().message));
  return path;
}

}  // namespace hw::store::questions
