// The question import and the question table as commands: the preview of foreign text,
// storing its valid rows, the table's template and the export of stored questions into
// the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace hw::store {
class Store;
}

namespace hw::commands {

class Table;

// The answer of questions_export_table: rows written, and the titles of the questions
// the table has no form for, in selection order.
struct TableExportResult {
  std::int64_t written = 0;
  std::vector<std::string> skipped;
};

// Reads `text` as `format` and stores every valid row as a new question at the end of
// `topic_id` (none: without topic), tagged "import", with `source` and the German
// variant; returns how many were stored. All or nothing: a preview failure, a refused
// insert or a failing lift leaves the store as it was.
Result<std::int64_t> import_commit(store::Store& store, std::optional<std::int64_t> topic_id, std::string_view format,
                                   std::string_view text, std::optional<std::string_view> source);

// Writes the questions `ids` (in this order) as a question table to `path` in `lang`,
// under the store's lock; an unknown id fails with not_found before anything is written.
Result<TableExportResult> questions_export_table(store::Store& store, const std::vector<std::int64_t>& ids,
                                                 const std::string& path, std::string_view lang);

void add_import_commands(Table& t);

}  // namespace hw::commands
