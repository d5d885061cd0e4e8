/*
 * Thins out and coarsens export tables in place. Columns are looked up by name once per table and
 * then addressed by position, and the cells there are cut as text without parsing a time. Rows of
 * rare session questions go in two passes, the first counting and the second erasing.
 */
#include "rohdaten/optionen.hpp"

#include <algorithm>
#include <unordered_map>

namespace hw::rohdaten {

std::optional<Rundung> parse_rundung(std::string_view text) {
  if (text == "keine") return Rundung::keine;
  if (text == "stunde") return Rundung::stunde;
  if (text == "tag") return Rundung::tag;
  return std::nullopt;
}

std::vector<std::size_t> positions_of(const std::vector<std::string>& columns,
                                      const std::vector<std::string_view>& names) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (std::find(names.begin(), names.end(), columns[i]) != names.end()) at.push_back(i);
  return at;
}

void round_time_cells(ExportRow& row, const std::vector<std::size_t>& at, Rundung rundung) {
  if (rundung == Rundung::keine) return;
  for (std::size_t i : at) {
    // An empty or numeric cell stays as it is.
    auto* s = std::get_if<std::string>(&row[i]);
    if (!s) continue;
    // Stored times are ASCII; a cut is never inside a character of them.
    if (rundung == Rundung::tag) {
      if (s->size() > 10) s->resize(10);
    } else if (s->size() > 12) {
      // `2025-03-04 09:17:42` keeps 13 characters, `2025-03-04 09`, and becomes `2025-03-04
      // 09:00:00`; a bare date is too short and stays.
      s->resize(13);
      s->append(":00:00");
    }
  }
}

void round_time_columns(ExportTable& table, const std::vector<std::string_view>& columns, Rundung rundung) {
  if (rundung == Rundung::keine) return;
  const auto at = positions_of(table.columns, columns);
  for (auto& row : table.rows) round_time_cells(row, at, rundung);
}

void apply_export_options(std::vector<ExportTable>& tables, const ExportOptions& options) {
  if (tables.size() < 3) return;
  ExportTable& answers = tables[0];
  if (options.apply_minimum && options.minimum > 1) {
    if (auto col = answers.column("session_frage_id")) {
      // Rows whose cell is no integer share one key of their own.
      std::unordered_map<std::int64_t, std::int64_t> counts;
      std::int64_t others = 0;
      auto key = [&](const ExportRow& r) -> std::int64_t* {
        const auto* v = std::get_if<std::int64_t>(&r[*col]);
        return v ? &counts[*v] : &others;
      };
      for (const auto& r : answers.rows) ++*key(r);
      // The counts are complete before the first row goes: with a minimum of 5, a question with 4
      // rows loses them all and one with 5 keeps them.
      std::erase_if(answers.rows, [&](const ExportRow& r) { return *key(r) < options.minimum; });
    }
  }
  if (options.rundung != Rundung::keine) {
    round_time_columns(answers, {"session_start_utc", "gesendet_am_utc"}, options.rundung);
    round_time_columns(tables[2], {"start_utc", "ende_utc"}, options.rundung);
  }
}

}  // namespace hw::rohdaten
