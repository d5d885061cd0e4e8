/*
 * Turns the current row of a statement into JSON by switching on the type SQLite reports for each
 * value, not on a declared column type.
 */
#include "upload/row_json.hpp"

#include <cmath>

#include <sqlite3.h>

#include "text/text.hpp"
#include "upload/upload.hpp"
#include "util/hex.hpp"

namespace hw::upload {

nlohmann::json value_to_json(const store::Statement& row, int col) {
  switch (row.type(col)) {
    case store::ColumnType::null: return nullptr;
    case store::ColumnType::integer: return row.int64(col);
    case store::ColumnType::real: {
      const double v = row.real(col);
      // JSON has no form for NaN or infinity.
      return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
    }
    // With its default settings nlohmann::json throws on invalid UTF-8 when dumped, so the text is
    // repaired first.
    case store::ColumnType::text: return text::make_valid(row.text_view(col));
    case store::ColumnType::blob: {
      std::string hex;
      util::hex_encode(row.blob_view(col), hex);
      // The nested braces build an object with one member, not an array.
      return {{"blob", std::move(hex)}};
    }
  }
  return nullptr;
}

store::DbResult<nlohmann::json> row_to_json_array(const store::Statement& row, int column_count) {
  nlohmann::json out = nlohmann::json::array();
  for (int col = 0; col < column_count; ++col) {
    if (col >= row.column_count())
      return std::unexpected(DbError{SQLITE_RANGE, "column index out of range: " + std::to_string(col)});
    out.push_back(value_to_json(row, col));
  }
  return out;
}

}  // namespace hw::upload
