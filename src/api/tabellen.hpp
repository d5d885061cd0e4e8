// The tables of the read API and their two written forms.
#pragma once

#include <string>

#include "rohdaten/rohdaten.hpp"

namespace hw::api {

// One JSON array of one object per row; members sorted by name (bytes), the later of
// two equal column names winning; reals in their shortest form ("12.0"), non-finite
// and empty cells null. `indented`: two blanks per level, for viewing in a browser.
std::string write_json_rows(const rohdaten::ExportTable& t, bool indented = false);
// Comma-separated, LF after every record, quoted only where needed; reals in their
// shortest form without exponent ("2", "0.125"); no byte order mark.
std::string write_csv(const rohdaten::ExportTable& t);

}  // namespace hw::api
