// The results export and the list export as the commands run them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/frame.hpp"
#include "error.hpp"
#include "rohdaten/optionen.hpp"
#include "rohdaten/rohdaten.hpp"

namespace hw::store {
class Store;
}

namespace hw::commands {

class Table;

// Builds the tables of `scope` under the store's lock, applies the options, and writes
// a workbook (a name ending in .xlsx in any letter case) or the Antworten table as CSV
// to `path`. Returns the number of Antworten rows written.
Result<std::int64_t> export_raw_file(store::Store& store, const rohdaten::Scope& scope, bool anonymize,
                                     const rohdaten::ExportIdentity& identity, std::optional<bool> mindestgroesse,
                                     std::optional<rohdaten::Rundung> rundung, const std::string& path);

// Writes `csv` to `path` as it is, except that fields a spreadsheet would run as
// formulas get an apostrophe in front. Returns the path as text.
Result<std::string> export_list_csv(const std::string& path, const std::string& csv);

void add_export_commands(Table& t);

}  // namespace hw::commands
