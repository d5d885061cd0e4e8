// The collation HW_NAME and the SQL function hw_cloze_body, registered on every
// connection the store opens (read-write, in-memory and read-only alike).
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"

struct sqlite3;

namespace hw::store {

// The sort key of a name: full Unicode lower-casing, then the usual Latin letters with
// diacritics folded to their base letters (ä→a, ß→ss, æ→ae, ø→o, ł→l, ...). Invalid
// UTF-8 folds as U+FFFD. Pure and thread-safe.
std::string fold_name(std::string_view name);

// HW_NAME's order: by fold_name() bytewise with runs of digits by their value (as the
// pages order names), ties broken by the names' own bytes, so two names are equal only
// when identical. Pure and thread-safe.
std::strong_ordering compare_names(std::string_view a, std::string_view b);

// Registers the collation HW_NAME (UTF-8) on `db`; SQLite's failure as DbError.
std::expected<void, DbError> register_name_collation(sqlite3* db);

// Registers hw_cloze_body(body_md, i18n_json) (two arguments, UTF-8, deterministic):
// NULL for a NULL body, else cloze::cloze_body with the parsed variants (NULL or JSON
// that does not parse counts as JSON null). An argument that is not text or NULL, or
// not valid UTF-8, fails the call with an SQL error naming it.
std::expected<void, DbError> register_cloze_function(sqlite3* db);

// Registers hw_cloze_body, then HW_NAME: what every connection kind gets.
std::expected<void, DbError> register_functions(sqlite3* db);

}  // namespace hw::store
