/*
 * Builds error values through named factories and words them on demand. A db or not_found error is
 * translated when message() runs and so follows a later language switch, whereas invalid_tr fixes
 * its language at construction.
 */
#include "error.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "log.hpp"

namespace hw {

// Goes through db(), so errors converted by HW_TRY get the pending-row check too.
AppError::AppError(DbError e) : AppError(db(std::move(e))) {}
AppError AppError::db(DbError e) {
  // Only an exact match counts; SQLite's code and text are dropped, leaving db_code() at 0.
  if (e.message == kPendingRowError) return not_found();
  return AppError(ErrorCode::db, std::move(e.message), e.code);
}
// Has no pending-row check: that text passed here stays a db error.
AppError AppError::db(int code, std::string message) { return AppError(ErrorCode::db, std::move(message), code); }
AppError AppError::invalid(std::string message) { return AppError(ErrorCode::invalid, std::move(message)); }
void report_failure(std::string_view what, const AppError& e) {
  log_line("{}: {}", what, e.message());
}

AppError AppError::not_found() { return AppError(ErrorCode::not_found, {}); }
AppError AppError::io(std::string message) { return AppError(ErrorCode::io, std::move(message)); }

std::string_view AppError::code_name() const {
  switch (code_) {
    case ErrorCode::db: return "db";
    case ErrorCode::invalid: return "invalid";
    case ErrorCode::not_found: return "not_found";
    case ErrorCode::io: return "io";
  }
  // Reached only by a value outside the enum.
  return "invalid";
}

std::string AppError::message() const {
  switch (code_) {
    case ErrorCode::db: {
      std::string m(i18n::tr("Datenbankfehler", "Database error"));
      m += ": ";
      m += text_;
      return m;
    }
    case ErrorCode::not_found: return std::string(i18n::tr("Eintrag nicht gefunden", "Entry not found"));
    case ErrorCode::invalid:
    case ErrorCode::io: return text_;
  }
  return text_;
}

std::string AppError::json_record() const {
  std::string s = "{\"code\":\"";
  s += code_name();
  s += "\",\"message\":";
  // The dump supplies the quotes and escaping; code_name() needs none, being a fixed plain word.
  s += json::dump(nlohmann::json(message()));
  s += '}';
  return s;
}

AppError invalid_tr(std::string_view de, std::string_view en) {
  return AppError::invalid(std::string(i18n::tr(de, en)));
}

AppError invalid_tr(std::string_view de, std::string_view en, std::string_view detail) {
  std::string m(i18n::tr(de, en));
  m += ": ";
  // Appended untranslated: "Export file error" with "no size" gives "Export file error: no size".
  m += detail;
  return AppError::invalid(std::move(m));
}

}  // namespace hw
