// The error values of HallWerk. Errors are values: every command and store
// operation returns std::expected<T, AppError>; no exception crosses a module boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace hw {

// SQLite's error of a failed call: its (extended) result code and message text.
struct DbError {
  int code = 0;
  std::string message;
};

// What a guard trigger raises for a row that an import still holds (store/core/pending):
// such a row is not there for anyone else, so its database error is a not_found.
inline constexpr std::string_view kPendingRowError = "hw_import_pending_row";

enum class ErrorCode { db, invalid, not_found, io };

// The error value of commands, sent to the pages as {"code", "message"}.
// `invalid` and `io` carry a text shown as it is; `db` carries SQLite's error;
// `not_found` has no payload. message() is built in the current interface language.
class AppError {
 public:
  // A database error is an AppError of kind `db`: implicit, so that HW_TRY and HW_CHECK
  // pass a DbError on from a function that returns Result<T>.
  AppError(DbError e);  // NOLINT(google-explicit-constructor)
  static AppError db(DbError e);
  static AppError db(int code, std::string message);
  static AppError invalid(std::string message);
  static AppError not_found();
  static AppError io(std::string message);

  ErrorCode code() const { return code_; }
  // "db", "invalid", "not_found" or "io".
  std::string_view code_name() const;
  // The user-facing text: for db "Datenbankfehler: <cause>", for not_found
  // "Eintrag nicht gefunden" (or their English forms), else the payload.
  std::string message() const;
  // The payload text (the cause for db, empty for not_found).
  const std::string& text() const { return text_; }
  // SQLite's result code of a db error, 0 otherwise.
  int db_code() const { return db_code_; }
  // The record the pages receive: {"code":"<code_name>","message":"<message()>"}, keys
  // in this order, the message in the interface language of the moment of the call.
  std::string json_record() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(ErrorCode c, std::string t, int dbc = 0) : code_(c), text_(std::move(t)), db_code_(dbc) {}
  ErrorCode code_;
  std::string text_;
  int db_code_ = 0;
};

template <class T>
using Result = std::expected<T, AppError>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

// AppError::invalid with the German/English pair chosen by the interface language.
AppError invalid_tr(std::string_view de, std::string_view en);
// The same with a detail after the chosen text: "<text>: <detail>".
AppError invalid_tr(std::string_view de, std::string_view en, std::string_view detail);

// For work whose failure must not stop its caller (upkeep, undo after a refusal, best-effort
// clean-up): the failure is told on standard error as "<what>: <message>" and not dropped.
void report_failure(std::string_view what, const AppError& e);
template <class T, class E>
void report_failure(std::string_view what, const std::expected<T, E>& r) {
  if (!r) report_failure(what, AppError(r.error()));
}

}  // namespace hw

// The one way to pass errors on. Both work in any function returning std::expected and
// on any std::expected argument; a DbError becomes AppError::db where the caller returns
// Result<T>. Neither may stand as the sole statement of an unbraced `if`.
//   HW_TRY(row, conn.query_value<std::int64_t>(...));   // binds the value, or returns the error
//   HW_CHECK(conn.execute(...));                        // returns the error, drops the value
#define HW_CAT_(a, b) a##b
#define HW_CAT(a, b) HW_CAT_(a, b)
#define HW_TRY(var, ...)                                                              \
  auto HW_CAT(hw_try_, __LINE__) = (__VA_ARGS__);                                     \
  if (!HW_CAT(hw_try_, __LINE__)) return std::unexpected(std::move(HW_CAT(hw_try_, __LINE__).error())); \
  auto var = std::move(*HW_CAT(hw_try_, __LINE__))
#define HW_CHECK(...)                                                                 \
  do {                                                                                \
    if (auto hw_check_ = (__VA_ARGS__); !hw_check_) return std::unexpected(std::move(hw_check_.error())); \
  } while (0)
