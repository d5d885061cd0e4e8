// A small RAII layer over SQLite: connections, prepared statements with typed binds and
// column readers, a statement cache, transactions and savepoints. Every SQLite failure
// comes back as a DbError value (extended result code and sqlite3_errmsg); nothing here
// throws except std::bad_alloc. Values reach SQL only as bound parameters.
//
// Thread-safety: connections are opened without SQLite's own mutex. A Connection and the
// statements prepared on it must be used by one thread at a time (the Store's lock does
// that for the read-write connection).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"
#include "util/decimal.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace hw::store {

template <class T>
using DbResult = std::expected<T, DbError>;

// The DbError of the last failed call on `db`: its extended result code and message.
// `rc` is used when the connection reports no error of its own (or `db` is null).
DbError db_error(sqlite3* db, int rc);

// Turns a DbResult into a Result, wrapping the error in AppError::db.
template <class T>
Result<T> as_result(DbResult<T> r) {
  if (!r) return fail(AppError::db(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// A blob parameter or column value: raw bytes, not text.
struct Blob {
  std::span<const std::uint8_t> bytes;
  Blob() = default;
  explicit Blob(std::span<const std::uint8_t> b) : bytes(b) {}
  explicit Blob(std::string_view s)
      : bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}
};

enum class ColumnType { integer, real, text, blob, null };

class StatementCache;

// A prepared statement. Binds are 1-based (?1, ?2, ...) like SQL; columns are 0-based.
// A failing bind is remembered and reported by the next step()/run(), so binds chain.
// The statement must not outlive its connection's use by another thread; when it came
// from the statement cache it goes back there (reset, bindings cleared) when destroyed.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Typed binds. Integers of any width go in as 64-bit integers (an unsigned value past
  // INT64_MAX is a bind error); text is copied; nullopt/nullptr bind NULL.
  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, Blob v);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  template <std::integral I>
    requires(!std::same_as<I, std::int64_t>)
  Statement& bind(int index, I v) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return bind_too_large(index);
    }
    return bind(index, static_cast<std::int64_t>(v));
  }
  Statement& bind(int index, float v) { return bind(index, static_cast<double>(v)); }
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    if (v) return bind(index, *v);
    return bind(index, nullptr);
  }
  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Runs the statement one step: true when a row is ready, false when done.
  DbResult<bool> step();
  // Steps to the end, ignoring any rows.
  DbResult<void> run();
  // Resets to run again; bindings stay. Clears a remembered bind error.
  void reset();
  void clear_bindings();

  // Raw column readers for the current row, with SQLite's own conversions (NULL reads
  // as 0, 0.0 or empty). Records are read through read<T>() or Row instead; these are
  // for the connection layer and for values the query itself fixes (count(*), a
  // column the statement coalesces). Text and blob views stay valid until the next
  // step, reset or destruction.
  int column_count() const;
  ColumnType type(int col) const;
  bool is_null(int col) const { return type(col) == ColumnType::null; }
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string_view text_view(int col) const;
  std::string text(int col) const { return std::string(text_view(col)); }
  std::span<const std::uint8_t> blob_view(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<double> opt_real(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::string_view column_name(int col) const;

  // The one typed read of a column, for every store area. T is std::int64_t (or
  // another integer type), bool, double, std::string, std::vector<std::uint8_t>, or
  // std::optional of one of them. The column must hold what T reads: an integer for
  // integers and bool, an integer or a real for double, text for std::string, a blob
  // for bytes; NULL only for std::optional (nullopt). Anything else is refused with
  // SQLITE_MISMATCH naming the column and both types ("column title holds integer,
  // expected text"), never coerced: a damaged or foreign row fails the operation
  // instead of reading as 0 or "".
  template <class T>
  DbResult<T> read(int col) const;
  // Reads columns 0.. as a tuple by the same policy; the first refused column fails.
  //   HW_TRY(row, st.read_row<std::int64_t, std::string>());
  template <class... Ts>
  DbResult<std::tuple<Ts...>> read_row() const {
    return read_row_impl<Ts...>(std::index_sequence_for<Ts...>{});
  }

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  friend class StatementCache;
  Statement(sqlite3* db, sqlite3_stmt* s, std::string sql, std::weak_ptr<StatementCache> cache)
      : db_(db), stmt_(s), sql_(std::move(sql)), cache_(std::move(cache)) {}
  Statement& check_bind(int rc);
  Statement& bind_too_large(int index);
  // The refusal of `col` when it does not hold `expected`.
  DbError mismatch(int col, std::string_view expected) const;
  template <class T>
  void read_into(T& out, int col, std::optional<DbError>& bad) const {
    if (bad) return;
    if (auto v = read<T>(col)) {
      out = std::move(*v);
    } else {
      bad = std::move(v.error());
    }
  }
  template <class... Ts, std::size_t... I>
  DbResult<std::tuple<Ts...>> read_row_impl(std::index_sequence<I...>) const {
    std::tuple<Ts...> out;
    std::optional<DbError> bad;
    (read_into(std::get<I>(out), static_cast<int>(I), bad), ...);
    if (bad) return std::unexpected(std::move(*bad));
    return out;
  }
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;  // kept only for cached statements
  std::weak_ptr<StatementCache> cache_;
  std::optional<DbError> bind_error_;
};

template <class T>
DbResult<T> Statement::read(int col) const {
  const ColumnType t = type(col);
  if constexpr (std::same_as<T, bool>) {
    if (t != ColumnType::integer) return std::unexpected(mismatch(col, "integer"));
    return int64(col) != 0;
  } else if constexpr (std::integral<T>) {
    if (t != ColumnType::integer) return std::unexpected(mismatch(col, "integer"));
    return static_cast<T>(int64(col));
  } else if constexpr (std::floating_point<T>) {
    if (t != ColumnType::integer && t != ColumnType::real) return std::unexpected(mismatch(col, "real"));
    return static_cast<T>(real(col));
  } else if constexpr (std::same_as<T, std::string>) {
    if (t != ColumnType::text) return std::unexpected(mismatch(col, "text"));
    return text(col);
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
    if (t != ColumnType::blob) return std::unexpected(mismatch(col, "blob"));
    return blob(col);
  } else {
    static_assert(std::same_as<T, std::optional<typename T::value_type>>, "unsupported column type");
    if (t == ColumnType::null) return T();
    auto v = read<typename T::value_type>(col);
    if (!v) return std::unexpected(std::move(v.error()));
    return T(std::move(*v));
  }
}

// A record read column by column through Statement::read: the first refused column
// is kept and later reads give empty values, so a record is filled in one pass and
// checked once (`if (!r.ok()) return fail(r.error());`).
class Row {
 public:
  explicit Row(const Statement& st) : st_(st) {}
  template <class T>
  T get(int col) {
    if (bad_) return T();
    auto v = st_.read<T>(col);
    if (!v) {
      bad_ = std::move(v.error());
      return T();
    }
    return std::move(*v);
  }
  std::int64_t i(int col) { return get<std::int64_t>(col); }
  std::optional<std::int64_t> oi(int col) { return get<std::optional<std::int64_t>>(col); }
  bool b(int col) { return get<bool>(col); }
  double r(int col) { return get<double>(col); }
  std::string t(int col) { return get<std::string>(col); }
  std::optional<std::string> ot(int col) { return get<std::optional<std::string>>(col); }
  int column_count() const { return st_.column_count(); }
  std::string_view column_name(int col) const { return st_.column_name(col); }
  // The column as SQLite's own text conversion gives it (NULL as empty), never refused:
  // for scans that must see a value as SQL's text functions (instr, LIKE) see it. Valid
  // until the statement steps again.
  std::string_view raw_text(int col) const { return st_.text_view(col); }
  bool ok() const { return !bad_; }
  // The refusal of the first bad column; only when !ok().
  const DbError& error() const { return *bad_; }

 private:
  const Statement& st_;
  std::optional<DbError> bad_;
};

// A connection, closed on destruction (statements still alive keep SQLite's handle
// open until they are finalized). Move-only.
class Connection {
 public:
  Connection() = default;
  // Takes ownership of an open handle.
  explicit Connection(sqlite3* db);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` with the raw SQLite open flags; reports extended result codes and is
  // defensive (SQLITE_DBCONFIG_DEFENSIVE: no SQL can corrupt the file on purpose). On
  // failure the handle is closed and SQLite's error returned. A path with a NUL byte
  // fails with SQLITE_MISUSE.
  static DbResult<Connection> open(const std::filesystem::path& path, int flags);

  // Keeps up to `capacity` finished statements for reuse by prepare_cached().
  void enable_statement_cache(std::size_t capacity);

  // Prepares exactly one statement; trailing text other than blanks and comments fails
  // with SQLITE_MISUSE, as does empty SQL.
  DbResult<Statement> prepare(std::string_view sql) const;
  // Like prepare(), through the statement cache when one is enabled.
  DbResult<Statement> prepare_cached(std::string_view sql) const;

  // Runs a batch of statements without parameters (schema, pragmas, transaction control).
  DbResult<void> exec(std::string_view sql) const;
  // Runs one statement with the arguments bound to ?1, ?2, ...; returns the rows changed.
  template <class... Args>
  DbResult<std::int64_t> execute(std::string_view sql, const Args&... args) const {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind_all(args...);
    if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
    return changes();
  }
  // The first column of the first row as T, nullopt when there is no row.
  template <class T, class... Args>
  DbResult<std::optional<T>> query_value(std::string_view sql, const Args&... args) const {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind_all(args...);
    auto has = st->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) return std::optional<T>();
    auto v = st->template read<T>(0);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }

  // All rows as tuples: conn.query<std::int64_t, std::string>("SELECT id, name ...", x).
  template <class... Ts, class... Args>
  DbResult<std::vector<std::tuple<Ts...>>> query(std::string_view sql, const Args&... args) const {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind_all(args...);
    std::vector<std::tuple<Ts...>> out;
    for (;;) {
      auto has = st->step();
      if (!has) return std::unexpected(std::move(has.error()));
      if (!*has) return out;
      auto row = st->template read_row<Ts...>();
      if (!row) return std::unexpected(std::move(row.error()));
      out.push_back(std::move(*row));
    }
  }
  // The first column of all rows.
  template <class T, class... Args>
  DbResult<std::vector<T>> query_column(std::string_view sql, const Args&... args) const {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind_all(args...);
    std::vector<T> out;
    for (;;) {
      auto has = st->step();
      if (!has) return std::unexpected(std::move(has.error()));
      if (!*has) return out;
      auto v = st->template read<T>(0);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
  }

  std::int64_t changes() const;
  std::int64_t total_changes() const;
  std::int64_t last_insert_rowid() const;
  // True while no transaction is open.
  bool autocommit() const;

  // Attaches an object that must live as long as the handle (state of a hook or
  // function registered on it).
  void keep_alive(std::shared_ptr<void> p) { keep_alive_.push_back(std::move(p)); }

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  void close() noexcept;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  std::vector<std::shared_ptr<void>> keep_alive_;
};

// A transaction: BEGIN on creation, COMMIT with commit(), ROLLBACK when destroyed
// uncommitted (also during unwinding).
class Transaction {
 public:
  // `mode` is "" (deferred), "IMMEDIATE" or "EXCLUSIVE".
  static DbResult<Transaction> begin(const Connection& c, std::string_view mode = "");
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  DbResult<void> commit();
  // Rolls back now; the error, if any, is SQLite's.
  DbResult<void> rollback();

 private:
  explicit Transaction(const Connection& c) : c_(&c) {}
  const Connection* c_;
};

// A named savepoint: SAVEPOINT on creation, RELEASE with release(), and
// "ROLLBACK TO name; RELEASE name" when destroyed unreleased.
class Savepoint {
 public:
  static DbResult<Savepoint> begin(const Connection& c, std::string_view name);
  Savepoint(Savepoint&& o) noexcept : c_(std::exchange(o.c_, nullptr)), name_(std::move(o.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  DbResult<void> release();
  DbResult<void> rollback();

 private:
  Savepoint(const Connection& c, std::string name) : c_(&c), name_(std::move(name)) {}
  const Connection* c_;
  std::string name_;  // already quoted
};

// For one large commit (a deletion into the trash, an import): the log it leaves is
// copied into the database by the next commit that finds it past the usual size, not by
// this one while the user waits. The commit has synced the log, so nothing is lost, and
// the exit's checkpoint empties it anyway. A log already past kMostFrames is checkpointed
// at once, so that large commits in a row do not pile it up. The connection's own setting
// comes back when the guard is dropped. With `most_frames` 0 the commit copies nothing,
// for a caller that checkpoints on a connection of its own afterwards.
class CheckpointLater {
 public:
  static constexpr int kMostFrames = 16384;  // 64 MiB in pages of 4 KiB
  explicit CheckpointLater(const Connection& c, int most_frames = kMostFrames);
  ~CheckpointLater();
  CheckpointLater(const CheckpointLater&) = delete;
  CheckpointLater& operator=(const CheckpointLater&) = delete;

 private:
  const Connection& c_;
  int before_ = 0;
};

// For one large write of `rows` rows, committed while the guard stands: the connection's
// page cache grows to about 320 bytes a row (the pages it changes and frees), at most
// 64 MiB, so they are not written out and read back before the commit. The old size comes
// back with the guard, and SQLite then gives the pages beyond it back.
class LargerCache {
 public:
  LargerCache(const Connection& c, std::int64_t rows);
  ~LargerCache();
  LargerCache(const LargerCache&) = delete;
  LargerCache& operator=(const LargerCache&) = delete;

 private:
  const Connection& c_;
  std::optional<std::int64_t> before_;
};

// Runs `body()` (returning a std::expected) inside the savepoint `name`: released on
// success, rolled back on failure, so that an operation writing several rows leaves all
// of them or none. `name` comes from a fixed list.
template <class F>
auto in_savepoint(const Connection& conn, std::string_view name, F&& body) -> std::invoke_result_t<F&> {
  auto sp = Savepoint::begin(conn, name);
  if (!sp) return std::unexpected(std::move(sp.error()));
  auto r = body();
  if (!r) {
    (void)sp->rollback();  // the body's error is the one to report
    return r;
  }
  if (auto rel = sp->release(); !rel) return std::unexpected(std::move(rel.error()));
  return r;
}

// `name` as a quoted SQL identifier ("a""b"). For names from fixed lists or from SQLite
// itself, never for outside input.
std::string quote_identifier(std::string_view name);

// Decimal ids joined by "," for an IN list ("" for none, so "IN ()" matches nothing);
// only 64-bit integers ever reach the SQL text this way.
inline std::string id_list(std::span<const std::int64_t> ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += util::decimal(ids[i]);
  }
  return out;
}

}  // namespace hw::store
