// Test-only writers of small workbooks in every form the reader opens. Each one
// writes the same list: an empty first sheet, then a sheet with a header row and
// rows that hold texts (with a comma, quotes and a line break), a float, a whole
// number, a date and a truth value.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

void write_file(const std::filesystem::path& path, const std::string& bytes);

// A zip package of the given entries (stored or deflated), in the given order.
std::string zip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate = true);

// Written with libxlsxwriter.
void write_xlsx(const std::filesystem::path& path);
// content.xml and mimetype in a zip package.
std::string ods_bytes();
// The binary records of workbook, strings and sheets in a zip package.
std::vector<std::pair<std::string, std::string>> xlsb_entries();
std::string xlsb_bytes();
// A BIFF8 workbook stream, and the same inside a compound file; dates counted
// from 1900 or, as old Mac workbooks do, from 1904.
std::string xls_stream(bool system1904 = false);
std::string compound_file(const std::string& stream);
std::string xls_bytes(bool system1904 = false);

}  // namespace fixtures
