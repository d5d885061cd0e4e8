// Small helpers shared by the question-bank sources; not part of the interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "i18n.hpp"
#include "store/core/sqlite.hpp"
#include "text/text.hpp"

namespace hw::store::questions::detail {

inline std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The titles object of a language-variants column, as JSON text; a text that is not a
// JSON object (or NULL) gives "{}" and a variant that is not an object gives null,
// so one unreadable row never fails a whole listing.
inline std::string titles_sql(std::string_view col) {
  std::string c(col);
  return "COALESCE(CASE WHEN json_valid(" + c + ") THEN CASE WHEN json_type(" + c +
         ") = 'object' THEN (SELECT json_group_object(j.key, CASE WHEN j.type = 'object' THEN "
         "json_extract(j.value, '$.title') END) FROM json_each(" + c + ") j) END END, '{}')";
}

}  // namespace hw::store::questions::detail
