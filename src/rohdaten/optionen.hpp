// The privacy options applied to the raw tables before they are written: the minimum
// group size (answers of session questions with fewer rows are dropped) and the
// rounding of the time stamps. Neither fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rohdaten/rohdaten.hpp"

namespace hw::rohdaten {

enum class Rundung { keine, stunde, tag };

// "keine", "stunde" or "tag" exactly; anything else is none.
std::optional<Rundung> parse_rundung(std::string_view text);

struct ExportOptions {
  bool apply_minimum = false;
  std::int64_t minimum = 5;  // rows per session question; meaningful with apply_minimum
  Rundung rundung = Rundung::keine;
};

// Changes the tables (Antworten, Fragen, Sessions) in place; Fragen never changes.
void apply_export_options(std::vector<ExportTable>& tables, const ExportOptions& options);

// Cuts the text cells of the named columns to the day ("2025-03-04") or the hour
// ("2025-03-04 09:00:00"); other cells stay.
void round_time_columns(ExportTable& table, const std::vector<std::string_view>& columns, Rundung rundung);
// The same for the cells at `at` of one row.
void round_time_cells(ExportRow& row, const std::vector<std::size_t>& at, Rundung rundung);
// The positions of the named columns.
std::vector<std::size_t> positions_of(const std::vector<std::string>& columns,
                                      const std::vector<std::string_view>& names);

}  // namespace hw::rohdaten
