// Database values as JSON, for keeping rows as text: integers exactly, non-finite
// reals as null, text made valid UTF-8, blobs as {"blob": "<lower-case hex>"}.
#pragma once

#include <nlohmann/json.hpp>

#include "store/core/sqlite.hpp"

namespace hw::upload {

// The JSON value of column `col` of the statement's current row. Never fails.
nlohmann::json value_to_json(const store::Statement& row, int col);

// Columns 0 to column_count - 1 of the current row as one JSON array, in column order.
// A column past the row's last is SQLite's range error.
store::DbResult<nlohmann::json> row_to_json_array(const store::Statement& row, int column_count);

}  // namespace hw::upload
